#pragma once

#include "ObletCore/adblock/RuleConverter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace oblet::test {

// Real filter lists as Debian ships them in the assets of the webext-ublock-origin-firefox
// package (installed by scripts/setup.sh test).
struct RealList {
    std::string name;
    std::filesystem::path file;
    RuleConverter::Format format;
};

inline std::vector<RealList> realLists() {
    const std::filesystem::path root =
        "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/"
        "uBlock0@raymondhill.net/assets/thirdparties";
    return {
        {"EasyList", root / "easylist/easylist.txt", RuleConverter::Format::abp},
        {"EasyPrivacy", root / "easylist/easyprivacy.txt", RuleConverter::Format::abp},
        {"URLhaus", root / "urlhaus-filter/urlhaus-filter-online.txt", RuleConverter::Format::abp},
    };
}

} // namespace oblet::test
