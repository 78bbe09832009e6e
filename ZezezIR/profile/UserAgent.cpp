#include "ZezezIR/profile/UserAgent.h"

#include <sys/utsname.h>

namespace zezezir::UserAgent {

std::string forMachine(std::string_view machine) {
    // WebKit's own shape on Linux; sites read the engine and the version pair from it.
    return "Mozilla/5.0 (X11; Linux " + std::string(machine) +
           ") AppleWebKit/605.1.15 (KHTML, like Gecko) " + kVersionPair;
}

const std::string& text() {
    static const std::string agent = [] {
        utsname name{};
        return forMachine(uname(&name) == 0 && name.machine[0] ? name.machine : "x86_64");
    }();
    return agent;
}

} // namespace zezezir::UserAgent
