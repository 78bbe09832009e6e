#include "ZezezIR/app/WindowGroups.h"

#include "ZezezIR/app/FirstMap.h"

#include <gtk/gtk.h>

namespace zezezir::WindowGroups {

namespace {

void giveOwnGroup(GtkWindow* window) {
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, window);
    g_object_unref(group); // each window in it holds the group
}

void firstMapped(GtkWidget* widget) {
    GtkWindow* window = GTK_WINDOW(widget);
    GtkWindow* owner = gtk_window_get_transient_for(window);
    if (!owner) {
        if (!gtk_window_has_group(window)) {
            giveOwnGroup(window);
        }
        return;
    }
    // GTK puts a window in its owner's group when it is made transient for it, if the owner
    // had a group by then; one made for a window that had not shown yet joins here, before
    // its own grab is taken.
    if (!gtk_window_has_group(owner)) {
        giveOwnGroup(owner);
    }
    GtkWindowGroup* group = gtk_window_get_group(owner);
    if (gtk_window_get_group(window) != group) {
        gtk_window_group_add_window(group, window);
    }
}

} // namespace

void onePerWindow() {
    FirstMap::follow(GTK_TYPE_WINDOW, firstMapped);
}

} // namespace zezezir::WindowGroups
