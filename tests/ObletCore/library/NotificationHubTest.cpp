#include "ObletCore/library/NotificationHub.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace oblet {
namespace {

// Collects posted deliveries so the test decides when the owner's loop turns.
struct Loop {
    std::deque<std::function<void()>> tasks;
    Post post() {
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    void run() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
};

TEST(NotificationHub, DeliversOnTheOwnersLoopToObserversOfThatNameInOrder) {
    Loop loop;
    NotificationHub hub(loop.post());
    std::vector<std::string> calls;
    auto a = hub.observe("one", [&] { calls.push_back("a"); });
    auto b = hub.observe("two", [&] { calls.push_back("b"); });
    auto c = hub.observe("one", [&] { calls.push_back("c"); });
    hub.post("one");
    hub.post("none");
    EXPECT_TRUE(calls.empty());
    loop.run();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

TEST(NotificationHub, AnEndedObservationGetsNothingEvenAlreadyPosted) {
    Loop loop;
    NotificationHub hub(loop.post());
    int count = 0;
    auto kept = hub.observe("n", [&] { ++count; });
    auto ended = hub.observe("n", [&] { count += 100; });
    hub.post("n");
    ended.reset();
    EXPECT_FALSE(ended.active());
    loop.run();
    EXPECT_EQ(count, 1);

    auto moved = std::move(kept);
    hub.post("n");
    loop.run();
    EXPECT_EQ(count, 2);
}

TEST(NotificationHub, ObserversMayEndThemselvesOrOthersWhileCalled) {
    Loop loop;
    NotificationHub hub(loop.post());
    int second = 0;
    NotificationHub::Observation first, other;
    first = hub.observe("n", [&] {
        first.reset();
        other.reset();
    });
    other = hub.observe("n", [&] { ++second; });
    hub.post("n");
    loop.run();
    EXPECT_EQ(second, 0);
}

TEST(NotificationHub, NothingArrivesAfterTheHubIsGoneAndTokensOutliveIt) {
    Loop loop;
    int count = 0;
    NotificationHub::Observation token;
    {
        NotificationHub hub(loop.post());
        token = hub.observe("n", [&] { ++count; });
        hub.post("n");
    }
    loop.run();
    EXPECT_EQ(count, 0);
    token.reset(); // safe without the hub
}

TEST(NotificationHub, PostsFromOtherThreadsAllArrive) {
    std::mutex mutex;
    Loop loop;
    NotificationHub hub([&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        loop.tasks.push_back(std::move(task));
    });
    int count = 0;
    auto token = hub.observe("n", [&] { ++count; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                hub.post("n");
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    loop.run();
    EXPECT_EQ(count, 200);
}

} // namespace
} // namespace oblet
