/*
 * Makes upper-case UUID texts from GLib's random ones and checks whether a text has the UUID form.
 */
#include "ObletCore/library/SpaceID.h"

#include <glib.h>

#include <cctype>

namespace oblet::SpaceID {

std::string make() {
    gchar* random = g_uuid_string_random();
    std::string out(random);
    g_free(random);
    for (auto& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Only the shape counts: the version digit is not looked at, so 32 zeros with hyphens in the right
// places pass.
bool isUUID(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace oblet::SpaceID
