#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace oblet::test {

// A small HTTP proxy on a free loopback port, in front of two local servers: a CONNECT
// request (whatever host it names) becomes a tunnel to `tlsPort`, anything else goes as it
// came to `plainPort`. So a browser told to use it as its proxy reaches "https://any.host/"
// on the TLS server and "http://any.host/" on the plain one.
class ProxyTunnel final {
public:
    ProxyTunnel(std::uint16_t plainPort, std::uint16_t tlsPort);
    ~ProxyTunnel();
    ProxyTunnel(const ProxyTunnel&) = delete;
    ProxyTunnel& operator=(const ProxyTunnel&) = delete;

    // 0 when the listening socket could not be made.
    std::uint16_t port() const { return listenPort; }
    // Connections taken so far: tunnels and plain requests.
    int tunnels() const;
    int plain() const;

private:
    void acceptLoop();
    void serve(int client);

    std::uint16_t plainPort;
    std::uint16_t tlsPort;
    int listener = -1;
    std::uint16_t listenPort = 0;
    std::thread acceptor;
    mutable std::mutex lock;
    std::vector<std::thread> workers;
    std::vector<int> open; // sockets to shut down on destruction
    int tunnelCount = 0;
    int plainCount = 0;
    bool stopping = false;
};

} // namespace oblet::test
