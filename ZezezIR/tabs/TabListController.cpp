/*
 * Runs one popover, shared by the windows, that lists tabs for searching, picking, closing and
 * reordering. show() builds the widgets on first use, binds them to a window and fills the list;
 * typing, closing a row, dropping a row and tabsChanged() lead back to reload(). `rows` mirrors
 * the list box by index, so reload() replaces both together. The window is a plain pointer beside
 * a weak lifetime token, and window() gives null once that token expires. Work that would destroy
 * a widget inside its own signal waits for the next idle.
 */
#include "ZezezIR/tabs/TabListController.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/menus/BrowserMenu.h"
#include "ZezezIR/menus/GioMenu.h"
#include "ZezezIR/tabs/TabIcon.h"
#include "ZezezIR/tabs/TabListing.h"
#include "ZezezIR/tabs/TabMenu.h"
#include "ZezezIR/tabs/TabRow.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SymbolIcon.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/popover.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>

#include <gtk/gtk.h>

#include <algorithm>

namespace zezezir {

namespace {

constexpr int kRowHeight = 34;
constexpr int kListHeight = 380;
constexpr int kWidth = 460;

Gtk::Image* symbolImage(const char* symbol, const char* description) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(SymbolIcon::iconName(symbol));
    // The image has no text of its own, so this names it for screen readers; -1 ends the property
    // list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(image->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   description, -1);
    return image;
}

// A small button with the symbol before its title.
Gtk::Button* button(const char* title, const char* symbol) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    box->append(*symbolImage(symbol, title));
    box->append(*Gtk::make_managed<Gtk::Label>(title));
    auto* made = Gtk::make_managed<Gtk::Button>();
    made->set_child(*box);
    made->add_css_class("small-button");
    return made;
}

// A popover goes at the next idle: never inside its own signal.
void freeLater(Gtk::Popover* popover) {
    Glib::signal_idle().connect_once([popover] {
        // It was parented with set_parent(), so it must leave its parent before it is deleted.
        popover->unparent();
        delete popover;
    });
}

} // namespace

TabListController& TabListController::shared() {
    // Never freed: its widgets must not outlive GTK at exit.
    static auto* controller = new TabListController();
    return *controller;
}

BrowserWindow* TabListController::window() const {
    // The token is asked first, because `browser` may dangle once the window is gone.
    return alive.expired() ? nullptr : browser;
}

bool TabListController::shown() const {
    return pop && pop->get_visible() && window();
}

void TabListController::show(BrowserWindow& window, Gtk::Widget& relativeTo) {
    if (shown()) {
        // Asked again from the same window, the list just goes away; asked from another, it closes
        // and opens there.
        const bool same = this->window() == &window;
        close();
        if (same) {
            return;
        }
    }
    build();
    // A question still open from an earlier Close All goes before the list is bound to a window
    // again.
    dismissAlert();
    // The pointer and its token are set together; window() relies on both meaning the same window.
    browser = &window;
    alive = window.lifetime();
    // Hung on the anchor's parent, pointing at the anchor: a click inside the popover must
    // not reach the anchor button itself.
    Gtk::Widget* parent = relativeTo.get_parent() ? relativeTo.get_parent() : &relativeTo;
    if (pop->get_parent() != parent) {
        if (pop->get_parent()) {
            pop->unparent();
        }
        pop->set_parent(*parent);
    }
    double x = 0;
    double y = 0;
    // The popover takes its rectangle in its parent's coordinates. An anchor without a parent
    // stands in as the parent itself, which makes the offset 0, 0.
    relativeTo.translate_coordinates(*parent, 0, 0, x, y);
    pop->set_pointing_to(
        Gdk::Rectangle(int(x), int(y), relativeTo.get_width(), relativeTo.get_height()));
    search->set_text("");
    // Called outright, so the rows are fresh even when the search field was already empty.
    reload();
    pop->popup();
    search->grab_focus();
}

