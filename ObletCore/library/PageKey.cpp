/*
 * Compares page addresses as plain text: "a.b/x/#top" and "a.b/x" share the key "a.b/x", while
 * "a.b/x//" keeps one slash.
 */
#include "ObletCore/library/PageKey.h"

namespace oblet::PageKey {

std::string_view of(std::string_view url) {
    std::string_view key = url.substr(0, url.find('#'));
    if (!key.empty() && key.back() == '/') {
        key.remove_suffix(1);
    }
    return key;
}

bool same(std::string_view a, std::string_view b) {
    return !a.empty() && of(a) == of(b);
}

} // namespace oblet::PageKey
