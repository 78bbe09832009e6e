#pragma once

#include <glib-object.h>

#include <utility>

namespace zezezir {

// One strong reference to a GObject. Floating objects are sunk on adoption, so a
// widget made with a *_new() call stays alive here after GTK drops it.
template <typename T> class GRef final {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (or sinks a floating one).
    static GRef adopt(T* object) {
        GRef ref;
        if (object && g_object_is_floating(object)) {
            g_object_ref_sink(object);
        }
        ref.object = object;
        return ref;
    }
    // Adds a reference of our own.
    static GRef retain(T* object) {
        GRef ref;
        ref.object = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return ref;
    }

    GRef(const GRef& other)
        : object(other.object ? static_cast<T*>(g_object_ref(other.object)) : nullptr) {}
    GRef(GRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~GRef() {
        if (object) {
            g_object_unref(object);
        }
    }

    T* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }

private:
    T* object = nullptr;
};

} // namespace zezezir
