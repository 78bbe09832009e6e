#pragma once

#include "ZezezIR/adblock/NavigationRequest.h"
#include "ZezezIR/tabs/Tab.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Window;
}

namespace zezezir {

// Keeps a page from sending the user to another site unless the user caused it. The
// window asks judge() for each navigation of a tab: it lets `Allow` go on, drops `Block`
// silently, and for `Ask` cancels the navigation and calls ask(), which shows the
// leave-site sheet. Main thread only.
class RedirectGuard final {
public:
    enum class Verdict { Allow, Ask, Block };
    // The leave-site sheet's buttons.
    enum class Answer { Open, Stay, AlwaysAllow };

    using Clock = Tab::Clock;
    // After a navigation the user did not cause, server redirects are judged this long.
    static constexpr std::chrono::seconds kGuardWindow{15};
    // A click reported this recently counts as the user's.
    static constexpr std::chrono::milliseconds kClickWindow{1500};

    // `source` is the address of the page being left (the view's current one); `isRedirect`
    // is true for a server redirect of a navigation already under way. Opens or closes the
    // tab's guard window as a side effect.
    static Verdict judge(const NavigationRequest& request, const std::optional<std::string>& source,
                         Tab& tab, bool isRedirect, bool isPrivate,
                         Clock::time_point now = Clock::now());

    // The leave-site sheet's texts; none (no sheet) when the source has no site.
    struct Sheet {
        std::string message;
        std::string detail;
    };
    static std::optional<Sheet> sheet(const std::optional<std::string>& source,
                                      const std::string& target);

    // Shows the leave-site sheet on the window and calls `open` when the user lets the
    // navigation go on. `open` must load the target as the user's own load (trustedLoad).
    // Nothing happens when the source has no site.
    static void ask(const std::optional<std::string>& source, const std::string& target,
                    const std::shared_ptr<Tab>& tab, Gtk::Window* window, bool isPrivate,
                    std::function<void()> open);

    // What the sheet's answer does: "Always Allow" stores the source site's permission and
    // opens; "Open" opens only while the tab is still on the source site; anything else
    // refuses the target site for this tab until its next page load.
    static void answered(Answer answer, const std::optional<std::string>& source,
                         const std::string& target, Tab& tab, bool isPrivate,
                         const std::function<void()>& open);

    // A leave-site sheet is up.
    static bool sheetOpen() { return dialogOpen; }

private:
    static inline bool dialogOpen = false;
};

} // namespace zezezir
