/*
 * Runs blocking tasks on two fixed sets of threads, one queue per lane, all under one mutex and
 * one condition. A task enters through enqueue, waits in its lane's queue and is run by a thread
 * sitting in loop.
 */
#include "ZezezIR/media/MediaWorkers.h"

namespace zezezir {

MediaWorkers& MediaWorkers::shared() {
    static MediaWorkers* workers = new MediaWorkers(oblet::postToMainContext());
    return *workers;
}

MediaWorkers::MediaWorkers(oblet::Post post, int userThreads, int probeThreads)
    : post(std::move(post)) {
    for (int i = 0; i < userThreads; ++i) {
        threads.emplace_back([this] { loop(Lane::user); });
    }
    for (int i = 0; i < probeThreads; ++i) {
        threads.emplace_back([this] { loop(Lane::probe); });
    }
}

MediaWorkers::~MediaWorkers() {
    {
        std::lock_guard guard(lock);
        stopping = true;
        // Dropped tasks never run, so their answers are never posted.
        userTasks.clear();
        probeTasks.clear();
    }
    wake.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

void MediaWorkers::enqueue(Lane lane, std::function<void()> task) {
    {
        std::lock_guard guard(lock);
        // Once stopping is set, a late task is dropped without notice to its caller.
        if (stopping) {
            return;
        }
        tasksOf(lane).push_back(std::move(task));
    }
    // Threads of both lanes share the condition: wake them all, the lane's own one runs it.
    wake.notify_all();
}

void MediaWorkers::loop(Lane lane) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock);
            auto& tasks = tasksOf(lane);
            wake.wait(guard, [&] { return stopping || !tasks.empty(); });
            if (stopping) {
                return;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // Run with the lock released, so a slow read holds up neither enqueue nor the other
        // threads.
        task();
    }
}

} // namespace zezezir
