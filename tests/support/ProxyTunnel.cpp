/*
 * A small proxy on a loopback port that sends CONNECT requests to one local port and other
 * requests to another, whatever host they name. The accept thread starts a worker thread per
 * client; the worker reads the request head, connects to the chosen port and copies bytes both
 * ways until one side ends. The lock guards the counters, the stopping flag and the list of open
 * sockets, which the destructor shuts down to wake blocked workers.
 */
#include "tests/support/ProxyTunnel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace oblet::test {
namespace {

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into an error return, not a SIGPIPE that would kill the test process.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

// Copies both ways until either side closes.
void relay(int a, int b) {
    char buffer[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0 || !sendAll(fds[1 - i].fd, buffer, std::size_t(got))) {
                    return;
                }
            }
        }
    }
}

} // namespace

ProxyTunnel::ProxyTunnel(std::uint16_t plainPort, std::uint16_t tlsPort)
    : plainPort(plainPort), tlsPort(tlsPort) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    listenPort = ntohs(address.sin_port);
    // Started last, once the listener and listenPort are set. After an earlier return there is no
    // thread, and the destructor's joinable check covers that.
    acceptor = std::thread([this] { acceptLoop(); });
}

ProxyTunnel::~ProxyTunnel() {
    {
        // stopping is set under the lock, so the accept thread either has its client in open
        // already or sees the flag and closes it. That thread is joined before the workers because
        // it adds to their list, and the listener is closed last so its number can't be reused
        // while accept4 uses it.
        std::lock_guard guard(lock);
        stopping = true;
        for (int fd : open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    if (listener >= 0) {
        ::shutdown(listener, SHUT_RDWR);
    }
    if (acceptor.joinable()) {
        acceptor.join();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    if (listener >= 0) {
        ::close(listener);
    }
}

int ProxyTunnel::tunnels() const {
    std::lock_guard guard(lock);
    return tunnelCount;
}

int ProxyTunnel::plain() const {
    std::lock_guard guard(lock);
    return plainCount;
}

void ProxyTunnel::acceptLoop() {
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard guard(lock);
        if (client < 0 || stopping) {
            if (client >= 0) {
                ::close(client);
            }
            return;
        }
        open.push_back(client);
        workers.emplace_back([this, client] { serve(client); });
    }
}

void ProxyTunnel::serve(int client) {
    // The request head decides where the connection goes.
    std::string head;
    char buffer[4096];
    // A head without its blank line stops growing once it reaches 64 KiB; the last read can take
    // it to 65535 + 4096 = 69631 bytes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        head.append(buffer, std::size_t(got));
    }
    const bool tunnel = head.starts_with("CONNECT ");
    const int server = head.empty() ? -1 : connectLoopback(tunnel ? tlsPort : plainPort);
    {
        std::lock_guard guard(lock);
        (tunnel ? tunnelCount : plainCount) += server >= 0 ? 1 : 0;
        if (server >= 0) {
            open.push_back(server);
        }
    }
    if (server >= 0) {
        bool ready = false;
        if (tunnel) {
            // Anything the client sent after the head belongs to the tunnel.
            const std::size_t end = head.find("\r\n\r\n") + 4;
            static constexpr char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            ready = sendAll(client, kEstablished, sizeof kEstablished - 1) &&
                    (end >= head.size() || sendAll(server, head.data() + end, head.size() - end));
        } else {
            // Passes on the bytes already read, with any part of the body among them, before relay
            // copies the rest.
            ready = sendAll(server, head.data(), head.size());
        }
        if (ready) {
            relay(client, server);
        }
    } else if (!head.empty()) {
        static constexpr char kBadGateway[] =
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client, kBadGateway, sizeof kBadGateway - 1);
    }
    // Removal from open and the close happen under one lock, so the destructor can't shut down a
    // number the system has given to another socket.
    std::lock_guard guard(lock);
    for (int fd : {client, server}) {
        if (fd >= 0) {
            open.erase(std::remove(open.begin(), open.end(), fd), open.end());
            ::close(fd);
        }
    }
}

} // namespace oblet::test
