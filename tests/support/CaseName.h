#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace oblet::test {

// A parameterized case's words ("a list refreshed to more rules") as the test name ctest
// lists ("AListRefreshedToMoreRules"): letters and digits only, each word capitalized.
inline std::string caseName(std::string_view words) {
    std::string name;
    bool upper = true;
    for (char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

} // namespace oblet::test
