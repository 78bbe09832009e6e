// Icon fetches against a name lookup that never returns (a real getaddrinfo that blocks for
// one host name, tests/support/lookup): it holds up neither the end of the fetcher nor
// another host's icon.
#include "ZezezIR/tabs/IconFetches.h"

#include "tests/support/TestHttpServer.h"
#include "tests/support/Watchdog.h"
#include "tests/support/lookup/HangingLookup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace oblet::test;
using namespace std::chrono_literals;
using zezezir::IconFetches;

// Generous: what it bounds either happens at once or never.
constexpr auto kIconPatience = 60s;

std::string iconOfHangingHost() {
    return "http://" + std::string(HangingLookup::kHost) + "/favicon.ico";
}

// The answers of fetches, as they arrive on the fetch thread.
class Answers final {
public:
    IconFetches::Done take(const std::string& name) {
        return [this, name](std::optional<std::string> body) {
            {
                std::lock_guard guard(lock);
                answers.emplace(name, std::move(body));
            }
            arrived.notify_all();
        };
    }

    // The answer of `name`; fails the test when it does not come within kIconPatience.
    std::optional<std::string> waitFor(const std::string& name) {
        std::unique_lock guard(lock);
        if (!arrived.wait_for(guard, kIconPatience, [&] { return answers.contains(name); })) {
            ADD_FAILURE() << "no answer for " << name;
            return std::nullopt;
        }
        return answers.at(name);
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::map<std::string, std::optional<std::string>> answers; // guarded by lock
};

TEST(IconFetchesTest, EndsAtOnceWhileAnIconsNameLookupHangs) {
    Answers answers;
    auto fetches = std::make_unique<IconFetches>();
    const int before = HangingLookup::count();
    fetches->get(iconOfHangingHost(), {}, answers.take("stuck"));
    ASSERT_TRUE(HangingLookup::waitFor(before + 1, kIconPatience)) << "no lookup started";
    Watchdog watchdog("destroying the icon fetches", kIconPatience);
    fetches.reset();
}

TEST(IconFetchesTest, AnotherHostsIconArrivesOnceAnIconStuckInItsLookupTimedOut) {
    TestHttpServer server;
    server.setRoute("/i.png", Route::text("icon bytes", "image/png"));
    // A fetch thread stuck for good would keep the fetcher's end waiting too.
    Watchdog watchdog("the icon fetches", kIconPatience);
    Answers answers;
    IconFetches fetches(IconFetches::Timing{.silence = 0.2, .deadline = 600});
    const int before = HangingLookup::count();
    fetches.get(iconOfHangingHost(), {}, answers.take("stuck"));
    ASSERT_TRUE(HangingLookup::waitFor(before + 1, kIconPatience)) << "no lookup started";
    EXPECT_EQ(answers.waitFor("stuck"), std::nullopt);

    // The lookup still hangs; the next icon, from another host, comes all the same.
    fetches.get(server.url("/i.png"), {}, answers.take("other"));
    EXPECT_EQ(answers.waitFor("other"), std::optional<std::string>("icon bytes"));
    EXPECT_EQ(HangingLookup::count(), before + 1);
}

} // namespace
