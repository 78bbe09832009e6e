#!/usr/bin/env python3
"""A TCP relay on a free loopback port that holds every new connection back by a fixed
delay before it connects on to the server: what a distant server costs per connection.
Bytes then flow untouched both ways (TLS passes through).
Usage: connect_delay.py SERVER_PORT DELAY_MS; prints its own port, then serves until
killed."""
import socket
import sys
import threading
import time


def pump(source, sink):
    try:
        while True:
            chunk = source.recv(1 << 20)
            if not chunk:
                break
            sink.sendall(chunk)
    except OSError:
        pass
    finally:
        # Pass the end on, so the other side sees the close as it happened.
        for end in ((sink, socket.SHUT_WR), (source, socket.SHUT_RD)):
            try:
                end[0].shutdown(end[1])
            except OSError:
                pass


def relay(client, server_port, delay):
    time.sleep(delay)
    try:
        server = socket.create_connection(("127.0.0.1", server_port))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    back = threading.Thread(target=pump, args=(server, client), daemon=True)
    back.start()
    pump(client, server)
    back.join()
    client.close()
    server.close()


def main():
    server_port, delay = int(sys.argv[1]), float(sys.argv[2]) / 1000
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=relay, args=(client, server_port, delay), daemon=True).start()


if __name__ == "__main__":
    main()