void TabListController::close() {
    // Waiting work is cancelled first, so neither idle runs on a list that has closed.
    pendingReload.disconnect();
    pendingScroll.disconnect();
    if (!pop) {
        return;
    }
    // Menus opened from the list (a row's, Recently Closed) are unmapped with it and so
    // pop down too (Popovers::popDownWhenUnmapped).
    if (pop->get_visible()) {
        pop->popdown();
    }
}

void TabListController::pick(const std::shared_ptr<Tab>& tab) {
    BrowserWindow* window = this->window();
    // `tab` may refer to an element of `rows`; closing leaves `rows` alone, so the reference still
    // holds below.
    close();
    if (window && tab) {
        window->selectTab(tab);
    }
}

void TabListController::build() {
    // Built once and then reused, so the handlers below are connected a single time.
    if (pop) {
        return;
    }
    pop = new Gtk::Popover();
    pop->set_autohide(true);
    pop->set_position(Gtk::PositionType::BOTTOM);
    // A click outside closes the popover without passing through close(), so the waiting reload is
    // cancelled here too.
    pop->signal_closed().connect([this] { pendingReload.disconnect(); });

    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    for (auto margin : {&Gtk::Widget::set_margin_start, &Gtk::Widget::set_margin_end,
                        &Gtk::Widget::set_margin_top, &Gtk::Widget::set_margin_bottom}) {
        (stack->*margin)(12);
    }
    // The two side margins of 12 are taken off: 460 - 24 = 436.
    stack->set_size_request(kWidth - 24, -1);

    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    title = Gtk::make_managed<Gtk::Label>();
    title->set_xalign(0);
    title->set_hexpand(true);
    Pango::AttrList bold;
    auto weight = Pango::Attribute::create_attr_weight(Pango::Weight::BOLD);
    bold.insert(weight);
    // Pango counts sizes in 1024ths of a point, so 14 points are 14336.
    auto size = Pango::Attribute::create_attr_size(14 * PANGO_SCALE);
    bold.insert(size);
    title->set_attributes(bold);
    search = Gtk::make_managed<Gtk::SearchEntry>();
    // gtkmm 4.8's Entry setter refuses a GTK search entry: set the property.
    search->property_placeholder_text() = "Search tabs";
    search->set_size_request(200, -1);
    // This signal comes at once, unlike the search entry's delayed one, so Return straight after
    // typing picks from rows that match the text.
    search->signal_changed().connect([this] { reload(); });
    // Return and Escape, before the field's own handling.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
                // With no match, Return is left to the field.
                if (rows.empty()) {
                    return false;
                }
                // The first row listed is taken, not the selected one.
                pick(rows.front());
                return true;
            }
            if (key == GDK_KEY_Escape) {
                close();
                return true;
            }
            return false;
        },
        false);
    search->add_controller(keys);
    head->append(*title);
    head->append(*search);

    table = Gtk::make_managed<Gtk::ListBox>();
    table->set_selection_mode(Gtk::SelectionMode::SINGLE);
    table->set_activate_on_single_click(true);
    table->signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const int index = row ? row->get_index() : -1;
        // The index names the right tab because `rows` and the list box share one order; a missing
        // row gives -1 and is ignored.
        if (index >= 0 && std::size_t(index) < rows.size()) {
            pick(rows[std::size_t(index)]);
        }
    });
    // Reordering: tabs this process drags, listed here, while the list is unfiltered.
    const char* mime = TabRow::kDragType;
    GdkContentFormats* formats = gdk_content_formats_new(&mime, 1);
    // The target takes over `formats`, so they are not released here.
    GtkDropTargetAsync* target = gtk_drop_target_async_new(formats, GDK_ACTION_MOVE);
    // The plus turns the lambda into the plain function pointer that G_CALLBACK needs; the
    // controller therefore arrives as `self`.
    auto accepts =
        +[](GtkDropTargetAsync*, GdkDrop* drop, double, double, gpointer self) -> GdkDragAction {
        auto* list = static_cast<TabListController*>(self);
        const auto id = TabRow::draggedTab(gdk_drop_get_drag(drop));
        // The tab is looked up by id among the listed rows, so a drag of one that is not in this
        // list gets no action.
        const bool listed = id && std::any_of(list->rows.begin(), list->rows.end(),
                                              [&](const auto& tab) { return tab->id == *id; });
        return listed && TabListing::query(list->search->get_text().raw()).empty()
                   ? GDK_ACTION_MOVE
                   : GdkDragAction(0);
    };
    g_signal_connect(target, "drag-enter", G_CALLBACK(accepts), this);
    g_signal_connect(target, "drag-motion", G_CALLBACK(accepts), this);
    g_signal_connect(
        target, "drop",
        G_CALLBACK(
            +[](GtkDropTargetAsync*, GdkDrop* drop, double, double y, gpointer self) -> gboolean {
                auto* list = static_cast<TabListController*>(self);
                const auto id = TabRow::draggedTab(gdk_drop_get_drag(drop));
                auto it = std::find_if(list->rows.begin(), list->rows.end(),
                                       [&](const auto& tab) { return id && tab->id == *id; });
                if (it == list->rows.end()) {
                    // The drop has to be finished on each way out; action 0 tells the source that
                    // nothing moved.
                    gdk_drop_finish(drop, GdkDragAction(0));
                    return false;
                }
                // Below the last row there is no row to ask, so the tab goes to the end: index 3
                // in a list of three.
                int index = int(list->rows.size());
                if (Gtk::ListBoxRow* row = list->table->get_row_at_y(int(y))) {
                    double top = 0;
                    double left = 0;
                    row->translate_coordinates(*list->table, 0, 0, left, top);
                    // The pointer's offset within the row decides: at y 80 over a row that starts
                    // at 68, it is 12 into it.
                    index = TabListing::dropIndex(row->get_index(), y - top, row->get_height());
                }
                const bool moved = list->drop(*it, index);
                gdk_drop_finish(drop, moved ? GDK_ACTION_MOVE : GdkDragAction(0));
                return moved;
            }),
        this);
    // The table takes ownership of the target. `self` stays valid for it because the controller is
    // never freed.
    gtk_widget_add_controller(GTK_WIDGET(table->gobj()), GTK_EVENT_CONTROLLER(target));

    scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(false);
    // The list keeps this height however few rows match, so typing does not make it shrink.
    scroller->set_size_request(-1, kListHeight);
    scroller->set_child(*table);

    empty = Gtk::make_managed<Gtk::Label>("No tabs match");
    empty->add_css_class("dim-label");
    empty->set_xalign(0);
    empty->set_visible(false);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* newTabButton = button("New Tab", "plus");
    newTabButton->signal_clicked().connect([this] { newTab(); });
    auto* privateButton = button("Private", "eyeglasses");
    privateButton->set_tooltip_text("New Private Window (Shift+Ctrl+N)");
    privateButton->signal_clicked().connect([this] { newPrivate(); });
    auto* closedButton = button("Recently Closed", "arrow.uturn.backward");
    closedButton->signal_clicked().connect([this, closedButton] { showClosed(*closedButton); });
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    // The spacer takes up the free width and pushes Close All to the far end.
    spacer->set_hexpand(true);
    auto* closeAllButton = button("Close All…", "xmark");
    closeAllButton->signal_clicked().connect([this] { closeAll(); });
    for (Gtk::Widget* item : std::initializer_list<Gtk::Widget*>{
             newTabButton, privateButton, closedButton, spacer, closeAllButton}) {
        buttons->append(*item);
    }

    stack->append(*head);
    stack->append(*scroller);
    stack->append(*empty);
    stack->append(*buttons);
    pop->set_child(*stack);
}

