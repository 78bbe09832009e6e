/*
 * Exercises a queue that runs its tasks one after another on a worker thread, from the points
 * where threads can go wrong: order, re-entry, deadlines and teardown. The tests queue lambdas
 * that record into locals, then wait on a sync call, a promise or the destructor before they read
 * those locals. That wait is what makes the results complete, so the checks must stay behind it.
 */
#include "ObletCore/base/SerialQueue.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInQueueingOrderOnOneThread) {
    SerialQueue queue("test.order");
    std::vector<int> seen;
    std::thread::id worker;
    bool oneThread = true;
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (i == 0) {
                worker = std::this_thread::get_id();
            }
            // A default-constructed id stands for no thread, so the last test fails the check if
            // the first task hasn't stored the worker's id yet.
            oneThread =
                oneThread && std::this_thread::get_id() == worker && worker != std::thread::id{};
            seen.push_back(i);
        });
    }
    // Queued behind the 200 tasks, so its return means they have all run. Without it the checks
    // below would read the unlocked locals while the worker still writes them.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    EXPECT_TRUE(oneThread);
}

TEST(SerialQueue, SyncFromItsOwnTaskRunsInlineInsteadOfDeadlocking) {
    SerialQueue queue("test.sync");
    std::vector<std::string> steps;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        steps.push_back("outer");
        queue.sync([&] { steps.push_back("inner"); });
        // Like the nested sync above, this runs inside a task of the same queue; waiting for a
        // later turn would block the worker on itself.
        int v = queue.syncValue([] { return 7; });
        steps.push_back(std::to_string(v));
    });
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "7"}));
}

TEST(SerialQueue, DelayedTasksRunByDeadlineAndEqualDeadlinesInQueueingOrder) {
    SerialQueue queue("test.delay");
    std::mutex lock;
    std::vector<std::string> seen;
    std::promise<void> done;
    auto note = [&](std::string s) {
        std::lock_guard g(lock);
        seen.push_back(std::move(s));
    };
    // Queued while the worker is busy so that all share one "now".
    queue.sync([&] {
        queue.asyncAfter(60ms, [&] { note("late"); });
        queue.asyncAfter(20ms, [&] { note("early-1"); });
        queue.asyncAfter(20ms, [&] { note("early-2"); });
        queue.async([&] { note("now"); });
        // Has the latest deadline, 80 ms against 60 ms for "late", so once the promise is set the
        // four notes are in.
        queue.asyncAfter(80ms, [&] { done.set_value(); });
    });
    done.get_future().wait();
    std::lock_guard g(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "early-1", "early-2", "late"}));
}

// The worker waits for the earliest deadline while other threads keep queueing
// delayed work, which grows the heap under it (ASan caught the stale deadline).
TEST(SerialQueue, DelayedTasksQueuedDuringAWaitAllRun) {
    SerialQueue queue("test.waiting");
    std::atomic<int> ran = 0;
    queue.asyncAfter(300ms, [&] { ++ran; });
    for (int i = 0; i < 64; ++i) {
        std::this_thread::sleep_for(200us); // let the worker go back to waiting
        queue.asyncAfter(150ms, [&] { ++ran; });
    }
    std::promise<void> done;
    // Queued last and with the longest delay, so its deadline falls after those of the counted
    // tasks however long the sleeps above really take. The count is then 1 + 64 = 65.
    queue.asyncAfter(400ms, [&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(test::kHangGuard), std::future_status::ready);
    EXPECT_EQ(ran.load(), 65);
}

TEST(SerialQueue, DestructionRunsQueuedWorkAndDropsDelayedWork) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        SerialQueue queue("test.dtor");
        // Keeps the worker busy so that the 50 tasks are still waiting when the scope ends and the
        // destructor has to deal with them.
        queue.async([&] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 50; ++i) {
            queue.async([&] { ++ran; });
        }
        queue.asyncAfter(10s, [&] { delayedRan = true; });
    }
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(delayedRan.load());
}

TEST(SerialQueue, CanBeDestroyedFromOneOfItsOwnTasks) {
    auto* queue = new SerialQueue("test.self");
    std::promise<int> after;
    std::atomic<int> ran{0};
    std::promise<void> allQueued;
    auto gate = allQueued.get_future();
    // Holds the worker until all three tasks are queued. Otherwise the second could delete the
    // queue before the third was added, and that call would use a dead object.
    queue->async([&] {
        gate.wait();
        ++ran;
    });
    queue->async([&, queue] {
        delete queue;
        ++ran;
    });
    // Already queued behind the deleting task: still runs, on the worker's own state.
    queue->async([&] { after.set_value(++ran); });
    // From here on the worker may delete the queue at any moment, so this thread must not touch
    // the pointer again.
    allQueued.set_value();
    auto f = after.get_future();
    ASSERT_EQ(f.wait_for(test::kHangGuard), std::future_status::ready);
    EXPECT_EQ(f.get(), 3);
}

} // namespace
} // namespace oblet
