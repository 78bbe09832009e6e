#pragma once

#include "ObletCore/base/MainContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace oblet {

// Named notifications ("ZezezIR.bookmarksChanged", ...) from a store to its observers.
// A post never calls an observer directly: each delivery goes through the owner's Post
// (the GLib main context in the app), so observers always run there, after the change
// that caused them. Posting and observing are safe from any thread.
class NotificationHub final {
public:
    using Callback = std::function<void()>;

    // Keeps an observer registered while it lives. Once it is gone (or reset), no
    // delivery reaches the callback, not even one posted before.
    class Observation final {
    public:
        Observation() = default;
        ~Observation() { reset(); }
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;

        void reset();
        bool active() const { return id != 0; }

    private:
        friend class NotificationHub;
        struct State;
        Observation(std::weak_ptr<State> hub, std::uint64_t id) : hub(std::move(hub)), id(id) {}
        std::weak_ptr<State> hub;
        std::uint64_t id = 0;
    };

    explicit NotificationHub(Post post);
    ~NotificationHub();

    NotificationHub(const NotificationHub&) = delete;
    NotificationHub& operator=(const NotificationHub&) = delete;

    // Calls `callback` for every later post of `name` until the observation ends.
    [[nodiscard]] Observation observe(std::string name, Callback callback);

    // Delivers `name` once to each observer registered now, in registration order.
    void post(std::string_view name);

private:
    std::shared_ptr<Observation::State> state;
    Post deliver;
};

} // namespace oblet
