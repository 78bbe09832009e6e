/*
 * Splits UTF-8 text into grapheme clusters in one forward pass. kindOf gives a code point its
 * break class, and starts compares that class with the one before it: the first rule that matches
 * decides, and a pair that matches none begins a new cluster. Emoji joined by ZWJ and flag pairs
 * depend on more than the neighbouring code point, so starts also carries a little state from one
 * step to the next.
 */
#include "ObletCore/download/Graphemes.h"

#include <glib.h>

namespace oblet::Graphemes {

namespace {

enum class Kind { other, cr, lf, control, extend, zwj, spacingMark, regional, l, v, t, lv, lvt };

bool isPictographic(gunichar c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0x2194 && c <= 0x21AA) || c == 0xA9 || c == 0xAE || c == 0x203C || c == 0x2049 ||
           c == 0x2122 || c == 0x2139 || c == 0x3030 || c == 0x303D;
}

Kind kindOf(gunichar c) {
    if (c == '\r') {
        return Kind::cr;
    }
    if (c == '\n') {
        return Kind::lf;
    }
    if (c == 0x200D) {
        return Kind::zwj;
    }
    if (c >= 0x1F1E6 && c <= 0x1F1FF) {
        return Kind::regional;
    }
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) {
        return Kind::l;
    }
    if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) {
        return Kind::v;
    }
    if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) {
        return Kind::t;
    }
    if (c >= 0xAC00 && c <= 0xD7A3) {
        // Precomposed syllables come in blocks of 28, the first of each without a final consonant:
        // U+AC00 is lv, U+AC01 to U+AC1B are lvt.
        return (c - 0xAC00) % 28 == 0 ? Kind::lv : Kind::lvt;
    }
    // These join the character before them, but their general category is not a mark, so they must
    // be caught before the switch.
    if (c == 0x200C || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0xFF9E || c == 0xFF9F ||
        (c >= 0xE0020 && c <= 0xE007F)) {
        return Kind::extend;
    }
    switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
        return Kind::extend;
    case G_UNICODE_SPACING_MARK:
        return Kind::spacingMark;
    case G_UNICODE_CONTROL:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
        return Kind::control;
    case G_UNICODE_FORMAT:
        return c == 0x200B || c == 0xFEFF ? Kind::control : Kind::other;
    default:
        return Kind::other;
    }
}

} // namespace

std::vector<size_t> starts(std::string_view text) {
    std::vector<size_t> out;
    Kind prev = Kind::control;
    bool first = true;
    bool pictographicRun = false; // inside ExtPict Extend* (ZWJ)?
    bool afterPictZwj = false;
    int regionalRun = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // Malformed or cut-off bytes count as U+FFFD, so they still get an offset.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            c = 0xFFFD;
        }
        Kind k = kindOf(c);
        bool pict = isPictographic(c);
        bool join = false;
        if (!first) {
            // The order of the rules matters: CR LF must join before the next rule splits around
            // controls, and that one must come before the extend rule so that a mark after a line
            // break starts its own cluster.
            if (prev == Kind::cr && k == Kind::lf) {
                join = true;
            } else if (prev == Kind::cr || prev == Kind::lf || prev == Kind::control ||
                       k == Kind::cr || k == Kind::lf || k == Kind::control) {
                join = false;
            } else if (prev == Kind::l &&
                       (k == Kind::l || k == Kind::v || k == Kind::lv || k == Kind::lvt)) {
                join = true;
            } else if ((prev == Kind::lv || prev == Kind::v) && (k == Kind::v || k == Kind::t)) {
                join = true;
            } else if ((prev == Kind::lvt || prev == Kind::t) && k == Kind::t) {
                join = true;
            } else if (k == Kind::extend || k == Kind::zwj || k == Kind::spacingMark) {
                join = true;
            } else if (prev == Kind::zwj && afterPictZwj && pict) {
                // For man, ZWJ, woman (4 + 3 + 4 bytes) only offset 0 is reported.
                join = true;
            } else if (prev == Kind::regional && k == Kind::regional && regionalRun % 2 == 1) {
                // Flags pair up from the start of the run: of four indicators the second and
                // fourth join, as the run before them is 1 and 3, while the third starts a new
                // flag.
                join = true;
            }
        }
        if (!join) {
            out.push_back(static_cast<size_t>(p - begin));
        }
        // Must be set before pictographicRun is updated below, because the ZWJ itself ends the
        // run.
        afterPictZwj = k == Kind::zwj && pictographicRun;
        if (pict) {
            pictographicRun = true;
        } else if (k != Kind::extend) {
            pictographicRun = false;
        }
        regionalRun = k == Kind::regional ? regionalRun + 1 : 0;
        prev = k;
        first = false;
    }
    return out;
}

} // namespace oblet::Graphemes
