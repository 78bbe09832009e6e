/*
 * Builds the widgets of one result line, an icon and two texts side by side, each text cut with an
 * ellipsis when space runs short.
 */
#include "ZezezIR/commandbar/ResultRow.h"

#include "ZezezIR/window/SymbolIcon.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace zezezir::ResultRow {

Gtk::Box* make(const std::string& symbol, const std::string& title, const std::string& detail,
               int height) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    // The height is a minimum, and -1 sets none for the width.
    row->set_size_request(-1, height);
    row->set_margin_start(10);
    row->set_margin_end(10);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(SymbolIcon::rowIconName(symbol));
    icon->set_size_request(18, -1);
    icon->add_css_class("dim-label");
    auto* titleLabel = Gtk::make_managed<Gtk::Label>(title);
    titleLabel->set_ellipsize(Pango::EllipsizeMode::END);
    titleLabel->set_xalign(0);
    auto* detailLabel = Gtk::make_managed<Gtk::Label>(detail);
    detailLabel->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    detailLabel->set_xalign(0);
    detailLabel->add_css_class("dim-label");
    // The detail takes the spare width, so the title stays next to the icon at its natural size.
    detailLabel->set_hexpand(true);
    row->append(*icon);
    row->append(*titleLabel);
    row->append(*detailLabel);
    return row;
}

} // namespace zezezir::ResultRow
