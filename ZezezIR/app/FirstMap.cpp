#include "ZezezIR/app/FirstMap.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace zezezir::FirstMap {

namespace {

struct Follower {
    GType type;
    void (*first)(GtkWidget*);
    GQuark seen; // set on a widget once `first` ran for it
};

gboolean mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    const auto* follower = static_cast<const Follower*>(data);
    auto* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (G_TYPE_CHECK_INSTANCE_TYPE(object, follower->type) &&
        !g_object_get_qdata(object, follower->seen)) {
        g_object_set_qdata(object, follower->seen, GINT_TO_POINTER(1));
        follower->first(GTK_WIDGET(object));
    }
    return TRUE; // stays installed
}

} // namespace

void follow(GType type, void (*first)(GtkWidget*)) {
    static std::vector<std::pair<GType, void (*)(GtkWidget*)>> installed;
    for (const auto& [knownType, knownFirst] : installed) {
        if (knownType == type && knownFirst == first) {
            return;
        }
    }
    installed.emplace_back(type, first);
    const std::string key = "zezezir-first-map-" + std::to_string(installed.size());
    // Kept for good, as the hook is: it lives as long as the process.
    auto* follower = new Follower{type, first, g_quark_from_string(key.c_str())};
    g_type_class_ref(GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, mapped, follower,
                               nullptr);
}

} // namespace zezezir::FirstMap
