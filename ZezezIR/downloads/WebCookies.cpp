/*
 * Reads the cookies of a WebKit session and turns them from libsoup's form into the engine's.
 * fetchAll() starts an asynchronous request; its callback converts the list through fromSoup() and
 * passes the result to the answer. The answer travels through the C callback as a raw pointer,
 * owned again on arrival.
 */
#include "ZezezIR/downloads/WebCookies.h"

#include "ObletCore/base/ClockTime.h"
#include "ObletCore/library/Log.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

namespace zezezir::WebCookies {

oblet::HttpCookie fromSoup(SoupCookie* cookie) {
    oblet::HttpCookie out;
    // libsoup may return null for a string, which std::string can't be built from; null becomes
    // empty text.
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    out.name = text(soup_cookie_get_name(cookie));
    out.value = text(soup_cookie_get_value(cookie));
    out.domain = text(soup_cookie_get_domain(cookie));
    out.path = text(soup_cookie_get_path(cookie));
    out.secure = soup_cookie_get_secure(cookie);
    // A session cookie has no expiry date, so `out.expires` keeps its default.
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
        // Sites set years as far as 9999, past what the clock's nanoseconds hold.
        out.expires = oblet::ClockTime::fromCount(double(g_date_time_to_unix(expires)));
    }
    return out;
}

void fetchAll(WebKitNetworkSession* session, std::unique_ptr<OnceAnswer> answer) {
    WebKitCookieManager* manager =
        session ? webkit_network_session_get_cookie_manager(session) : nullptr;
    if (!manager) {
        (*answer)({});
        return;
    }
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the ownership given up by `answer.release()`, so the answer is destroyed
            // when the callback returns.
            std::unique_ptr<OnceAnswer> answer(static_cast<OnceAnswer*>(data));
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(
                WEBKIT_COOKIE_MANAGER(source), result, &error);
            std::vector<oblet::HttpCookie> cookies;
            // A failure doesn't return early: the list is null, the loop is skipped and the empty
            // vector is answered.
            if (error) {
                oblet::log(std::string("cookies unavailable: ") + error->message);
                g_error_free(error);
            }
            for (GList* item = list; item; item = item->next) {
                cookies.push_back(fromSoup(static_cast<SoupCookie*>(item->data)));
            }
            // The list and its cookies belong to this callback; fromSoup() has copied the strings,
            // so they can go before the answer runs.
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            (*answer)(std::move(cookies));
        },
        answer.release());
}

} // namespace zezezir::WebCookies
