/*
 * Turns WebKit's authentication requests into plain challenge values and decides from them whether
 * the user may be prompted. of() has a side effect: it updates the per-host failure count that
 * shouldAsk() later compares with its limit, so call it once per request. The open flag is shared
 * by all tabs, and finished() clears it.
 */
#include "ZezezIR/adblock/HttpAuth.h"

#include "ZezezIR/tabs/Tab.h"

#include <webkit/webkit.h>

namespace zezezir {

bool HttpAuth::handles(WebKitAuthenticationRequest* request) {
    switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
        return true;
    default:
        return false;
    }
}

HttpAuth::Challenge HttpAuth::of(WebKitAuthenticationRequest* request) {
    Challenge challenge;
    if (const char* host = webkit_authentication_request_get_host(request)) {
        challenge.host = host;
    }
    const char* realm = webkit_authentication_request_get_realm(request);
    // An empty realm is left unset, so detail() does not print a pair of empty quotes.
    if (realm && *realm) {
        challenge.realm = realm;
    }
    bool https = false;
    if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
        const char* protocol = webkit_security_origin_get_protocol(origin);
        https = protocol && std::string_view(protocol) == "https";
        // Released only after the comparison, because the protocol string belongs to the origin.
        webkit_security_origin_unref(origin);
    }
    // Only Basic sends the password itself; the others send a digest of it.
    challenge.secure = https || webkit_authentication_request_get_scheme(request) !=
                                    WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC;
    // A new host starts at 0, and the reference writes the result back to the map. A first
    // challenge gives 0 and successive retries give 1, 2 and 3; at 3 shouldAsk() refuses.
    int& count = failures[challenge.host];
    count = webkit_authentication_request_is_retry(request) ? count + 1 : 0;
    challenge.previousFailures = count;
    return challenge;
}

bool HttpAuth::shouldAsk(const Challenge& challenge, const std::optional<std::string>& pageHost,
                         const std::set<std::string>& cancelled) {
    return pageHost && challenge.host == *pageHost && !cancelled.contains(challenge.host) &&
           !open && challenge.previousFailures < 3;
}

std::string HttpAuth::message(const Challenge& challenge) {
    return "Sign in to " + challenge.host;
}

std::string HttpAuth::detail(const Challenge& challenge) {
    std::string text;
    if (challenge.realm) {
        text += "\u201C" + *challenge.realm + "\u201D. ";
    }
    if (!challenge.secure) {
        text += "This connection isn't secure: the password is sent unencrypted.";
    }
    return text;
}

void HttpAuth::finished(const std::string& host, bool signedIn, Tab* tab) {
    // Cleared before the tab is looked at, so a tab that has gone cannot leave later prompts
    // blocked.
    open = false;
    if (!signedIn && tab) {
        tab->signInCancelled.insert(host);
    }
}

} // namespace zezezir
