#include "ObletCore/base/MainContext.h"

#include <glib.h>

namespace oblet {

Post postToMainContext() {
    return [](std::function<void()> task) {
        auto* boxed = new std::function<void()>(std::move(task));
        // Always through a source: g_main_context_invoke would run the task at once on
        // the calling thread whenever that thread can acquire the idle main context.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    };
}

} // namespace oblet
