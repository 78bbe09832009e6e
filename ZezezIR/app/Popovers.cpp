#include "ZezezIR/app/Popovers.h"

#include "ZezezIR/app/FirstMap.h"

#include <gtk/gtk.h>

namespace zezezir::Popovers {

namespace {

void unmapped(GtkWidget* widget, gpointer) {
    // A pop-down hides the popover before it unmaps it: one still shown here was unmapped
    // under it, by its window or an ancestor.
    if (gtk_widget_get_visible(widget)) {
        gtk_popover_popdown(GTK_POPOVER(widget));
    }
}

// GTK hands a button release that comes while a menu is up to the menu, and from then on
// takes the menu for the widget under the pointer. A click or a motion picks again; Escape
// does neither, so the next press went to the hidden menu and was lost (its release picked
// again, so the press after worked). Taking the closed menu off its parent and back makes
// GTK let go of it; the next press goes to what lies under the pointer.
gboolean repick(gpointer data) {
    GtkWidget* widget = GTK_WIDGET(data);
    GtkWidget* parent = gtk_widget_get_parent(widget);
    // Not while its window closes, once the menu left its parent (a submenu whose menu
    // closed, a menu its owner let go) or opened again: nothing to press then.
    if (parent && gtk_widget_get_mapped(parent) && !gtk_widget_get_visible(widget)) {
        gtk_widget_unparent(widget);
        gtk_widget_set_parent(widget, parent);
    }
    return G_SOURCE_REMOVE;
}

void menuClosed(GtkPopover* menu, gpointer) {
    // Not at once: a chosen item closes its menu before it runs its action, and an item
    // whose menu was just taken off its parent and put back did nothing.
    // Ahead of any input event, so the next press already finds the menu let go.
    g_idle_add_full(G_PRIORITY_HIGH, repick, g_object_ref(menu), g_object_unref);
}

void firstMapped(GtkWidget* popover) {
    // After GTK's own unmap: the popover is off screen by then.
    g_signal_connect_after(popover, "unmap", G_CALLBACK(unmapped), nullptr);
    if (GTK_IS_POPOVER_MENU(popover)) {
        // After the owner's own handlers, which may let the menu go.
        g_signal_connect_after(popover, "closed", G_CALLBACK(menuClosed), nullptr);
    }
}

} // namespace

void popDownWhenUnmapped() {
    // Every popover maps before it can be unmapped: each gets its handlers then, once.
    FirstMap::follow(GTK_TYPE_POPOVER, firstMapped);
}

} // namespace zezezir::Popovers
