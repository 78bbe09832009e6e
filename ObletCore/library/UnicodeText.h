#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace oblet::UnicodeText {

// Full Unicode lowercase mapping, the same for every locale (İ becomes i̇ even for a
// Turkish user). Ill-formed UTF-8 is not an error.
std::string lower(std::string_view utf8);

// User-perceived characters (extended grapheme clusters, UAX #29).
std::size_t graphemeCount(std::string_view utf8);

// Without leading and trailing Unicode space separators (Zs) and tabs; line breaks stay.
std::string_view trimSpacesAndTabs(std::string_view utf8);

// Without leading and trailing white space and line breaks.
std::string_view trimWhitespace(std::string_view utf8);

} // namespace oblet::UnicodeText
