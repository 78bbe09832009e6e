#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace oblet::test {

// A loopback host that takes connections (the kernel's backlog does) and never answers
// a byte. Its own descriptors are close-on-exec, so only a client can keep a connection
// open.
class SilentHost final {
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    std::string url(const std::string& path) const;
    // The connections made since the last call; they stay open on this side.
    std::vector<int> take();
    // The connections made since the last call, waiting up to `wait` for the first.
    std::vector<int> takeWithin(std::chrono::milliseconds wait);
    // True when the client closed `connection` within `wait` (what it sent is read).
    static bool closedByClient(int connection, std::chrono::milliseconds wait);

private:
    int listener = -1;
    int port = 0;
    std::vector<int> taken;
};

} // namespace oblet::test
