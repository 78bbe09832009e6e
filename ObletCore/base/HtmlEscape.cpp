/*
 * Copies text one byte at a time, replacing those listed in specials with entities; multi-byte
 * UTF-8 passes through unchanged under the default set.
 */
#include "ObletCore/base/HtmlEscape.h"

namespace oblet {

namespace {

std::string_view entity(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return {};
    }
}

} // namespace

void appendHtmlEscaped(std::string& out, std::string_view text, std::string_view specials) {
    for (char c : text) {
        if (specials.find(c) != std::string_view::npos) {
            // A character entity() has no case for adds nothing here and so vanishes, so specials
            // must stay within kHtmlSpecials.
            out += entity(c);
        } else {
            out.push_back(c);
        }
    }
}

std::string htmlEscaped(std::string_view text, std::string_view specials) {
    std::string out;
    out.reserve(text.size());
    appendHtmlEscaped(out, text, specials);
    return out;
}

} // namespace oblet
