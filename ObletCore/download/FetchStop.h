#pragma once

#include <functional>
#include <mutex>

namespace oblet {

// Ends a blocking HttpFetch from another thread at once, also while its connection is
// silent: a user's Cancel need not wait for the next byte or the stall timeout. Once
// stopped it stays stopped, and a fetch started with it fails at once.
class FetchStop final {
public:
    // Any thread.
    void stop();
    bool stopped() const;

    // The fetch's side: how to cut its wait short while it runs (called under a lock, so
    // what it wakes outlives the call); detach() before that goes away.
    void attach(std::function<void()> wake);
    void detach();

private:
    mutable std::mutex mutex;
    bool requested = false;     // guarded by mutex
    std::function<void()> wake; // guarded by mutex; called under it, so the fetch outlives it
};

} // namespace oblet