void TabListController::reload() {
    // A direct reload does the work of one still waiting.
    pendingReload.disconnect();
    BrowserWindow* window = this->window();
    if (!window || !table) {
        return;
    }
    const auto visible = window->visibleTabs();
    rows = TabListing::listed(TabListing::query(search->get_text().raw()), window->tabs(), visible);
    // The title counts the window's visible tabs, not the matches: with five visible and two found
    // it is given 5.
    title->set_text(TabListing::countTitle(visible.size()));
    empty->set_visible(rows.empty());
    // Only the rows: a row's menu hangs on the list too, and the list refuses to remove it.
    while (Gtk::ListBoxRow* row = table->get_row_at_index(0)) {
        table->remove(*row);
    }
    for (const auto& tab : rows) {
        buildRow(tab);
    }
    auto at = std::find(rows.begin(), rows.end(), window->current());
    // The search can filter the current tab out; then nothing is selected or scrolled to.
    if (at == rows.end()) {
        return;
    }
    const int index = int(at - rows.begin());
    table->select_row(*table->get_row_at_index(index));
    // Scrolled into view once the rows are laid out.
    pendingScroll.disconnect();
    pendingScroll = Glib::signal_idle().connect(
        [this, index] {
            // Looked up by index when the idle runs, because a pointer could belong to a row that
            // a later reload removed.
            Gtk::ListBoxRow* row = table->get_row_at_index(index);
            double x = 0;
            double y = 0;
            if (row && row->translate_coordinates(*table, 0, 0, x, y)) {
                // Scrolls just far enough to show the row: in a page 380 high at position 0, a row
                // from 400 to 434 moves it to 54.
                scroller->get_vadjustment()->clamp_page(y, y + row->get_height());
            }
            return false;
        },
        Glib::PRIORITY_LOW);
}

