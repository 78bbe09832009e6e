#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace oblet {

// One worker thread that runs tasks in the order they were queued. Owners give it
// the state it guards; code bound to that state asserts isCurrent().
class SerialQueue final {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    // Runs what is already queued (not delayed tasks still waiting), then joins.
    // Destroying the queue from one of its own tasks is allowed: the worker then
    // finishes that task and the ones queued before it on its own and exits.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // Runs the task and waits for it; from the queue's own thread it runs inline
    // instead of deadlocking.
    void sync(const Task& task);
    // Tasks with equal deadlines run in the order they were queued.
    void asyncAfter(Clock::duration delay, Task task);

    bool isCurrent() const;
    const std::string& label() const { return name; }

    template <typename F> auto syncValue(F&& f) -> decltype(f()) {
        using R = decltype(f());
        std::optional<R> out;
        sync([&] { out.emplace(f()); });
        return std::move(*out);
    }

private:
    struct Delayed {
        Clock::time_point due;
        std::uint64_t order; // keeps equal deadlines in queueing order
        Task task;
        bool operator>(const Delayed& o) const {
            return due != o.due ? due > o.due : order > o.order;
        }
    };

    // Shared with the worker so that it outlives a queue destroyed from its own task.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> ready;
        std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed;
        std::uint64_t nextOrder = 0;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state);

    std::string name;
    std::shared_ptr<State> state;
    std::thread worker; // last: starts after the fields above exist
};

} // namespace oblet
