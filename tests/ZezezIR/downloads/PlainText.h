#pragma once

#include <string>

namespace zezezir::test {

// Byte counts come with a no-break space between number and unit, as GLib writes them;
// the text with plain spaces instead, for comparing with a literal.
inline std::string plain(std::string text) {
    for (size_t at; (at = text.find("\u00A0")) != std::string::npos;) {
        text.replace(at, 2, " ");
    }
    return text;
}

} // namespace zezezir::test