void TabListController::reloadSoon() {
    // Several changes before the next idle share one reload.
    if (pendingReload.connected()) {
        return;
    }
    pendingReload = Glib::signal_idle().connect([this] {
        reload();
        return false;
    });
}

void TabListController::buildRow(const std::shared_ptr<Tab>& tab) {
    BrowserWindow* window = this->window();
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    line->set_margin_start(6);
    line->set_margin_end(6);
    line->set_size_request(-1, kRowHeight);

    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_pixel_size(TabIcon::kSide);
    icon->set_size_request(TabIcon::kSide, TabIcon::kSide);
    GRef<GdkPaintable> paintable = TabIcon::forTab(*tab);
    gtk_image_set_from_paintable(icon->gobj(), paintable.get());

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    texts->set_hexpand(true);
    texts->set_valign(Gtk::Align::CENTER);
    auto* name = Gtk::make_managed<Gtk::Label>(tab->label());
    name->set_xalign(0);
    name->set_ellipsize(Pango::EllipsizeMode::END);
    TabListing::DetailFacts facts;
    facts.address = tab->url();
    facts.pinned = tab->pinned;
    facts.asleep = tab->asleep;
    // Tabs of the window's own Space get no Space name. A tab from elsewhere gets one if its Space
    // is still known.
    if (!window || tab->space != window->space()) {
        if (auto space = oblet::Spaces::shared().get(tab->space)) {
            facts.spaceName = space->name;
        }
    }
    auto* detail = Gtk::make_managed<Gtk::Label>(TabListing::detail(facts));
    detail->set_xalign(0);
    detail->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    detail->add_css_class("dim-label");
    Pango::AttrList small;
    auto size = Pango::Attribute::create_attr_size(11 * PANGO_SCALE);
    small.insert(size);
    detail->set_attributes(small);
    texts->append(*name);
    texts->append(*detail);

    auto* closeButton = Gtk::make_managed<Gtk::Button>();
    closeButton->set_icon_name(SymbolIcon::iconName("xmark"));
    closeButton->set_has_frame(false);
    closeButton->set_valign(Gtk::Align::CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(closeButton->gobj()),
                                   GTK_ACCESSIBLE_PROPERTY_LABEL, "Close tab", -1);
    closeButton->set_tooltip_text(tab->pinned ? "Back to the pinned page" : "Close tab");
    // Held weakly, so a row does not keep a closed tab alive and a late click on it does nothing.
    std::weak_ptr<Tab> weak = tab;
    closeButton->signal_clicked().connect([this, weak] {
        if (auto tab = weak.lock()) {
            closeRow(tab);
        }
    });

    line->append(*icon);
    line->append(*texts);
    // Read once while building: the speaker appears or goes only when the list is reloaded.
    if (!tab->playingFrames.empty()) {
        line->append(*symbolImage("speaker.wave.2.fill", "Playing"));
    }
    line->append(*closeButton);

    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*line);
    // The tab menu hangs on the list, which outlives the rows a reload replaces.
    auto menuClick = Gtk::GestureClick::create();
    menuClick->set_button(GDK_BUTTON_SECONDARY);
    // `row` can be held plainly, because the gesture belongs to the row and goes with it.
    menuClick->signal_pressed().connect([this, weak, row](int, double x, double y) {
        auto tab = weak.lock();
        BrowserWindow* window = this->window();
        if (!tab || !window) {
            return;
        }
        double listX = 0;
        double listY = 0;
        // The click comes in the row's coordinates, but the menu is placed in the list's.
        row->translate_coordinates(*table, x, y, listX, listY);
        TabMenu::open(tab, *window, *table, listX, listY);
    });
    row->add_controller(menuClick);
    TabRow::carry(GTK_WIDGET(row->gobj()), [this, weak]() -> std::shared_ptr<Tab> {
        // Only the unfiltered list of the current Space is reordered.
        if (!TabListing::query(search->get_text().raw()).empty()) {
            return nullptr;
        }
        return weak.lock();
    });
    table->append(*row);
}

