#pragma once

#include "ObletCore/base/MainContext.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zezezir {

// A few threads for media's network reads (probes, playlist reads of the flow), so a
// page full of media never opens dozens of connections at once. A task runs off the
// main thread; its answer goes back through the post function.
class MediaWorkers final {
public:
    static constexpr int kThreads = 3;

    // Made on first use and never destroyed: a read may still wait on the network at exit.
    static MediaWorkers& shared();

    explicit MediaWorkers(oblet::Post post, int threads = kThreads);
    // Lets queued tasks go and joins the threads once the running ones end.
    ~MediaWorkers();
    MediaWorkers(const MediaWorkers&) = delete;
    MediaWorkers& operator=(const MediaWorkers&) = delete;

    // `work` on a worker thread, then its answer to `done` on the post function's thread.
    template <typename T> void run(std::function<T()> work, std::function<void(T)> done) {
        oblet::Post toOwner = post;
        enqueue([work = std::move(work), done = std::move(done), toOwner]() mutable {
            auto answer = std::make_shared<T>(work());
            toOwner([done = std::move(done), answer] { done(std::move(*answer)); });
        });
    }

private:
    void enqueue(std::function<void()> task);
    void loop();

    oblet::Post post;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks; // guarded by lock
    bool stopping = false;                   // guarded by lock
    std::vector<std::thread> threads;        // last: joined before the fields above go
};

} // namespace zezezir
