#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

typedef struct _WebKitAuthenticationRequest WebKitAuthenticationRequest;

namespace Gtk {
class Window;
}

namespace zezezir {

class Tab;

// Asks for HTTP sign-in credentials only for the page the user is on, one sheet at a
// time. The window hands HTTP Basic, Digest and NTLM challenges of its tabs to ask().
// The hosts the user cancelled are the tab's own (`Tab::signInCancelled`), emptied when
// that tab starts a page load: another tab's navigation does not bring the sheet back.
// Main thread only.
class HttpAuth final {
public:
    // What the decision reads of a challenge.
    struct Challenge {
        std::string host;
        std::optional<std::string> realm;
        bool secure = false;      // the password does not travel in the clear
        int previousFailures = 0; // earlier refused answers in this sign-in
    };

    // Basic, Digest and NTLM challenges, which ask() handles; others get WebKit's default.
    static bool handles(WebKitAuthenticationRequest* request);
    // Reads a challenge. WebKitGTK tells only whether it is a retry, so failures are
    // counted here per host: a first challenge starts again at 0.
    static Challenge of(WebKitAuthenticationRequest* request);

    // True when the challenge may reach the user: it comes from the page's own host, the
    // user did not cancel that host on this page (`cancelled`), no sign-in sheet is up,
    // and it failed fewer than 3 times.
    static bool shouldAsk(const Challenge& challenge, const std::optional<std::string>& pageHost,
                          const std::set<std::string>& cancelled);
    // The sheet's texts.
    static std::string message(const Challenge& challenge);
    static std::string detail(const Challenge& challenge);

    // Answers the request exactly once: cancelled at once when shouldAsk() is false,
    // otherwise after the sign-in sheet on the window (no credentials are stored).
    static void ask(WebKitAuthenticationRequest* request,
                    const std::optional<std::string>& pageHost, Tab& tab, Gtk::Window* window);

    // The sheet ended: signed in, or cancelled (the host is not asked again on the tab's
    // page; `tab` is none when the tab has gone meanwhile).
    static void finished(const std::string& host, bool signedIn, Tab* tab);
    static bool sheetOpen() { return open; }

private:
    static inline bool open = false;
    static inline std::map<std::string, int> failures; // by host
};

} // namespace zezezir
