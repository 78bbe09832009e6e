#include "ZezezIR/app/Popovers.h"

#include <gtk/gtk.h>

namespace zezezir::Popovers {

namespace {

constexpr const char* kFollowed = "zezezir-pops-down-when-unmapped";

void unmapped(GtkWidget* widget, gpointer) {
    // A pop-down hides the popover before it unmaps it: one still shown here was unmapped
    // under it, by its window or an ancestor.
    if (gtk_widget_get_visible(widget)) {
        gtk_popover_popdown(GTK_POPOVER(widget));
    }
}

gboolean mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_POPOVER(object) && !g_object_get_data(object, kFollowed)) {
        g_object_set_data(object, kFollowed, GINT_TO_POINTER(1));
        // After GTK's own unmap: the popover is off screen by then.
        g_signal_connect_after(object, "unmap", G_CALLBACK(unmapped), nullptr);
    }
    return TRUE; // stays installed
}

} // namespace

void popDownWhenUnmapped() {
    static const bool installed = [] {
        // Every popover maps before it can be unmapped: each gets its handler then, once.
        g_type_class_ref(GTK_TYPE_WIDGET); // kept: the hook lives as long as the process
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, mapped, nullptr,
                                   nullptr);
        return true;
    }();
    (void)installed;
}

} // namespace zezezir::Popovers
