#include "ObletCore/base/MainContext.h"

#include <glib.h>

namespace oblet {

Post postToMainContext() {
    return [](std::function<void()> task) {
        auto* boxed = new std::function<void()>(std::move(task));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
}

} // namespace oblet
