#include "ZezezIR/app/Popovers.h"

#include "ZezezIR/app/FirstMap.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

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

gboolean presentAgain(gpointer data) {
    GtkPopover* menu = GTK_POPOVER(data);
    if (!gtk_widget_get_mapped(GTK_WIDGET(menu))) {
        return G_SOURCE_REMOVE;
    }
    // The menu stays open for WebKit, which ends its page menu when it hears it close.
    const guint closed = g_signal_lookup("closed", GTK_TYPE_POPOVER);
    g_signal_handlers_block_matched(menu, G_SIGNAL_MATCH_ID, closed, 0, nullptr, nullptr, nullptr);
    gtk_popover_popdown(menu);
    gtk_popover_popup(menu);
    g_signal_handlers_unblock_matched(menu, G_SIGNAL_MATCH_ID, closed, 0, nullptr, nullptr,
                                      nullptr);
    return G_SOURCE_REMOVE;
}

// WebKit's page menu comes up a moment after the right button's press, once the page has
// answered, and may take the pointer while the button is still down. GTK then hands the end
// of the press's own grab, which belongs to the window, to the menu instead, and the
// window's side of the press never ends: the next click on an item goes to the window, which
// closes the menu and runs nothing. Shown again, the menu takes the pointer afresh, with no
// press under way. Only WebKit's: ours open within the press's own handling, and GTK ends
// their press as it should.
gboolean pressEndedInMenu(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    GtkWidget* menu = GTK_WIDGET(data);
    if (gdk_event_get_event_type(event) == GDK_GRAB_BROKEN &&
        WEBKIT_IS_WEB_VIEW(gtk_widget_get_parent(menu)) &&
        gdk_grab_broken_event_get_implicit(event) &&
        gdk_event_get_surface(event) != gtk_native_get_surface(GTK_NATIVE(menu))) {
        g_idle_add_full(G_PRIORITY_HIGH, presentAgain, g_object_ref(menu), g_object_unref);
    }
    return FALSE;
}

void firstMapped(GtkWidget* popover) {
    // After GTK's own unmap: the popover is off screen by then.
    g_signal_connect_after(popover, "unmap", G_CALLBACK(unmapped), nullptr);
    if (GTK_IS_POPOVER_MENU(popover)) {
        // After the owner's own handlers, which may let the menu go.
        g_signal_connect_after(popover, "closed", G_CALLBACK(menuClosed), nullptr);
        GtkEventController* grabs = gtk_event_controller_legacy_new();
        gtk_event_controller_set_propagation_phase(grabs, GTK_PHASE_CAPTURE);
        g_signal_connect(grabs, "event", G_CALLBACK(pressEndedInMenu), popover);
        gtk_widget_add_controller(popover, grabs);
    }
}

} // namespace

void popDownWhenUnmapped() {
    // Every popover maps before it can be unmapped: each gets its handlers then, once.
    FirstMap::follow(GTK_TYPE_POPOVER, firstMapped);
}

} // namespace zezezir::Popovers
