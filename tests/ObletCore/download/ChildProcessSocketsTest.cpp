#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/download/HttpMulti.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace oblet {
namespace {

using namespace std::chrono_literals;

// Takes one connection, reads the request, answers nothing and tells when the client
// closed its end.
class SilentPeer final {
public:
    SilentPeer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 4), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentPeer() {
        if (client >= 0) {
            ::close(client);
        }
        ::close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/f"; }

    bool accepted(std::chrono::milliseconds wait) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            return false;
        }
        client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return client >= 0;
    }
    // True when the client's end closed within `wait` (the request's bytes read first).
    bool closedByClient(std::chrono::milliseconds wait) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) {
                return true;
            }
        }
        return false;
    }

private:
    int listener = -1;
    int client = -1;
    int port = 0;
};

// A child started the way a library may start one (no descriptors closed): it keeps
// whatever the parent opened without close-on-exec for as long as it lives.
class LongChild final {
public:
    LongChild() {
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    ~LongChild() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    pid_t pid = -1;
};

// Runs a transfer to `url` on its own thread until `end` is raised.
using Transfer = std::function<void(const std::string& url, const std::atomic<bool>& end)>;

struct Case {
    const char* name;
    Transfer transfer;
};

const Case kCases[] = {
    {"a one-off fetch",
     [](const std::string& url, const std::atomic<bool>& end) {
         (void)HttpFetch::get(
             Http::request(url, {}, {}, 60), {}, [](std::string_view) { return true; },
             [&end] { return end.load(); });
     }},
    {"a transfer of a multi handle",
     [](const std::string& url, const std::atomic<bool>& end) {
         HttpMulti multi(2);
         const auto id = multi.add(Http::request(url, {}, {}, 60), {});
         while (!end) {
             multi.run(50ms);
         }
         multi.remove(id);
     }},
};

// A browser starts helper processes while transfers are under way. A transfer that ends
// must close its connection for real, not leave it held open by such a child, where the
// server would wait on it for the child's whole life.
TEST(ChildProcessSocketsTest, AnEndedTransfersConnectionClosesThoughAChildStartedDuringIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SilentPeer peer;
        std::atomic<bool> end{false};
        auto running = std::async(std::launch::async, [&] { c.transfer(peer.url(), end); });
        if (!peer.accepted(10s)) {
            end = true;
            ADD_FAILURE() << "no connection came";
            continue;
        }
        LongChild child;
        end = true;
        running.wait();
        EXPECT_TRUE(peer.closedByClient(5s)) << "the child still holds the transfer's connection";
    }
}

} // namespace
} // namespace oblet
