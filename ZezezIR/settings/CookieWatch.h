#pragma once

#include "ObletCore/library/LibraryDate.h"
#include "ZezezIR/settings/CookieRecord.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

typedef struct _GList GList;
typedef struct _WebKitCookieManager WebKitCookieManager;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace zezezir {

// Keeps the CookieRecord of one persistent session current: each change WebKit reports
// (coalesced) is compared with all the session's cookies, and the record is written to
// the session's data folder. Its session's cookie manager keeps it. Main thread only.
class CookieWatch final {
public:
    static constexpr const char* kFileName = "cookie-times.json";
    // How long changes are gathered before the cookies are read again.
    static constexpr unsigned kCoalesceMs = 100;

    // The time a cookie seen now is recorded with (tests set a fixed clock).
    static inline std::function<oblet::Date()> clock = [] { return oblet::LibraryDate::now(); };

    // Starts recording the session's cookies in `folder`; once per session.
    static void start(WebKitNetworkSession* session, std::filesystem::path folder);
    // The watch of a session; none when it has none (the private session).
    static std::shared_ptr<CookieWatch> of(WebKitNetworkSession* session);

    CookieWatch(WebKitCookieManager* manager, std::filesystem::path file);
    ~CookieWatch();
    CookieWatch(const CookieWatch&) = delete;
    CookieWatch& operator=(const CookieWatch&) = delete;

    // Reads the cookies again and updates the record; `done` runs after.
    void refresh(std::function<void()> done);
    // Brings the record up to date, then deletes the cookies set at or after `since`;
    // `done` runs once they are all gone.
    void deleteSetSince(oblet::Date since, std::function<void()> done);

    const CookieRecord& record() const { return cookies; }

private:
    using Reader = std::function<void(GList* cookies)>; // SoupCookie items, not owned

    void changed();
    void read(Reader reader);
    void fetch();
    void fetched(GList* list);

    WebKitCookieManager* manager; // not owned: it keeps this watch
    std::filesystem::path file;
    CookieRecord cookies;
    bool scheduled = false;             // a coalesced read is due
    bool fetching = false;              // a read is under way
    std::vector<Reader> waiting;        // readers of the next read
    std::shared_ptr<CookieWatch*> self; // lets WebKit's late answers tell it is gone
};

} // namespace zezezir
