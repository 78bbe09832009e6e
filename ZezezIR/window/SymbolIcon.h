#pragma once

#include <string_view>
#include <vector>

namespace zezezir::SymbolIcon {

// The icon-theme name that stands for a symbol name ("chevron.left", "star.fill", ...);
// symbol names stay the app's data, this is the only place that knows the theme's names.
// An unknown symbol gives "image-missing".
const char* iconName(std::string_view symbol);

// The same for the rows of the command bar and the address suggestions, whose symbols
// include those; an unknown symbol shows as "circle".
const char* rowIconName(std::string_view symbol);

// Every icon-theme name the two tables map a symbol to, for checking them against the theme.
std::vector<const char*> mappedIconNames();

} // namespace zezezir::SymbolIcon
