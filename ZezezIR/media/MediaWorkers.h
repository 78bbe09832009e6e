#pragma once

#include "ObletCore/base/MainContext.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zezezir {

// A few threads for media's network reads, so a page full of media never opens dozens of
// connections at once. Reads the user asked for (a playlist to download) have threads of
// their own: background probes, however many wait and however slow their hosts, never
// hold one back. A task runs off the main thread; its answer goes back through the post
// function.
class MediaWorkers final {
public:
    enum class Lane {
        user,  // a read the user is waiting for
        probe, // a background probe of the media finder
    };
    static constexpr int kUserThreads = 2;
    static constexpr int kProbeThreads = 3;

    // Made on first use and never destroyed: a read may still wait on the network at exit.
    static MediaWorkers& shared();

    explicit MediaWorkers(oblet::Post post, int userThreads = kUserThreads,
                          int probeThreads = kProbeThreads);
    // Lets queued tasks go and joins the threads once the running ones end.
    ~MediaWorkers();
    MediaWorkers(const MediaWorkers&) = delete;
    MediaWorkers& operator=(const MediaWorkers&) = delete;

    // `work` on a thread of the lane, in the order queued there, then its answer to `done`
    // on the post function's thread.
    template <typename T>
    void run(Lane lane, std::function<T()> work, std::function<void(T)> done) {
        oblet::Post toOwner = post;
        enqueue(lane, [work = std::move(work), done = std::move(done), toOwner]() mutable {
            auto answer = std::make_shared<T>(work());
            toOwner([done = std::move(done), answer] { done(std::move(*answer)); });
        });
    }

private:
    void enqueue(Lane lane, std::function<void()> task);
    void loop(Lane lane);
    std::deque<std::function<void()>>& tasksOf(Lane lane) {
        return lane == Lane::user ? userTasks : probeTasks;
    }

    oblet::Post post;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> userTasks;  // guarded by lock
    std::deque<std::function<void()>> probeTasks; // guarded by lock
    bool stopping = false;                        // guarded by lock
    std::vector<std::thread> threads;             // last: joined before the fields above go
};

} // namespace zezezir
