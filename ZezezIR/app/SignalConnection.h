#pragma once

#include <glib-object.h>

#include <utility>

namespace zezezir {

// A signal handler on a GObject, disconnected when this goes away. Holds the object weakly
// enough not to keep it alive: a handler on an object that is already gone is left alone.
class SignalConnection final {
public:
    SignalConnection(gpointer instance, gulong id) : instance(G_OBJECT(instance)), id(id) {
        g_object_add_weak_pointer(this->instance, reinterpret_cast<gpointer*>(&this->instance));
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() {
        if (instance) {
            g_object_remove_weak_pointer(instance, reinterpret_cast<gpointer*>(&instance));
            if (g_signal_handler_is_connected(instance, id)) {
                g_signal_handler_disconnect(instance, id);
            }
        }
    }

private:
    GObject* instance;
    gulong id;
};

} // namespace zezezir