void TabListController::closeRow(const std::shared_ptr<Tab>& tab) {
    // windowGone() empties `rows` but leaves the row widgets in place; a button of such a row is
    // ignored.
    if (std::find(rows.begin(), rows.end(), tab) == rows.end()) {
        return;
    }
    if (BrowserWindow* window = this->window()) {
        window->closeTab(tab, false);
    }
    // The window's last tab closes the window, and the list with it.
    BrowserWindow* window = this->window();
    if (window && window->get_visible()) {
        // Not now: the row whose button asked is still in its click.
        reloadSoon();
    } else {
        close();
    }
}

bool TabListController::drop(const std::shared_ptr<Tab>& tab, int index) {
    BrowserWindow* window = this->window();
    // In a filtered list an index counts matches rather than the window's tabs, so a drop there
    // would land in the wrong place.
    if (!window || !TabListing::query(search->get_text().raw()).empty() ||
        std::find(rows.begin(), rows.end(), tab) == rows.end()) {
        return false;
    }
    window->drop(tab, index, std::nullopt);
    // After the drop has finished: the dragged row is replaced.
    reloadSoon();
    return true;
}

void TabListController::newTab() {
    BrowserWindow* window = this->window();
    // The popover goes before the address field takes the focus below, so the two do not compete
    // for it.
    close();
    if (window) {
        window->newTabAction();
        window->addressField().grab_focus();
        // From 0 to -1 selects the whole address, so typing replaces it.
        window->addressField().select_region(0, -1);
    }
}

void TabListController::newPrivate() {
    BrowserWindow* window = this->window();
    close();
    if (window) {
        // The "app." prefix makes the window look the action up in its application.
        window->activate_action("app.newPrivateWindow");
    }
}

