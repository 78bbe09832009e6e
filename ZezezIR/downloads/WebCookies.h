#pragma once

#include "ObletCore/download/DownloadEngine.h"

typedef struct _SoupCookie SoupCookie;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace zezezir {

// The engine's answer to a cookie request, given exactly once: a second call does
// nothing, and an answer dropped unused (a lost callback) answers with no cookies, so a
// download never waits for ever.
class OnceAnswer final {
public:
    explicit OnceAnswer(oblet::DownloadEngine::CookieAnswer answer) : answer(std::move(answer)) {}
    ~OnceAnswer() { operator()({}); }
    OnceAnswer(const OnceAnswer&) = delete;
    OnceAnswer& operator=(const OnceAnswer&) = delete;

    void operator()(std::vector<oblet::HttpCookie> cookies) {
        if (auto pending = std::exchange(answer, nullptr)) {
            pending(std::move(cookies));
        }
    }

private:
    oblet::DownloadEngine::CookieAnswer answer;
};

// Cookies of WebKit's website data, as downloads send them.
namespace WebCookies {

oblet::HttpCookie fromSoup(SoupCookie* cookie);

// Fetches every cookie of the session's store (main thread) and answers once, from the
// main thread, with all of them; the engine picks those that match each request. No
// session, or a failed fetch, answers with none.
void fetchAll(WebKitNetworkSession* session, std::unique_ptr<OnceAnswer> answer);

} // namespace WebCookies

} // namespace zezezir
