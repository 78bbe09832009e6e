/*
 * Draws one tab as a row of widgets and turns pointer input on it into calls on the browser
 * window. Hover changes go through update(), which gathers the tab's state into Facts, has
 * TabRowLook::of() decide the look, and writes to the widgets what differs from the look shown
 * before. The spinner and the speaker button are made and freed along the way. carry() makes a
 * widget a drag source and records its running drag in a process-wide map, which draggedTab()
 * reads for the drop side.
 */
#include "ZezezIR/tabs/TabRow.h"

#include "ZezezIR/tabs/TabIcon.h"
#include "ZezezIR/tabs/TabMenu.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SymbolButton.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <string>

namespace zezezir {

namespace {

// Drags this process started, with the tab each carries; a drop reads the id from here
// since the drag's own bytes arrive only after the drop.
std::map<GdkDrag*, std::uint64_t>& activeDrags() {
    // An entry lives from drag-begin to drag-end. The key is the bare pointer and holds no
    // reference, so the entry must go when the drag ends, or a later drag at the same address
    // could find an old id.
    static std::map<GdkDrag*, std::uint64_t> drags;
    return drags;
}

// Gives null for None, which has no class of its own; callers test for that before they add or
// remove one.
const char* backgroundClass(TabRowLook::Background background) {
    switch (background) {
    case TabRowLook::Background::Selected:
        return "tab-selected";
    case TabRowLook::Background::Split:
        return "tab-in-split";
    case TabRowLook::Background::Hover:
        return "tab-hover";
    case TabRowLook::Background::Strip:
        return "tab-strip-idle";
    case TabRowLook::Background::None:
        break;
    }
    return nullptr;
}

} // namespace

TabRow::TabRow(std::shared_ptr<Tab> tab, BrowserWindow& browser, bool vertical, bool inSplit,
               bool compact)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), shown(std::move(tab)), browser(browser),
      isVertical(vertical), isCompact(compact), inSplit(inSplit) {
    add_css_class("tab-row");
    set_name("tab-row");
    // A starting width: the strip's relayout() overwrites it for full rows and leaves a compact
    // row at 40.
    preferredWidth = compact ? 40 : 160;
    icon.set_pixel_size(16);
    icon.set_size_request(16, 16);
    icon.set_valign(Gtk::Align::CENTER);
    // In a compact row the 16-pixel icon has 12 on its left, which leaves 12 of the 40 on its
    // right, so it sits in the middle.
    icon.set_margin_start(compact ? 12 : 8);
    append(icon);
    title.set_ellipsize(Pango::EllipsizeMode::END);
    title.set_xalign(0);
    title.set_hexpand(true);
    title.set_margin_start(7);
    title.set_margin_end(4);
    title.add_css_class("tab-title");
    append(title);
    SymbolButton::set(close, "xmark", "Close tab");
    close.set_has_frame(false);
    close.set_valign(Gtk::Align::CENTER);
    close.set_margin_end(6);
    close.add_css_class("tab-button");
    // this->browser is the member; plain browser would name the constructor's parameter, which the
    // lambda does not capture.
    close.signal_clicked().connect([this] { this->browser.closeTab(shown, false); });
    append(close);

    auto* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter",
                     G_CALLBACK(+[](GtkEventControllerMotion*, double, double, gpointer self) {
                         static_cast<TabRow*>(self)->setHover(true);
                     }),
                     this);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion*, gpointer self) {
                         static_cast<TabRow*>(self)->setHover(false);
                     }),
                     this);
    // The widget takes over the reference, so nothing here releases the controller.
    gtk_widget_add_controller(GTK_WIDGET(gobj()), motion);

    // Every button: a press of the first selects, of the right one opens the tab menu, a
    // release of the middle one closes.
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    g_signal_connect(
        click, "pressed",
        G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer self) {
            auto* row = static_cast<TabRow*>(self);
            const unsigned button =
                gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
            if (button == GDK_BUTTON_PRIMARY) {
                row->browser.selectTab(row->shown);
            } else if (button == GDK_BUTTON_SECONDARY) {
                // On the view, which outlives the row: a rebuild may free the row (its tab
                // closed by upkeep) while the menu is open.
                TabsView& view = row->browser.tabsView();
                // The row's own coordinates stay as the fallback if the translation fails.
                double viewX = x;
                double viewY = y;
                row->translate_coordinates(view, x, y, viewX, viewY);
                TabMenu::open(row->shown, row->browser, view, viewX, viewY);
            }
        }),
        this);
    g_signal_connect(click, "released",
                     G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer self) {
                         auto* row = static_cast<TabRow*>(self);
                         if (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)) ==
                             GDK_BUTTON_MIDDLE) {
                             // The window may drop this row while closing: hold the tab.
                             std::shared_ptr<Tab> tab = row->shown;
                             row->browser.closeTab(tab, false);
                         }
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(gobj()), GTK_EVENT_CONTROLLER(click));

    carry(GTK_WIDGET(gobj()), [this] { return shown; });
    // With shownLook still empty, this first call writes every part of the look to the widgets.
    update();
}

