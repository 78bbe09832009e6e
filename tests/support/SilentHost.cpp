/*
 * Listens on a loopback port picked by the kernel and sends nothing on the connections it takes.
 * The kernel completes handshakes from the backlog, so a client is connected before take() accepts
 * it. Accepted descriptors stay in `taken` until the destructor closes them, so callers must not
 * close them.
 */
#include "tests/support/SilentHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oblet::test {

SilentHost::SilentHost() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 64), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

SilentHost::~SilentHost() {
    for (int c : taken) {
        ::close(c);
    }
    ::close(listener);
}

std::string SilentHost::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::vector<int> SilentHost::take() {
    std::vector<int> fresh;
    // The listener is non-blocking, so accept4 fails once the backlog is empty and ends the loop
    // instead of waiting.
    for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        fresh.push_back(c);
        taken.push_back(c);
    }
    return fresh;
}

std::vector<int> SilentHost::takeWithin(std::chrono::milliseconds wait) {
    pollfd p{listener, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(wait.count()));
    return take();
}

bool SilentHost::closedByClient(int connection, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{connection, POLLIN, 0};
        // Received data is dropped and the loop goes on; 0 is the client's FIN, and a negative
        // result covers a reset.
        if (::poll(&p, 1, 50) > 0 && ::recv(connection, buffer, sizeof buffer, 0) <= 0) {
            return true;
        }
    }
    return false;
}

} // namespace oblet::test
