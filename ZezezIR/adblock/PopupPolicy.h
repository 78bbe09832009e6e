#pragma once

#include "ZezezIR/adblock/NavigationRequest.h"
#include "ZezezIR/tabs/Tab.h"

namespace zezezir {

// Whether a page may open a new window. The window asks allows() in its new-window
// handler and shows its pop-up-blocked notice when the answer is false.
class PopupPolicy final {
public:
    using Clock = Tab::Clock;

    // True when pop-ups are not blocked, the opener's site may open them, the user clicked
    // a link to this very address, or a blank or same-site window follows a click within
    // 1.5 s; false for a pop-up to another site without such a click.
    static bool allows(const NavigationRequest& request, const Tab& opener, bool isPrivate,
                       Clock::time_point now = Clock::now());
};

} // namespace zezezir
