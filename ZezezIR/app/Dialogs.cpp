#include "ZezezIR/app/Dialogs.h"

#include "ZezezIR/app/FirstMap.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zezezir::Dialogs {

namespace {

constexpr const char* kForTab = "zezezir-sheet-for-tab";
constexpr const char* kAsking = "zezezir-asking-for-tab"; // on a window, while a ForTab lives

// How many times each tab's sheets were closed: a question kept for later tells by it
// that its page went meanwhile. Tab ids are never reused.
std::map<std::uint64_t, unsigned>& closings() {
    static std::map<std::uint64_t, unsigned> counts;
    return counts;
}

void keepTab(GObject* object, const char* key, std::uint64_t tabId) {
    g_object_set_data_full(object, key, tabId ? new std::uint64_t(tabId) : nullptr,
                           [](gpointer id) { delete static_cast<std::uint64_t*>(id); });
}

std::uint64_t tabOf(GObject* object, const char* key) {
    const auto* tab = static_cast<const std::uint64_t*>(g_object_get_data(object, key));
    return tab ? *tab : 0;
}

// The shown windows `match` accepts, each with a reference of its own.
std::vector<GtkWindow*> shown(const std::function<bool(GtkWindow*)>& match) {
    std::vector<GtkWindow*> found;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && match(window)) {
            found.push_back(window);
        } else {
            g_object_unref(window);
        }
    }
    return found;
}

// Collected first: each close answers, and an answer may open or close windows.
void closeAll(const std::vector<GtkWindow*>& windows) {
    for (GtkWindow* window : windows) {
        gtk_window_close(window);
        g_object_unref(window);
    }
}

void windowUnmapped(GtkWidget* widget, gpointer) {
    // Hidden or destroyed: both clear the visible flag before they unmap. A window that is
    // only taken off screen (minimised) stays visible and keeps its questions.
    if (gtk_widget_get_visible(widget)) {
        return;
    }
    auto* parent = GTK_WINDOW(widget);
    closeAll(shown([parent](GtkWindow* window) {
        return window != parent && gtk_window_get_transient_for(window) == parent;
    }));
}

gboolean dialogUpStill(gpointer data) {
    auto* dialog = static_cast<GtkWindow*>(data);
    // An owner that leaves its dialog up after the "deleted" answer: it goes as GTK's own
    // close would have taken it.
    if (gtk_widget_get_visible(GTK_WIDGET(dialog))) {
        gtk_window_destroy(dialog);
    }
    g_object_unref(dialog);
    return G_SOURCE_REMOVE;
}

gboolean dialogCloseRequested(GtkWindow* dialog, gpointer) {
    // GtkDialog's own close answers "deleted" and then destroys the dialog behind its
    // owner's back; an owner that ends it on its answer, as WebKit's print dialog does once
    // its own loop returns, destroyed it a second time. The answer alone ends it here.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    g_idle_add(dialogUpStill, g_object_ref(dialog));
    return TRUE;
}

void windowFirstMapped(GtkWidget* widget) {
    // Made for a window that is asking for one of its tabs now, or for a window made for
    // that one (a chooser over the question).
    for (GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(widget)); owner;
         owner = gtk_window_get_transient_for(owner)) {
        if (const std::uint64_t tab = tabOf(G_OBJECT(owner), kAsking)) {
            keepTab(G_OBJECT(widget), kForTab, tab);
            break;
        }
    }
    // After GTK's own unmap, while the window's contents and its transient children are
    // still there: a destroyed window loses both only after it unmapped.
    g_signal_connect_after(widget, "unmap", G_CALLBACK(windowUnmapped), nullptr);
    if (GTK_IS_DIALOG(widget)) {
        g_signal_connect(widget, "close-request", G_CALLBACK(dialogCloseRequested), nullptr);
    }
}

} // namespace

void closeWithTheirWindow() {
    // Every window maps before it can close: each gets its handlers then, once.
    FirstMap::follow(GTK_TYPE_WINDOW, windowFirstMapped);
}

ForTab::ForTab(GtkWindow* window, std::uint64_t tabId)
    : window(window), before(tabOf(G_OBJECT(window), kAsking)) {
    g_object_ref(window);
    keepTab(G_OBJECT(window), kAsking, tabId);
}

ForTab::~ForTab() {
    keepTab(G_OBJECT(window), kAsking, before);
    g_object_unref(window);
}

void closeFor(std::uint64_t tabId) {
    if (tabId) {
        ++closings()[tabId];
    }
    closeAll(
        shown([tabId](GtkWindow* window) { return tabOf(G_OBJECT(window), kForTab) == tabId; }));
}

Later::Later(GtkWindow* window) : tab(window ? tabOf(G_OBJECT(window), kAsking) : 0) {
    if (tab) {
        const auto found = closings().find(tab);
        closedBefore = found == closings().end() ? 0 : found->second;
    }
}

bool Later::ask(GtkWindow* window, const std::function<void()>& show) const {
    if (tab) {
        const auto found = closings().find(tab);
        if ((found == closings().end() ? 0 : found->second) != closedBefore) {
            return false;
        }
    }
    std::optional<ForTab> asking;
    if (tab && window) {
        asking.emplace(window, tab);
    }
    show();
    return true;
}

} // namespace zezezir::Dialogs
