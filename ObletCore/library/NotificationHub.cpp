/*
 * Keeps a table of named callbacks and hands their calls to a caller-supplied Post. post()
 * collects only the ids of the matching observers, and the delivered task turns each id back into
 * a callback just before calling it. The hub owns the shared state, while observations and waiting
 * tasks hold it weakly, so neither keeps a destroyed hub's table alive. Callbacks run without the
 * mutex held and may therefore observe, post or reset themselves.
 */
#include "ObletCore/library/NotificationHub.h"

#include <map>
#include <mutex>
#include <vector>

namespace oblet {

struct NotificationHub::Observation::State {
    struct Observer {
        std::string name;
        // Shared, so a callback that resets its own observation stays alive until its call
        // returns.
        std::shared_ptr<const Callback> callback;
    };
    std::mutex mutex;
    // Ids start at 1 because an id of 0 marks an inactive Observation.
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, Observer> observers; // by id, so in registration order

    std::shared_ptr<const Callback> callbackFor(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto found = observers.find(id);
        return found == observers.end() ? nullptr : found->second.callback;
    }
};

NotificationHub::Observation::Observation(Observation&& other) noexcept
    : hub(std::move(other.hub)), id(other.id) {
    other.id = 0;
}

NotificationHub::Observation&
NotificationHub::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far; merely overwriting it would leave that callback
        // registered with nothing to remove it.
        reset();
        hub = std::move(other.hub);
        id = other.id;
        other.id = 0;
    }
    return *this;
}

void NotificationHub::Observation::reset() {
    if (id == 0) {
        return;
    }
    if (auto strong = hub.lock()) {
        // Destroying a callback may destroy another Observation it captured, whose reset() would
        // lock this same mutex again.
        std::shared_ptr<const Callback> dropped; // destroyed outside the lock
        std::lock_guard lock(strong->mutex);
        auto found = strong->observers.find(id);
        if (found != strong->observers.end()) {
            dropped = std::move(found->second.callback);
            strong->observers.erase(found);
        }
    }
    hub.reset();
    id = 0;
}

NotificationHub::NotificationHub(Post post)
    : state(std::make_shared<Observation::State>()), deliver(std::move(post)) {}

NotificationHub::~NotificationHub() = default;

NotificationHub::Observation NotificationHub::observe(std::string name, Callback callback) {
    std::lock_guard lock(state->mutex);
    auto id = state->nextID++;
    state->observers.emplace(
        id, Observation::State::Observer{std::move(name),
                                         std::make_shared<const Callback>(std::move(callback))});
    return Observation(state, id);
}

void NotificationHub::post(std::string_view name) {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock(state->mutex);
        for (const auto& [id, observer] : state->observers) {
            if (observer.name == name) {
                ids.push_back(id);
            }
        }
    }
    if (ids.empty()) {
        return;
    }
    // The observers are looked up again when the task runs, so one that went away in
    // the meantime is skipped, and a hub destroyed before then delivers nothing.
    std::weak_ptr<Observation::State> weak = state;
    // Called after the mutex is released, since a Post that ran the task at once would need it
    // again in callbackFor().
    deliver([weak, ids = std::move(ids)] {
        for (auto id : ids) {
            auto strong = weak.lock();
            if (!strong) {
                return;
            }
            if (auto callback = strong->callbackFor(id)) {
                // Let go before the call, so this task does not keep the state alive when the
                // callback destroys the hub.
                strong.reset();
                (*callback)();
            }
        }
    });
}

} // namespace oblet
