#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

namespace oblet {

// What a running job has done so far. The job writes it from its own thread and
// the engine's sampler reads it from the engine queue, so every access holds `lock`.
// Writers take the lock and store the fields themselves.
class JobProgress final {
public:
    struct Segments {
        int done = 0;
        int total = 0;
    };

    std::int64_t downloaded() const {
        std::lock_guard guard(lock);
        return downloadedBytes;
    }
    // -1 until the size is known.
    std::int64_t total() const {
        std::lock_guard guard(lock);
        return totalBytes;
    }
    int threads() const {
        std::lock_guard guard(lock);
        return openThreads;
    }
    Segments segments() const {
        std::lock_guard guard(lock);
        return {segDone, segTotal};
    }
    // Changes while a job works without storing bytes (a slow piece arriving,
    // joining, converting), so a stall check can tell slow work from a dead job.
    std::uint64_t beats() const {
        std::lock_guard guard(lock);
        return beatCount;
    }

    mutable std::mutex lock;
    // Guarded by `lock`.
    std::int64_t downloadedBytes = 0; // bytes stored so far
    std::int64_t totalBytes = -1;     // bytes; -1 until learnt
    int openThreads = 0;              // connections open now
    int segDone = 0;                  // video streams only
    int segTotal = 0;                 // video streams only
    std::uint64_t beatCount = 0;      // see beats()
};

} // namespace oblet
