#pragma once

#include <gtkmm/box.h>

#include <string>

namespace zezezir::ResultRow {

// A row of icon, title and detail (detail dimmed and shortened first); managed, for a list.
Gtk::Box* make(const std::string& symbol, const std::string& title, const std::string& detail,
               int height);

} // namespace zezezir::ResultRow