TabRow::~TabRow() = default;

void TabRow::carry(GtkWidget* widget, std::function<std::shared_ptr<Tab>()> tab) {
    using Source = std::function<std::shared_ptr<Tab>()>;
    GtkDragSource* drag = gtk_drag_source_new();
    gtk_drag_source_set_actions(drag, GDK_ACTION_MOVE);
    auto* source = new Source(std::move(tab));
    // The callable lives on the heap and belongs to the drag source object, which deletes it at
    // its own end. The callbacks below share the bare pointer and must not free it.
    g_object_set_data_full(G_OBJECT(drag), "zezezir-tab", source,
                           [](gpointer data) { delete static_cast<Source*>(data); });
    g_signal_connect(
        drag, "prepare",
        G_CALLBACK(+[](GtkDragSource*, double, double, gpointer data) -> GdkContentProvider* {
            const std::shared_ptr<Tab> tab = (*static_cast<Source*>(data))();
            if (!tab) {
                return nullptr;
            }
            const std::string id = std::to_string(tab->id);
            GBytes* bytes = g_bytes_new(id.data(), id.size());
            GdkContentProvider* content = gdk_content_provider_new_for_bytes(kDragType, bytes);
            // The provider keeps its own reference to the bytes, so the local one is dropped; the
            // provider itself passes to GTK with the return.
            g_bytes_unref(bytes);
            return content;
        }),
        source);
    g_signal_connect(
        drag, "drag-begin", G_CALLBACK(+[](GtkDragSource* drag, GdkDrag* carried, gpointer data) {
            // The tab is asked for again because prepare gets no GdkDrag that could serve as the
            // key.
            if (const std::shared_ptr<Tab> tab = (*static_cast<Source*>(data))()) {
                activeDrags()[carried] = tab->id;
            }
            GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(drag));
            // The paintable draws the widget itself as the drag's icon. The source takes its own
            // reference, so this one is released.
            GdkPaintable* look = gtk_widget_paintable_new(widget);
            gtk_drag_source_set_icon(drag, look, 0, 0);
            g_object_unref(look);
        }),
        source);
    g_signal_connect(drag, "drag-end",
                     G_CALLBACK(+[](GtkDragSource*, GdkDrag* carried, gboolean, gpointer) {
                         activeDrags().erase(carried);
                     }),
                     nullptr);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(drag));
}

std::optional<std::uint64_t> TabRow::draggedTab(GdkDrag* drag) {
    // A drag from another process has no GdkDrag here: null goes straight to the end iterator and
    // comes out as no tab.
    auto it = drag ? activeDrags().find(drag) : activeDrags().end();
    if (it == activeDrags().end()) {
        return std::nullopt;
    }
    return it->second;
}

// Stores the flag only; the background follows at the next update(), which rowFor() calls right
// after.
void TabRow::setInSplit(bool on) {
    inSplit = on;
}

void TabRow::setHover(bool on) {
    hover = on;
    update();
}