void TabListController::showClosed(Gtk::Widget& anchor) {
    // The closed tabs are read at each opening, so the menu is built anew and freed when it
    // closes.
    const auto entries = BrowserMenu::recentlyClosed(oblet::ClosedTabs::shared().archive().items());
    auto* menu = new Gtk::PopoverMenu(GioMenu::make(entries, "closed"));
    // The group has the same name as the one the menu was made with; its items find their actions
    // by it.
    menu->insert_action_group("closed", GioMenu::forwarding(entries, anchor));
    menu->set_parent(anchor);
    menu->set_has_arrow(false);
    menu->set_position(Gtk::PositionType::BOTTOM);
    // A one-pixel target at the button's left edge, 4 pixels below it, leaves a small gap under
    // the button.
    menu->set_pointing_to(Gdk::Rectangle(0, anchor.get_height() + 4, 1, 1));
    menu->signal_closed().connect([menu] { freeLater(menu); });
    menu->popup();
}

void TabListController::closeAll() {
    BrowserWindow* window = this->window();
    if (!window) {
        return;
    }
    const auto candidates = TabListing::closeAllCandidates(window->visibleTabs());
    // With nothing that may be closed, no question is asked and the list stays open.
    if (candidates.empty()) {
        return;
    }
    // One question at a time: an earlier one is taken down before `alert` is overwritten.
    dismissAlert();
    // The list goes before it asks: the question waits for every menu and panel of the app
    // to go, this one too.
    close();
    alert = new Gtk::MessageDialog(*window, TabListing::closeAllQuestion(candidates.size()), false,
                                   Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true);
    alert->set_secondary_text("Pinned tabs stay. Closed tabs can be opened again from History › "
                              "Recently Closed or the Archive.");
    alert->add_button("Close Tabs", Gtk::ResponseType::OK);
    alert->add_button("Cancel", Gtk::ResponseType::CANCEL);
    alert->set_default_response(Gtk::ResponseType::OK);
    // Copied for the answer, because show() may bind the list to another window while the question
    // is open.
    std::weak_ptr<bool> lifetime = alive;
    BrowserWindow* asked = window;
    alert->signal_response().connect([this, lifetime, asked](int response) {
        // Done for any answer. The dialog is only hidden here and deleted later, since its own
        // response signal is still running.
        dismissAlert();
        // The window that was asked about, if it is still open at the answer.
        if (response != int(Gtk::ResponseType::OK) || lifetime.expired()) {
            return;
        }
        // The list may have been opened again on this window in the meantime; on another window it
        // is left open.
        if (this->window() == asked) {
            close();
        }
        // The window works out what to close now; the candidates counted for the question are not
        // passed on.
        asked->closeAll();
    });
    // The window's question, no tab's: it goes with its window, and a tab closed meanwhile
    // leaves it asking about the tabs that are left.
    Dialogs::ask(GTK_WINDOW(alert->gobj()));
}

void TabListController::dismissAlert() {
    if (Gtk::MessageDialog* dialog = alert) {
        // Cleared before hiding, so a call that arrives while the dialog is being hidden finds
        // nothing left to dismiss.
        alert = nullptr;
        dialog->hide();
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    }
}

void TabListController::tabsChanged(BrowserWindow& window) {
    auto& list = shared();
    // A change in a window the list is not showing needs no reload, because show() fills the list
    // afresh.
    if (list.shown() && list.window() == &window) {
        list.reloadSoon();
    }
}

void TabListController::windowGone(BrowserWindow& window) {
    auto& list = shared();
    // Compares the plain pointer, because window() would already give null if the token expired
    // first.
    if (list.browser != &window) {
        return;
    }
    list.pendingReload.disconnect();
    list.pendingScroll.disconnect();
    list.dismissAlert();
    list.close();
    if (list.pop) {
        if (list.pop->get_parent()) {
            // The popover hangs on a widget of this window, so it is taken off before that goes
            // and kept for the next show().
            list.pop->unparent();
        }
    }
    list.browser = nullptr;
    list.alive.reset();
    // The rows hold shared pointers, so clearing them lets go of the window's tabs.
    list.rows.clear();
}

} // namespace zezezir
