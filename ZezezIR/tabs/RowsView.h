#pragma once

#include "ZezezIR/tabs/TabsLayout.h"

#include <gtkmm/widget.h>

#include <functional>
#include <vector>

namespace zezezir {

// The container of the tab strip's or sidebar's items, placed by frame arithmetic
// (TabsLayout::arrange) whenever it is allocated: rows at their preferred width, separators
// and other widgets at their natural size.
class RowsView final : public Gtk::Widget {
public:
    RowsView();
    ~RowsView() override;

    void setVertical(bool on);
    bool vertical() const { return isVertical; }
    // Takes the new items (not owned), unparenting the old ones that are not among them.
    void set(std::vector<Gtk::Widget*> items);
    const std::vector<Gtk::Widget*>& items() const { return shown; }
    // Frames of the last arrangement, one per item, in this view's coordinates.
    const std::vector<TabsLayout::Rect>& frames() const { return placed; }
    // Called after each arrangement (the debug log).
    std::function<void()> onArrange;

private:
    std::vector<TabsLayout::Item> measured() const;
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

    bool isVertical = false;
    std::vector<Gtk::Widget*> shown;
    std::vector<TabsLayout::Rect> placed;
};

} // namespace zezezir
