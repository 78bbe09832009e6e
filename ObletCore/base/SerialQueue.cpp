#include "ObletCore/base/SerialQueue.h"

#include <pthread.h>

namespace oblet {

SerialQueue::SerialQueue(std::string label) : name(std::move(label)), worker([this] { run(); }) {
    // Thread names are at most 15 bytes on Linux; they only help debuggers.
    pthread_setname_np(worker.native_handle(), name.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach(); // destroyed from one of its own tasks
    } else {
        worker.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex);
        ready.push_back(std::move(task));
    }
    wake.notify_one();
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
        std::lock_guard lock(mutex);
        delayed.push(Delayed{Clock::now() + delay, nextOrder++, std::move(task)});
    }
    wake.notify_one();
}

bool SerialQueue::isCurrent() const {
    return worker.get_id() == std::this_thread::get_id();
}

void SerialQueue::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        auto now = Clock::now();
        while (!delayed.empty() && delayed.top().due <= now) {
            ready.push_back(std::move(const_cast<Delayed&>(delayed.top()).task));
            delayed.pop();
        }
        if (!ready.empty()) {
            Task task = std::move(ready.front());
            ready.pop_front();
            lock.unlock();
            task();
            task = nullptr; // release captures outside the lock
            lock.lock();
            continue;
        }
        if (stopping) {
            return;
        }
        if (delayed.empty()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, delayed.top().due);
        }
    }
}

} // namespace oblet
