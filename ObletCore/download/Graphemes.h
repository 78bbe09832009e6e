#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace oblet::Graphemes {

// Byte offsets where the user-perceived characters of valid UTF-8 text begin,
// following the extended grapheme cluster rules of Unicode UAX #29 (combining
// marks, ZWJ emoji sequences, emoji modifiers, flag pairs, Hangul syllables,
// CR LF); Prepend characters are not joined.
std::vector<size_t> starts(std::string_view utf8);

inline size_t count(std::string_view utf8) {
    return starts(utf8).size();
}

} // namespace oblet::Graphemes