void TabRow::update() {
    const Tab& tab = *shown;
    TabRowLook::Facts facts;
    // Compared by address: the selected tab must be the very object this row shows.
    facts.selected = browser.current().get() == &tab;
    facts.inSplit = inSplit;
    facts.hover = hover;
    facts.vertical = isVertical;
    facts.compact = isCompact;
    facts.asleep = tab.asleep;
    facts.pinned = tab.pinned;
    // A tab may have no web view, so web is tested before its loading state is read.
    const auto web = tab.webIfLoaded();
    facts.loading = !tab.asleep && web && webkit_web_view_is_loading(web->view());
    facts.playing = !tab.playingFrames.empty();
    facts.label = tab.label();
    facts.address = tab.url();
    current = TabRowLook::of(facts);

    // Only what changed reaches the widgets: a rebuild updates every row.
    if (shownLabel != facts.label || !shownLook) {
        title.set_text(facts.label);
        shownLabel = facts.label;
    }
    GRef<GdkPaintable> image = TabIcon::forTab(tab);
    // Paintables are compared by pointer, so the image is set again just when TabIcon gives a
    // different object.
    if (gtk_image_get_paintable(icon.gobj()) != image.get()) {
        gtk_image_set_from_paintable(icon.gobj(), image.get());
    }
    // On the first pass a default look stands in for the earlier one, and first forces every
    // write: a field equal to its default would otherwise never reach its widget.
    const TabRowLook before = shownLook.value_or(TabRowLook{});
    const bool first = !shownLook;
    shownLook = current;
    if (first || before.showTitle != current.showTitle) {
        title.set_visible(current.showTitle);
    }
    if (first || before.tooltip != current.tooltip) {
        set_tooltip_text(current.tooltip);
    }
    setLoading(current.showSpinner);
    setPlaying(current.showSpeaker);
    if (first || before.closeTooltip != current.closeTooltip) {
        close.set_tooltip_text(current.closeTooltip);
    }
    if (first || before.showClose != current.showClose) {
        // Hidden but still in place, so the title doesn't jump when the pointer enters.
        close.set_visible(!isCompact);
        // A button at opacity 0 would still take clicks, so it stops being a target too, and a
        // press there falls to the row, which selects the tab.
        close.set_opacity(current.showClose ? 1 : 0);
        close.set_can_target(current.showClose);
    }
    if (first || before.opacity != current.opacity) {
        set_opacity(current.opacity);
    }
    if (first || before.background != current.background) {
        // The old class goes before the new one comes: a strip row that becomes selected loses
        // tab-strip-idle and gains tab-selected.
        if (const char* name = first ? nullptr : backgroundClass(before.background)) {
            remove_css_class(name);
        }
        if (const char* name = backgroundClass(current.background)) {
            add_css_class(name);
        }
    }
}

void TabRow::setLoading(bool on) {
    if (on && !spinner) {
        spinner = std::make_unique<Gtk::Spinner>();
        spinner->set_size_request(16, 16);
        spinner->set_valign(Gtk::Align::CENTER);
        // Copies the icon's left margin, 8 or 12, so the swap does not shift the row's content.
        spinner->set_margin_start(icon.get_margin_start());
        spinner->start();
        spinner->insert_after(*this, icon);
    } else if (!on && spinner) {
        spinner->stop();
        remove(*spinner);
        spinner.reset();
    }
    // The spinner takes the icon's place.
    icon.set_visible(!spinner);
}

// Acts only on a change: while sound already matches the wanted state, a call does nothing.
void TabRow::setPlaying(bool on) {
    if (on && !sound) {
        sound = std::make_unique<Gtk::Button>();
        SymbolButton::set(*sound, "speaker.wave.2.fill", "Playing");
        sound->set_has_frame(false);
        sound->set_tooltip_text("Pause");
        sound->set_valign(Gtk::Align::CENTER);
        sound->set_margin_end(4);
        sound->add_css_class("tab-button");
        sound->signal_clicked().connect([this] { pause(); });
        sound->insert_after(*this, title);
    } else if (!on && sound) {
        remove(*sound);
        sound.reset();
    }
}

// Leaves the button as it is; update() takes it away once playingFrames is empty.
void TabRow::pause() {
    browser.pauseMedia(shown);
}

} // namespace zezezir
