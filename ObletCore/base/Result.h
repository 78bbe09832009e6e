/*
 * Keeps a T or an E in one variant whose index alone tells which; callers test ok() before they
 * take either side.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace oblet {

// A value or a typed error; the core's public calls return this instead of throwing.
template <typename T, typename E> class [[nodiscard]] Result final {
public:
    // Implicit, so a function can return a bare value or error; T and E must be different types.
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access on an error.
        assert(ok());
        return std::get<0>(state);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state));
    }
    const E& error() const {
        assert(!ok());
        return std::get<1>(state);
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> state;
};

} // namespace oblet
