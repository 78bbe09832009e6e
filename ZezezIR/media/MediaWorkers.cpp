#include "ZezezIR/media/MediaWorkers.h"

namespace zezezir {

MediaWorkers& MediaWorkers::shared() {
    static MediaWorkers* workers = new MediaWorkers(oblet::postToMainContext());
    return *workers;
}

MediaWorkers::MediaWorkers(oblet::Post post, int count) : post(std::move(post)) {
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([this] { loop(); });
    }
}

MediaWorkers::~MediaWorkers() {
    {
        std::lock_guard guard(lock);
        stopping = true;
        tasks.clear();
    }
    wake.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

void MediaWorkers::enqueue(std::function<void()> task) {
    {
        std::lock_guard guard(lock);
        if (stopping) {
            return;
        }
        tasks.push_back(std::move(task));
    }
    wake.notify_one();
}

void MediaWorkers::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [this] { return stopping || !tasks.empty(); });
            if (stopping) {
                return;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

} // namespace zezezir
