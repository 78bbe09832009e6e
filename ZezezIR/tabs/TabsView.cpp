/*
 * Shows the visible tabs of a browser window as a sidebar or a top strip and takes tabs dropped on
 * it. Changes are gathered by setNeedsRebuild() into one rebuild(), which reuses rows by tab id,
 * makes the other widgets anew, hands the list to rowsView and only then frees what is no longer
 * shown. relayout() follows with the strip's row widths, and an idle callback scrolls the current
 * tab into view. During a drag, hover() and dropAt() both find the tab through draggedTab() and
 * its place through rowFrames(), so the line shown and the drop agree.
 */
#include "ZezezIR/tabs/TabsView.h"

#include "ObletCore/library/Log.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SpaceEditor.h"
#include "ZezezIR/window/SymbolIcon.h"

#include <giomm/menu.h>
#include <giomm/themedicon.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/separator.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace zezezir {

namespace {

// The window manager draws the title bar with its buttons: the strip keeps no room for
// them, only the toolbar's own padding.
constexpr int kStripLeading = 10;
constexpr int kStripTrailing = 10;
constexpr int kFooterMargin = 8;
constexpr int kSpaceButtonWidth = 24;
// The Spaces at indexes 0 to 8 name a shortcut in their tooltip, Alt+1 to Alt+9; later ones show
// the name alone.
constexpr int kFirstSpacesWithKeys = 9;

std::string rectText(double x, double y, double width, double height) {
    std::ostringstream out;
    out << "(" << x << ", " << y << ", " << width << ", " << height << ")";
    return out.str();
}

// The widget's frame in the other widget's coordinates, for the debug line; all zeros when GTK
// can't relate the two.
std::string frameText(Gtk::Widget& widget, Gtk::Widget& relative) {
    graphene_rect_t bounds{};
    if (!gtk_widget_compute_bounds(widget.gobj(), relative.gobj(), &bounds)) {
        return rectText(0, 0, 0, 0);
    }
    return rectText(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
}

// A symbol without an icon comes back as "image-missing"; a filled circle takes its place, so a
// Space still has something to show and click.
const char* symbolOrDot(const std::string& symbol) {
    const char* icon = SymbolIcon::iconName(symbol);
    return std::string_view(icon) == "image-missing" ? SymbolIcon::iconName("circle.fill") : icon;
}

} // namespace

TabsView::TabsView(BrowserWindow& browser) : browser(browser) {
    add_css_class("tabs-view");
    scroller.set_child(rowsView);
    scroller.set_has_frame(false);
    // The length of the tab list must not become the height this view asks for; the list scrolls
    // instead.
    scroller.set_propagate_natural_height(false);
    inner.append(scroller);
    inner.append(foot);
    set_child(inner);
    dropLine.add_css_class("drop-line");
    // With start alignment on both axes the margins act as x and y, which is how hover() places
    // the line and dropLineFrame() reads it back.
    dropLine.set_halign(Gtk::Align::START);
    dropLine.set_valign(Gtk::Align::START);
    // The line lies over the rows, so it must not catch the pointer meant for them.
    dropLine.set_can_target(false);
    dropLine.set_visible(false);
    add_overlay(dropLine);
    rowsView.onArrange = [this] { logArrangement(); };

    const char* mime = TabRow::kDragType;
    // The target takes over the formats, so they are not released here. Listing one type keeps
    // drags of anything else from these handlers. The async target hands over the GdkDrop without
    // loading its data, and the handlers go by the drag itself.
    GdkContentFormats* formats = gdk_content_formats_new(&mime, 1);
    GtkDropTargetAsync* target = gtk_drop_target_async_new(formats, GDK_ACTION_MOVE);
    g_signal_connect(target, "drag-enter",
                     G_CALLBACK(+[](GtkDropTargetAsync*, GdkDrop* drop, double x, double y,
                                    gpointer self) -> GdkDragAction {
                         return GdkDragAction(static_cast<TabsView*>(self)->hover(drop, x, y));
                     }),
                     this);
    g_signal_connect(target, "drag-motion",
                     G_CALLBACK(+[](GtkDropTargetAsync*, GdkDrop* drop, double x, double y,
                                    gpointer self) -> GdkDragAction {
                         return GdkDragAction(static_cast<TabsView*>(self)->hover(drop, x, y));
                     }),
                     this);
    g_signal_connect(target, "drag-leave",
                     G_CALLBACK(+[](GtkDropTargetAsync*, GdkDrop*, gpointer self) {
                         static_cast<TabsView*>(self)->hideDropLine();
                     }),
                     this);
    g_signal_connect(target, "drop",
                     G_CALLBACK(+[](GtkDropTargetAsync*, GdkDrop* drop, double x, double y,
                                    gpointer self) -> gboolean {
                         return static_cast<TabsView*>(self)->dropAt(drop, x, y);
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(gobj()), GTK_EVENT_CONTROLLER(target));
}

TabsView::~TabsView() {
    // The idle callbacks hold a bare this, so none may stay scheduled once the view is gone.
    pendingRebuild.disconnect();
    pendingReveal.disconnect();
    pendingRelayout.disconnect();
    // Rows and extras go before the rows view that shows them.
    rowsView.set({});
    // Menus still open on the view leave it; closing frees them later.
    for (Gtk::Widget* child = get_first_child(); child;) {
        // Read before unparent(), which takes the child out of the list being walked.
        Gtk::Widget* next = child->get_next_sibling();
        if (GTK_IS_POPOVER(child->gobj())) {
            child->unparent();
        }
        child = next;
    }
}

// Stores the direction only; rows and scroller follow at the next rebuild(). Until then relayout()
// and the drop code already use the new value.
void TabsView::setVertical(bool vertical) {
    isVertical = vertical;
}

// Several calls before the idle callback runs give one rebuild: the first schedules it and the
// rest see it connected and return.
void TabsView::setNeedsRebuild() {
    if (pendingRebuild.connected()) {
        return;
    }
    // Above GTK's redraw priority: the rebuild lands in the next frame.
    pendingRebuild = Glib::signal_idle().connect(
        [this] {
            rebuild();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

// Takes ownership for one generation of the list. The reference holds until the next rebuild()
// frees the extras; growth of the vector moves the pointers, not the widgets.
Gtk::Widget& TabsView::keep(std::unique_ptr<Gtk::Widget> widget) {
    extras.push_back(std::move(widget));
    return *extras.back();
}

Gtk::Widget& TabsView::sectionLabel(const std::string& title) {
    auto label = std::make_unique<Gtk::Label>(Glib::ustring(title).uppercase());
    label->add_css_class("tabs-section");
    label->set_xalign(0);
    return keep(std::move(label));
}

// Finds or makes the row for a tab. The returned pointer belongs to rows and stays good until a
// rebuild drops or replaces the row.
TabRow* TabsView::rowFor(const std::shared_ptr<Tab>& tab, bool compact, bool inSplit) {
    auto& row = rows[tab->id];
    // Direction and compactness are fixed when a row is built. Pinning a tab in the strip turns
    // compact from false to true, so that tab needs a new row; joining the split only needs the
    // flag and an update.
    if (row && row->vertical() == isVertical && row->compact() == compact) {
        row->setInSplit(inSplit);
        row->update();
        return row.get();
    }
    auto made = std::make_unique<TabRow>(tab, browser, isVertical, inSplit, compact);
    // The old row (another layout) leaves the rows view when the new items are set.
    if (row) {
        retired.push_back(std::move(row));
    }
    row = std::move(made);
    return row.get();
}

// Builds the item list in shown order while the old widgets still live, swaps it into rowsView,
// then frees the leftovers. That order matters: rowsView must never list a widget that has been
// destroyed.
void TabsView::rebuild() {
    // A direct call also does the work of a scheduled one, which would otherwise rebuild a second
    // time.
    pendingRebuild.disconnect();
    ++rebuildCount;
    // Held in a local until the new items are set, since rowsView still shows these widgets.
    std::vector<std::unique_ptr<Gtk::Widget>> oldExtras = std::move(extras);
    extras.clear();
    // It points into the extras, so it is cleared with them. Only the sidebar sets it again; in
    // the strip it stays null and dropAt() then passes no pin zone.
    newTab = nullptr;

    rowsView.setVertical(isVertical);
    // The sidebar scrolls down with a scrollbar when needed. EXTERNAL lets the strip scroll
    // sideways without showing a scrollbar.
    scroller.set_policy(isVertical ? Gtk::PolicyType::NEVER : Gtk::PolicyType::EXTERNAL,
                        isVertical ? Gtk::PolicyType::AUTOMATIC : Gtk::PolicyType::NEVER);
    inner.set_orientation(isVertical ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL);

    const auto visible = browser.visibleTabs();
    // Pinned tabs come first, and each group keeps the order that visibleTabs() gave. Drop indexes
    // count rows in this shown order, not in the browser's.
    std::vector<std::shared_ptr<Tab>> pinned, others;
    for (const auto& tab : visible) {
        (tab->pinned ? pinned : others).push_back(tab);
    }
    const auto& pair = browser.split();
    auto inSplit = [&](const std::shared_ptr<Tab>& tab) {
        return pair && (pair->first == tab || pair->second == tab);
    };
    const bool isPrivate = browser.isPrivate();
    const auto& spaces = oblet::Spaces::shared();
    std::vector<Gtk::Widget*> items;
    // The ids that got a row this time; rows under other ids are erased further down.
    std::vector<std::uint64_t> kept;
    auto addRow = [&](const std::shared_ptr<Tab>& tab, bool compact) {
        items.push_back(rowFor(tab, compact, inSplit(tab)));
        kept.push_back(tab->id);
    };
    if (isVertical) {
        // A private window shows no Space name, Space menu or Space footer.
        if (!isPrivate) {
            if (auto space = spaces.get(browser.space())) {
                auto name = std::make_unique<Gtk::Label>(space->name);
                name->add_css_class("space-name");
                name->set_xalign(0);
                items.push_back(&keep(std::move(name)));
            }
        }
        if (!pinned.empty()) {
            items.push_back(&sectionLabel("Pinned"));
            for (const auto& tab : pinned) {
                addRow(tab, false);
            }
            auto line = std::make_unique<Gtk::Separator>();
            line->set_valign(Gtk::Align::CENTER); // a thin line in the middle of its 9 points
            items.push_back(&keep(std::move(line)));
        }
        auto button = std::make_unique<Gtk::Button>();
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
        auto* plus = Gtk::make_managed<Gtk::Image>();
        plus->set_from_icon_name(SymbolIcon::iconName("plus"));
        content->append(*plus);
        content->append(*Gtk::make_managed<Gtk::Label>("  New Tab"));
        button->set_child(*content);
        button->set_has_frame(false);
        button->add_css_class("dim-label");
        button->set_tooltip_text(pinned.empty()
                                     ? "New tab (Ctrl+T). Drag a tab above this to pin it."
                                     : "New tab (Ctrl+T)");
        button->signal_clicked().connect([this] { this->browser.newTabAction(); });
        // Remembered because dropAt() measures this button: its middle divides pinning from not
        // pinning.
        newTab = &keep(std::move(button));
        items.push_back(newTab);
        for (const auto& tab : others) {
            addRow(tab, false);
        }
    } else {
        // With a single Space there is nothing to switch to, so the strip leaves the menu out.
        if (!isPrivate && spaces.all().size() >= 2) {
            items.push_back(&spaceMenuButton());
        }
        for (const auto& tab : pinned) {
            addRow(tab, true);
        }
        for (const auto& tab : others) {
            addRow(tab, false);
        }
        auto button = std::make_unique<Gtk::Button>("+");
        button->set_has_frame(false);
        button->add_css_class("strip-new-tab");
        button->set_tooltip_text("New tab (Ctrl+T)");
        button->signal_clicked().connect([this] { this->browser.newTabAction(); });
        items.push_back(&keep(std::move(button)));
    }
    // From here on rowsView refers only to the new list, which makes it possible to free old rows
    // and extras below.
    rowsView.set(items);
    // Rows of tabs that left the Space go now that nothing shows them.
    std::erase_if(rows, [&](const auto& entry) {
        return std::find(kept.begin(), kept.end(), entry.first) == kept.end();
    });
    // Freed last: the old labels, buttons and separator, and the rows that rowFor() replaced.
    oldExtras.clear();
    retired.clear();

    buildFooter(isVertical && !isPrivate);
    if (isVertical) {
        scroller.set_margin_top(int(TabsLayout::kSidebarTop));
        scroller.set_margin_start(0);
        scroller.set_margin_end(0);
        scroller.set_vexpand(true);
        scroller.set_hexpand(true);
        // Its width is the window's to give (240): the page column takes what is left.
        set_hexpand(false);
        set_vexpand(true);
        add_css_class("tabs-sidebar");
    } else {
        scroller.set_margin_top(0);
        scroller.set_margin_start(kStripLeading);
        scroller.set_margin_end(kStripTrailing);
        scroller.set_vexpand(false);
        scroller.set_hexpand(true);
        set_hexpand(true);
        set_vexpand(false);
        // The width of -1 leaves it to the parent, while the height is fixed at the strip's 36.
        set_size_request(-1, int(TabsLayout::kStripHeight));
        remove_css_class("tabs-sidebar");
    }
    // After rowsView.set(), because the strip's width is shared out by counting the items now in
    // it.
    relayout();
    browser.refreshTabCount();
    if (const auto& current = browser.current()) {
        // A reveal left from an earlier rebuild is dropped, so only the latest current tab is
        // scrolled to. The weak pointer lets the tab close before the callback runs without being
        // kept alive by it.
        pendingReveal.disconnect();
        std::weak_ptr<Tab> weak = current;
        // After the layout that this rebuild asked for.
        pendingReveal = Glib::signal_idle().connect([this, weak] {
            if (auto tab = weak.lock()) {
                reveal(*tab);
            }
            return false;
        });
    }
}

// Fills the row of Space buttons from scratch on each rebuild, or leaves it empty and hidden when
// show is false.
void TabsView::buildFooter(bool show) {
    while (Gtk::Widget* child = foot.get_first_child()) {
        foot.remove(*child);
    }
    // The buttons have left the box by now, so freeing them here leaves no dead child in it.
    footItems.clear();
    foot.set_visible(show);
    foot.set_margin_start(kFooterMargin);
    foot.set_margin_end(kFooterMargin);
    foot.set_margin_bottom(kFooterMargin);
    foot.set_margin_top(4);
    foot.set_halign(Gtk::Align::START);
    if (!show) {
        return;
    }
    const auto& spaces = oblet::Spaces::shared().all();
    for (std::size_t i = 0; i < spaces.size(); ++i) {
        const oblet::Space& space = spaces[i];
        auto button = std::make_unique<Gtk::Button>();
        button->set_icon_name(symbolOrDot(space.symbol));
        // The button has an icon and no text, so the Space's name is given as its label for screen
        // readers.
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()),
                                       GTK_ACCESSIBLE_PROPERTY_LABEL, space.name.c_str(), -1);
        button->set_has_frame(false);
        button->set_tooltip_text(i < kFirstSpacesWithKeys
                                     ? space.name + " (Alt+" + std::to_string(i + 1) + ")"
                                     : space.name);
        button->add_css_class(space.id == browser.space() ? "space-current" : "dim-label");
        button->set_size_request(kSpaceButtonWidth, -1);
        button->set_action_name("win.switchSpaceItem");
        // The target counts from 1, in step with the tooltip: the third Space has i = 2, carries 3
        // and shows Alt+3.
        button->set_action_target_value(Glib::Variant<int>::create(int(i) + 1));
        // A right click gives the Space's own menu (edit, delete), on the view: the next
        // rebuild frees this button while the menu may still be open.
        auto rightClick = Gtk::GestureClick::create();
        rightClick->set_button(GDK_BUTTON_SECONDARY);
        rightClick->signal_pressed().connect(
            [this, id = space.id, widget = button.get()](int, double x, double y) {
                // Looked up at the press by a copied id, since the Space may have changed or gone
                // after the footer was built. The press is in the button's coordinates and the
                // menu opens on the view, hence the translation.
                if (auto found = oblet::Spaces::shared().get(id)) {
                    double viewX = x, viewY = y;
                    widget->translate_coordinates(*this, x, y, viewX, viewY);
                    SpaceEditor::menu(*found, browser, *this, viewX, viewY);
                }
            });
        button->add_controller(rightClick);
        foot.append(*button);
        footItems.push_back(std::move(button));
    }
    auto add = std::make_unique<Gtk::Button>();
    add->set_icon_name(SymbolIcon::iconName("plus"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(add->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   "New Space", -1);
    add->set_has_frame(false);
    add->set_tooltip_text("New Space");
    add->add_css_class("dim-label");
    add->set_action_name("win.newSpace");
    foot.append(*add);
    footItems.push_back(std::move(add));
}

// Keeps two texts as a record of what is shown: spaceFace for the button's face and
// spaceMenuListed for the menu's entries. Each part is rebuilt only when its text differs.
Gtk::Widget& TabsView::spaceMenuButton() {
    // One button for the view's life, changed in place: its menu stays open through rebuilds.
    if (!spaceButton) {
        spaceButton = std::make_unique<Gtk::MenuButton>();
        spaceButton->set_has_frame(false);
        spaceButton->add_css_class("space-menu");
        spaceMenu = Gio::Menu::create();
        spaceButton->set_menu_model(spaceMenu);
    }
    const auto& spaces = oblet::Spaces::shared();
    const auto current = spaces.get(browser.space());
    std::string face = current ? current->name + "\n" + current->symbol : "";
    // The test for a child covers the first call, when an empty face could equal the stored text
    // and the button would stay blank.
    if (face != spaceFace || !spaceButton->get_child()) {
        spaceFace = face;
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        if (current) {
            auto* image = Gtk::make_managed<Gtk::Image>();
            image->set_from_icon_name(symbolOrDot(current->symbol));
            content->append(*image);
        }
        content->append(*Gtk::make_managed<Gtk::Label>(current ? current->name : "Space"));
        spaceButton->set_child(*content);
    }
    std::string listed;
    for (const oblet::Space& space : spaces.all()) {
        listed += space.id + "\n" + space.name + "\n" + space.symbol + "\n";
    }
    // Leaving the model untouched keeps an open menu undisturbed. Switching Spaces alone ends
    // here, as the list has no mark for the current one; renaming a Space or changing its symbol
    // goes on to refill the menu.
    if (listed == spaceMenuListed) {
        return *spaceButton;
    }
    spaceMenuListed = listed;
    // The same model object is emptied and refilled, so the button needs no new menu.
    spaceMenu->remove_all();
    auto spacesSection = Gio::Menu::create();
    for (const oblet::Space& space : spaces.all()) {
        auto item = Gio::MenuItem::create(space.name, "");
        // A radio item: the window's "switchSpace" state is the current Space's id.
        item->set_action_and_target("win.switchSpace",
                                    Glib::Variant<Glib::ustring>::create(space.id));
        item->set_icon(Gio::ThemedIcon::create(symbolOrDot(space.symbol)));
        spacesSection->append_item(item);
    }
    spaceMenu->append_section(spacesSection);
    auto more = Gio::Menu::create();
    more->append("New Space…", "win.newSpace");
    spaceMenu->append_section(more);
    return *spaceButton;
}

// Shares the strip's width among the full rows and asks for a new layout; in the sidebar it only
// asks. With a 1280 window, 6 full rows, 2 pinned ones and the "+" button, others is 3 and each
// full row gets (1280 - 140 - 120) / 6 - 4 = 166.
void TabsView::relayout() {
    pendingRelayout.disconnect();
    if (!isVertical) {
        // Before the window has a width, 1280 stands in. laidOutFor records the width used, so the
        // first real allocation with another width brings a new layout.
        const int windowWidth = browser.get_width() > 0 ? browser.get_width() : 1280;
        laidOutFor = windowWidth;
        int full = 0, others = 0;
        // Two passes: the width depends on the final counts, so no row can be given one until all
        // items are counted.
        for (Gtk::Widget* item : rowsView.items()) {
            auto* row = dynamic_cast<TabRow*>(item);
            (row && !row->compact() ? full : others) += 1;
        }
        const double width = TabsLayout::stripRowWidth(windowWidth, full, others);
        for (Gtk::Widget* item : rowsView.items()) {
            if (auto* row = dynamic_cast<TabRow*>(item); row && !row->compact()) {
                row->preferredWidth = width;
            }
        }
    }
    rowsView.queue_resize();
}

void TabsView::size_allocate_vfunc(int width, int height, int baseline) {
    Gtk::Overlay::size_allocate_vfunc(width, height, baseline);
    // The comparison with laidOutFor also ends the cycle: relayout() queues a resize that leads
    // back here, and by then the widths match, so nothing more is scheduled.
    if (!isVertical && browser.get_width() > 0 && browser.get_width() != laidOutFor &&
        !pendingRelayout.connected()) {
        // Not while allocating: the new widths go into the next frame.
        pendingRelayout = Glib::signal_idle().connect(
            [this] {
                relayout();
                return false;
            },
            Glib::PRIORITY_HIGH_IDLE);
    }
}

// Refreshes one row without a rebuild. A tab that has no row in the shown list is passed over.
void TabsView::update(const Tab& tab) {
    if (TabRow* row = rowOf(tab)) {
        row->update();
    }
}

// Gives null for a tab without a row as well as for one whose row is not among the current items.
TabRow* TabsView::rowOf(const Tab& tab) {
    auto it = rows.find(tab.id);
    if (it == rows.end()) {
        return nullptr;
    }
    // Only a row of the items shown counts.
    const auto& shown = rowsView.items();
    return std::find(shown.begin(), shown.end(), it->second.get()) != shown.end() ? it->second.get()
                                                                                  : nullptr;
}

// Scrolls by the least amount that brings the row fully into view, and not at all when it already
// is.
void TabsView::reveal(const Tab& tab) {
    TabRow* row = rowOf(tab);
    if (!row || !row->is_visible()) {
        return;
    }
    // Measured against rowsView, so the values are positions in the scrolled content and can be
    // compared with the adjustment whatever the scroll offset is.
    graphene_rect_t bounds{};
    if (!gtk_widget_compute_bounds(GTK_WIDGET(row->gobj()), GTK_WIDGET(rowsView.gobj()), &bounds)) {
        return;
    }
    auto adjustment = isVertical ? scroller.get_vadjustment() : scroller.get_hadjustment();
    const double start = isVertical ? bounds.origin.y : bounds.origin.x;
    const double length = isVertical ? bounds.size.height : bounds.size.width;
    if (start < adjustment->get_value()) {
        adjustment->set_value(start);
    } else if (start + length > adjustment->get_value() + adjustment->get_page_size()) {
        // Lines up the row's far end with the visible end: a row at 320, 30 long, in a page of 300
        // gives 320 + 30 - 300 = 50.
        adjustment->set_value(start + length - adjustment->get_page_size());
    }
}

// Runs after rowsView arranges its items and writes one line of frames to the log, but only when
// the environment variable is set.
void TabsView::logArrangement() {
    if (!std::getenv("ZEZEZIR_DEBUG_TABS")) {
        return;
    }
    // This need not be rowsView itself: GTK puts a viewport between the scroller and a child that
    // can't scroll on its own.
    Gtk::Widget* clip = scroller.get_child();
    auto h = scroller.get_hadjustment();
    auto v = scroller.get_vadjustment();
    const auto& frames = rowsView.frames();
    std::string line =
        "tabs: view " + frameText(*this, browser) + " scroll " + frameText(scroller, *this) +
        " clip " + (clip ? frameText(*clip, scroller) : rectText(0, 0, 0, 0)) + " bounds " +
        rectText(h->get_value(), v->get_value(), h->get_page_size(), v->get_page_size()) +
        " rows " + (clip ? frameText(rowsView, *clip) : rectText(0, 0, 0, 0)) + " first " +
        (frames.empty() ? rectText(0, 0, 0, 0)
                        : rectText(frames[0].x, frames[0].y, frames[0].width, frames[0].height)) +
        // GTK's coordinates grow downwards, as a flipped view's do.
        " flipped true";
    oblet::log(line);
}

// Turns a drop into a tab object. A drag from another program has no GdkDrag in this process and
// so ends as null, like an id that matches no visible tab.
std::shared_ptr<Tab> TabsView::draggedTab(GdkDrop* drop) const {
    const auto id = TabRow::draggedTab(gdk_drop_get_drag(drop));
    if (!id) {
        return nullptr;
    }
    // Only a tab this view shows: another window's or another Space's tab is refused.
    for (const auto& tab : browser.visibleTabs()) {
        if (tab->id == *id) {
            return tab;
        }
    }
    return nullptr;
}

// The tab rows' frames in this view's coordinates, the same ones the drop handlers get, so
// scrolling is already accounted for. Labels, separators and buttons are left out, which makes an
// index into the result count tabs alone.
std::vector<TabsLayout::Rect> TabsView::rowFrames() const {
    std::vector<TabsLayout::Rect> frames;
    for (Gtk::Widget* item : rowsView.items()) {
        if (!dynamic_cast<TabRow*>(item)) {
            continue;
        }
        graphene_rect_t bounds{};
        if (gtk_widget_compute_bounds(item->gobj(), GTK_WIDGET(gobj()), &bounds)) {
            frames.push_back(
                {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height});
        }
    }
    return frames;
}

// Answers both drag-enter and drag-motion, so the line follows the pointer. Returning 0 tells GTK
// that nothing can be dropped here.
int TabsView::hover(GdkDrop* drop, double x, double y) {
    if (!draggedTab(drop)) {
        hideDropLine();
        return 0;
    }
    const auto frames = rowFrames();
    const int index = TabsLayout::insertionIndex(frames, x, y, isVertical);
    if (auto line = TabsLayout::dropLine(frames, index, isVertical)) {
        // Margins can't be negative, but a row scrolled partly out of view can start left of or
        // above the view; the line then stays at the edge.
        dropLine.set_margin_start(std::max(0, int(line->x)));
        dropLine.set_margin_top(std::max(0, int(line->y)));
        dropLine.set_size_request(int(line->width), int(line->height));
        dropLine.set_visible(true);
    } else {
        hideDropLine();
    }
    return GDK_ACTION_MOVE;
}

void TabsView::hideDropLine() {
    dropLine.set_visible(false);
}

// Reads the line back from the widget's margins and size request, so the values are the whole
// numbers that hover() set and not the exact frame it computed.
std::optional<TabsLayout::Rect> TabsView::dropLineFrame() const {
    if (!dropLine.get_visible()) {
        return std::nullopt;
    }
    int width = 0, height = 0;
    dropLine.get_size_request(width, height);
    return TabsLayout::Rect{double(dropLine.get_margin_start()), double(dropLine.get_margin_top()),
                            double(width), double(height)};
}

// Resolves the tab and the place anew from the drop's own point and does not rely on the last
// hover(). Each path must finish the drop exactly once.
bool TabsView::dropAt(GdkDrop* drop, double x, double y) {
    hideDropLine();
    const auto tab = draggedTab(drop);
    if (!tab) {
        // Action 0 reports to the source that nothing was moved.
        gdk_drop_finish(drop, GdkDragAction(0));
        return false;
    }
    // The dragged tab's own row is still in its old place and is counted in this index.
    const int index = TabsLayout::insertionIndex(rowFrames(), x, y, isVertical);
    // Three outcomes: empty in the strip or when the button can't be measured, true above the
    // button's middle, false from there down. With the button at y 100 and 30 high the middle is
    // 115, so a drop at 110 gives true and one at 120 false.
    std::optional<bool> pinZone;
    graphene_rect_t button{};
    if (isVertical && newTab &&
        gtk_widget_compute_bounds(newTab->gobj(), GTK_WIDGET(gobj()), &button)) {
        pinZone = TabsLayout::inPinZone(
            y, {button.origin.x, button.origin.y, button.size.width, button.size.height});
    }
    // Finished first, so the drag has its answer before browser.drop() changes anything. The local
    // tab pointer keeps the tab alive through that call.
    gdk_drop_finish(drop, GDK_ACTION_MOVE);
    browser.drop(tab, index, pinZone);
    return true;
}

} // namespace zezezir
