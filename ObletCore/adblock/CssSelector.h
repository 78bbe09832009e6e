#pragma once

#include <string_view>

namespace oblet::CssSelector {

// True when `selector` is a selector list that the page engine's CSS parser accepts
// (CSS Selectors Level 4 over CSS Syntax Level 3 tokens, limited to the pseudo-classes
// and pseudo-elements the engine knows). Conservative: anything unknown is refused,
// because the engine drops a whole display-none rule for one selector it can't parse.
bool isValid(std::string_view selector);

} // namespace oblet::CssSelector
