/*
 * Lays out borrowed widgets by passing their measured sizes to TabsLayout::arrange and giving each
 * the frame that comes back. The same measuring step feeds the size request and the allocation, so
 * the length a scroller is told and the places the items get follow one arithmetic. New items or a
 * new direction only queue a resize; GTK then measures and allocates, and the stored frames are
 * replaced in that last step, so until then they describe the earlier arrangement.
 */
#include "ZezezIR/tabs/RowsView.h"

#include "ZezezIR/tabs/TabRow.h"

#include <gtkmm/separator.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace zezezir {

RowsView::RowsView() : Glib::ObjectBase("ZezezirRowsView") {
    set_overflow(Gtk::Overflow::HIDDEN);
}

RowsView::~RowsView() {
    // These children were parented by hand, so they are unparented by hand; the pointers are not
    // owned and must still be valid here.
    for (Gtk::Widget* item : shown) {
        item->unparent();
    }
}

void RowsView::setVertical(bool on) {
    isVertical = on;
    queue_resize();
}

void RowsView::set(std::vector<Gtk::Widget*> items) {
    // A widget in both lists keeps its parent and so its state. One that left is still touched
    // here, so it may be deleted only after this call.
    for (Gtk::Widget* old : shown) {
        if (std::find(items.begin(), items.end(), old) == items.end()) {
            old->unparent();
        }
    }
    // Children in item order, so focus and painting follow the rows.
    Gtk::Widget* previous = nullptr;
    for (Gtk::Widget* item : items) {
        // With no previous sibling the item becomes the first child; an item already here is moved
        // into place.
        gtk_widget_insert_after(item->gobj(), GTK_WIDGET(gobj()),
                                previous ? previous->gobj() : nullptr);
        previous = item;
    }
    shown = std::move(items);
    queue_resize();
}

std::vector<TabsLayout::Item> RowsView::measured() const {
    std::vector<TabsLayout::Item> items;
    for (Gtk::Widget* widget : shown) {
        if (auto* row = dynamic_cast<TabRow*>(widget)) {
            items.push_back({TabsLayout::Kind::Row,
                             {row->preferredWidth, row->vertical() ? TabsLayout::kRowHeightSidebar
                                                                   : TabsLayout::kRowHeightStrip}});
        } else if (dynamic_cast<Gtk::Separator*>(widget)) {
            items.push_back({TabsLayout::Kind::Separator, {}});
        } else {
            int minimum = 0, width = 0, height = 0, ignored = 0;
            widget->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, width, ignored, ignored);
            // The height is asked for the natural width just found, so text that wraps gets a
            // height that fits it.
            widget->measure(Gtk::Orientation::VERTICAL, width, minimum, height, ignored, ignored);
            items.push_back({TabsLayout::Kind::Other, {double(width), double(height)}});
        }
    }
    return items;
}

Gtk::SizeRequestMode RowsView::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void RowsView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    const auto arranged = TabsLayout::arrange(measured(), {0, 0}, isVertical);
    // True for the height of a sidebar and for the width of a strip, the two directions that
    // scroll.
    const bool along = (orientation == Gtk::Orientation::VERTICAL) == isVertical;
    if (along) {
        // The scrolled direction: all of it, so the scroller scrolls.
        const double extent = isVertical ? arranged.extent.height : arranged.extent.width;
        // Rounded up, so an extent of 100.2 asks for 101 and the last item is not cut.
        minimum = natural = int(std::ceil(extent));
        return;
    }
    // Across, the sidebar takes the width it is given; the strip is as high as its rows.
    double across = 0;
    if (!isVertical) {
        for (const auto& frame : arranged.frames) {
            across = std::max(across, frame.height);
        }
        const auto in = TabsLayout::insets(false);
        across += in.top + in.bottom;
    }
    minimum = 0;
    natural = int(std::ceil(across));
}

void RowsView::size_allocate_vfunc(int width, int height, int) {
    const auto arranged =
        TabsLayout::arrange(measured(), {double(width), double(height)}, isVertical);
    // Stored before onArrange runs, so its reader sees the new frames; frame i belongs to item i.
    placed = arranged.frames;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& frame = placed[i];
        Gtk::Widget* item = shown[i];
        // A widget never gets less than its minimum.
        int minimumWidth = 0, minimumHeight = 0, ignored = 0;
        item->measure(Gtk::Orientation::HORIZONTAL, -1, minimumWidth, ignored, ignored, ignored);
        item->measure(Gtk::Orientation::VERTICAL, -1, minimumHeight, ignored, ignored, ignored);
        // An item held at its minimum may reach past its frame: 40.4 wide with a minimum of 44
        // gets 44, and the next item's position does not shift.
        Gtk::Allocation allocation(int(std::lround(frame.x)), int(std::lround(frame.y)),
                                   std::max(minimumWidth, int(std::lround(frame.width))),
                                   std::max(minimumHeight, int(std::lround(frame.height))));
        item->size_allocate(allocation, -1);
    }
    if (onArrange) {
        onArrange();
    }
}

} // namespace zezezir
