#pragma once

#include <string>
#include <string_view>

namespace oblet::PageKey {

// The text before the first "#", less one trailing "/". Nothing else is normalised:
// case, scheme, "www.", query and escapes stay.
std::string_view of(std::string_view url);

// Whether two URL texts name the same page; false whenever `a` is empty.
bool same(std::string_view a, std::string_view b);

} // namespace oblet::PageKey
