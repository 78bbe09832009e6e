#include "ZezezIR/app/Dialogs.h"

#include <gtk/gtk.h>

#include <vector>

namespace zezezir::Dialogs {

namespace {

constexpr const char* kClosesItsDialogs = "zezezir-closes-its-dialogs";

// The shown windows transient for `parent`, each with a reference of its own.
std::vector<GtkWindow*> madeFor(GtkWindow* parent) {
    std::vector<GtkWindow*> found;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (window != parent && gtk_window_get_transient_for(window) == parent &&
            gtk_widget_get_visible(GTK_WIDGET(window))) {
            found.push_back(window);
        } else {
            g_object_unref(window);
        }
    }
    return found;
}

void windowUnmapped(GtkWidget* widget, gpointer) {
    // Hidden or destroyed: both clear the visible flag before they unmap. A window that is
    // only taken off screen (minimised) stays visible and keeps its questions.
    if (gtk_widget_get_visible(widget)) {
        return;
    }
    // Collected first: each close answers, and an answer may open or close windows.
    for (GtkWindow* dialog : madeFor(GTK_WINDOW(widget))) {
        // A dialog's close emits its response "deleted", as Escape does.
        gtk_window_close(dialog);
        g_object_unref(dialog);
    }
}

gboolean windowMapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(object) && !g_object_get_data(object, kClosesItsDialogs)) {
        g_object_set_data(object, kClosesItsDialogs, GINT_TO_POINTER(1));
        // After GTK's own unmap, while the window's contents and its transient children
        // are still there: a destroyed window loses both only after it unmapped.
        g_signal_connect_after(object, "unmap", G_CALLBACK(windowUnmapped), nullptr);
    }
    return TRUE; // stays installed
}

} // namespace

void closeWithTheirWindow() {
    static const bool installed = [] {
        // Every window maps before it can close: each gets its handler then, once.
        g_type_class_ref(GTK_TYPE_WIDGET); // kept: the hook lives as long as the process
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, windowMapped,
                                   nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

} // namespace zezezir::Dialogs
