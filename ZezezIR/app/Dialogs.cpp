#include "ZezezIR/app/Dialogs.h"

#include "ZezezIR/app/FirstMap.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zezezir::Dialogs {

namespace {

constexpr const char* kForTab = "zezezir-sheet-for-tab";
constexpr const char* kAsking = "zezezir-asking-for-tab"; // on a window, while a ForTab lives
constexpr const char* kHadWindow = "zezezir-question-had-window"; // asked for a window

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

// A question that waits for the menus to go: its dialog and the menu it waits on (both weak:
// either may go meanwhile) and what runs once it shows.
struct Waiting {
    Waiting(GtkWindow* dialog, GtkWidget* menu, std::function<void()> presented)
        : presented(std::move(presented)) {
        g_weak_ref_init(&this->dialog, dialog);
        g_weak_ref_init(&this->menu, menu);
    }
    ~Waiting() {
        if (auto* waitedOn = static_cast<GtkWidget*>(g_weak_ref_get(&menu))) {
            if (handler) {
                g_signal_handler_disconnect(waitedOn, handler);
            }
            g_object_unref(waitedOn);
        }
        g_weak_ref_clear(&dialog);
        g_weak_ref_clear(&menu);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    GWeakRef dialog;
    GWeakRef menu;
    gulong handler = 0; // on the menu's unmap; 0 once it went
    std::function<void()> presented;
};

// By a number of their own: a menu's handler or an idle may outlive its entry.
std::map<unsigned, std::unique_ptr<Waiting>>& waitingQuestions() {
    static std::map<unsigned, std::unique_ptr<Waiting>> questions;
    return questions;
}

// A menu shown under `root`: a popover that takes the keys and clicks while it is up (the
// page's own menu, a toolbar's); the address bar's suggestions, which leave the keys to
// the field, are none. nullptr when none is.
GtkWidget* menuUnder(GtkWidget* root) {
    if (GTK_IS_POPOVER(root) && gtk_widget_get_mapped(root) &&
        gtk_popover_get_autohide(GTK_POPOVER(root))) {
        return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* menu = menuUnder(child)) {
            return menu;
        }
    }
    return nullptr;
}

// A menu shown in any window of the application; nullptr when none is.
GtkWidget* shownMenu() {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWidget* menu = nullptr;
    for (guint i = 0; !menu && i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (gtk_widget_get_mapped(window)) {
            menu = menuUnder(window);
        }
        g_object_unref(window);
    }
    return menu;
}

// Answers as its close button would: its owner ends it.
void cancel(GtkWindow* dialog) {
    if (GTK_IS_DIALOG(dialog)) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    } else {
        gtk_window_destroy(dialog);
    }
}

// Answers the waiting questions that `match` accepts as cancelled; each one goes.
void cancelWaiting(const std::function<bool(GtkWindow*)>& match) {
    std::vector<GtkWindow*> found;
    auto& questions = waitingQuestions();
    for (auto entry = questions.begin(); entry != questions.end();) {
        auto* dialog = static_cast<GtkWindow*>(g_weak_ref_get(&entry->second->dialog));
        if (!dialog || match(dialog)) {
            if (dialog) {
                found.push_back(dialog);
            }
            entry = questions.erase(entry);
        } else {
            g_object_unref(dialog);
            ++entry;
        }
    }
    // Collected first: an answer may ask again.
    for (GtkWindow* dialog : found) {
        cancel(dialog);
        g_object_unref(dialog);
    }
}

void showOrWait(GtkWindow* dialog, std::function<void()> presented);

gboolean askAgain(gpointer data) {
    auto& questions = waitingQuestions();
    const auto found = questions.find(GPOINTER_TO_UINT(data));
    if (found == questions.end()) {
        return G_SOURCE_REMOVE; // answered meanwhile
    }
    const std::unique_ptr<Waiting> entry = std::move(found->second);
    questions.erase(found);
    if (auto* dialog = static_cast<GtkWindow*>(g_weak_ref_get(&entry->dialog))) {
        showOrWait(dialog, std::move(entry->presented));
        g_object_unref(dialog);
    }
    return G_SOURCE_REMOVE;
}

void menuUnmapped(GtkWidget* menu, gpointer data) {
    auto& questions = waitingQuestions();
    const auto found = questions.find(GPOINTER_TO_UINT(data));
    if (found != questions.end() && found->second->handler) {
        g_signal_handler_disconnect(menu, found->second->handler);
        found->second->handler = 0;
        // After the menu's own handling of the key or click that closed it.
        g_idle_add(askAgain, data);
    }
}

void showOrWait(GtkWindow* dialog, std::function<void()> presented) {
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    if (g_object_get_data(G_OBJECT(dialog), kHadWindow) &&
        (!parent || !gtk_widget_get_visible(GTK_WIDGET(parent)))) {
        cancel(dialog); // its window went while it waited
        return;
    }
    GtkWidget* menu = shownMenu();
    if (!menu) {
        gtk_window_present(dialog);
        if (presented) {
            presented();
        }
        return;
    }
    static unsigned lastWaiting = 0;
    const unsigned number = ++lastWaiting;
    auto entry = std::make_unique<Waiting>(dialog, menu, std::move(presented));
    entry->handler =
        g_signal_connect(menu, "unmap", G_CALLBACK(menuUnmapped), GUINT_TO_POINTER(number));
    waitingQuestions().emplace(number, std::move(entry));
}

// A window made for a window that is asking for one of its tabs now, or for a window made
// for that one (a chooser over the question), is that tab's; one that already is keeps it.
void keepAskedTab(GtkWindow* made) {
    if (tabOf(G_OBJECT(made), kForTab)) {
        return;
    }
    for (GtkWindow* owner = gtk_window_get_transient_for(made); owner;
         owner = gtk_window_get_transient_for(owner)) {
        if (const std::uint64_t tab = tabOf(G_OBJECT(owner), kAsking)) {
            keepTab(G_OBJECT(made), kForTab, tab);
            return;
        }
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
    cancelWaiting(
        [parent](GtkWindow* window) { return gtk_window_get_transient_for(window) == parent; });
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
    keepAskedTab(GTK_WINDOW(widget));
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

void ask(GtkWindow* dialog, std::function<void()> presented) {
    if (gtk_window_get_transient_for(dialog)) {
        g_object_set_data(G_OBJECT(dialog), kHadWindow, GINT_TO_POINTER(1));
    }
    keepAskedTab(dialog);
    showOrWait(dialog, std::move(presented));
}

void closeFor(std::uint64_t tabId) {
    if (tabId) {
        ++closings()[tabId];
    }
    const auto forTab = [tabId](GtkWindow* window) {
        return tabOf(G_OBJECT(window), kForTab) == tabId;
    };
    closeAll(shown(forTab));
    cancelWaiting(forTab);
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
