#include "ObletCore/base/MainContext.h"

#include <glib.h>

#include <algorithm>

namespace oblet {

namespace {

// Runs the task once when the source fires; the source owns the task until then.
void attachOnce(GSource* source, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

} // namespace

Post postToMainContext() {
    return [](std::function<void()> task) {
        // Always through a source: g_main_context_invoke would run the task at once on
        // the calling thread whenever that thread can acquire the idle main context.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        attachOnce(source, std::move(task));
    };
}

void postToMainContextAfter(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    attachOnce(g_timeout_source_new(static_cast<guint>(std::max<long long>(ms, 0))),
               std::move(task));
}

} // namespace oblet
