#include "ObletCore/base/SerialQueue.h"

#include <pthread.h>

namespace oblet {

SerialQueue::SerialQueue(std::string label)
    : name(std::move(label)), state(std::make_shared<State>()), worker([s = state] { run(s); }) {
    // Thread names are at most 15 bytes on Linux; they only help debuggers.
    pthread_setname_np(worker.native_handle(), name.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all();
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach(); // destroyed from one of its own tasks; `run` holds the state
    } else {
        worker.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(state->mutex);
        state->ready.push_back(std::move(task));
    }
    state->wake.notify_one();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::asyncAfter(Clock::duration delay, Task task) {
    {
        std::lock_guard lock(state->mutex);
        state->delayed.push(Delayed{Clock::now() + delay, state->nextOrder++, std::move(task)});
    }
    state->wake.notify_one();
}

bool SerialQueue::isCurrent() const {
    return worker.get_id() == std::this_thread::get_id();
}

void SerialQueue::run(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        auto now = Clock::now();
        while (!s->delayed.empty() && s->delayed.top().due <= now) {
            s->ready.push_back(std::move(const_cast<Delayed&>(s->delayed.top()).task));
            s->delayed.pop();
        }
        if (!s->ready.empty()) {
            Task task = std::move(s->ready.front());
            s->ready.pop_front();
            lock.unlock();
            task();
            task = nullptr; // release captures outside the lock
            lock.lock();
            continue;
        }
        if (s->stopping) {
            return;
        }
        if (s->delayed.empty()) {
            s->wake.wait(lock);
        } else {
            // A copy: wait_until reads the deadline again after waking, and a task
            // queued meanwhile may have moved the heap's storage.
            auto due = s->delayed.top().due;
            s->wake.wait_until(lock, due);
        }
    }
}

} // namespace oblet
