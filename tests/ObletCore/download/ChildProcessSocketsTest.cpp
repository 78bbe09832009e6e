#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/download/HttpMulti.h"
#include "tests/support/SilentHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace oblet {
namespace {

using namespace std::chrono_literals;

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
        test::SilentHost host;
        std::atomic<bool> end{false};
        auto running = std::async(std::launch::async, [&] { c.transfer(host.url("/f"), end); });
        const std::vector<int> connections = host.takeWithin(10s);
        if (connections.size() != 1) {
            end = true;
            ADD_FAILURE() << connections.size() << " connections came";
            continue;
        }
        LongChild child;
        end = true;
        running.wait();
        EXPECT_TRUE(test::SilentHost::closedByClient(connections.front(), 5s))
            << "the child still holds the transfer's connection";
    }
}

} // namespace
} // namespace oblet
