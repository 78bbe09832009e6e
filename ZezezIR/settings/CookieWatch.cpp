/*
 * Keeps a dated cookie record for a network session and deletes the cookies set since a given
 * moment. `start` attaches a watch to the session's cookie manager, and `of` finds it there again.
 * The manager's "changed" signal, `refresh` and `deleteSetSince` all go through `read`, which has
 * one fetch running at a time. When a fetch ends, `fetched` first updates the record, queues its
 * writing if it changed, and then calls the readers with the list. Callbacks reach the watch
 * through a weak pointer to `self`, since it can be gone by the time they run.
 */
#include "ZezezIR/settings/CookieWatch.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/SerialQueue.h"
#include "ObletCore/library/Log.h"

#include <glibmm/main.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

namespace zezezir {

namespace {

constexpr const char* kDataKey = "zezezir-cookie-watch";

// One queue serves the watches of all sessions; it is made on first use.
oblet::SerialQueue& writer() {
    static oblet::SerialQueue queue("zezezir.cookierecord");
    return queue;
}

CookieRecord::Cookie factsOf(SoupCookie* cookie) {
    // Building a `std::string` from a null pointer is undefined, so a null field becomes an empty
    // string.
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    CookieRecord::Cookie facts{
        text(soup_cookie_get_name(cookie)), text(soup_cookie_get_domain(cookie)),
        text(soup_cookie_get_path(cookie)), text(soup_cookie_get_value(cookie)), std::nullopt};
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
        facts.expires = g_date_time_to_unix(expires);
    }
    return facts;
}

std::vector<CookieRecord::Cookie> factsOf(GList* list) {
    std::vector<CookieRecord::Cookie> all;
    for (GList* item = list; item; item = item->next) {
        all.push_back(factsOf(static_cast<SoupCookie*>(item->data)));
    }
    return all;
}

} // namespace

void CookieWatch::start(WebKitNetworkSession* session, std::filesystem::path folder) {
    // A second `start` for the same session changes nothing; replacing the data would destroy the
    // watch already attached.
    if (!session || of(session)) {
        return;
    }
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
    auto watch = std::make_shared<CookieWatch>(manager, folder / kFileName);
    // Kept by the cookie manager, so it goes when the manager goes with its session.
    g_object_set_data_full(
        G_OBJECT(manager), kDataKey, new std::shared_ptr<CookieWatch>(watch),
        [](gpointer data) { delete static_cast<std::shared_ptr<CookieWatch>*>(data); });
    // The cookies there now are the record's starting point.
    watch->refresh({});
}

// Returns null for a null session or one that was never started, so callers have to check.
std::shared_ptr<CookieWatch> CookieWatch::of(WebKitNetworkSession* session) {
    WebKitCookieManager* manager =
        session ? webkit_network_session_get_cookie_manager(session) : nullptr;
    auto* held = manager ? static_cast<std::shared_ptr<CookieWatch>*>(
                               g_object_get_data(G_OBJECT(manager), kDataKey))
                         : nullptr;
    return held ? *held : nullptr;
}

// `this->file` is the member: the parameter of the same name has been moved from. This needs
// `file` to be declared before `cookies`, as members are initialised in declaration order.
CookieWatch::CookieWatch(WebKitCookieManager* cookieManager, std::filesystem::path file)
    : manager(cookieManager), file(std::move(file)), cookies(CookieRecord::load(this->file)),
      self(std::make_shared<CookieWatch*>(this)) {
    // The manager drops its handlers before its data (this watch): no disconnect.
    g_signal_connect(manager, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer watch) {
                         static_cast<CookieWatch*>(watch)->changed();
                     }),
                     this);
}

CookieWatch::~CookieWatch() {
    *self = nullptr;
}

void CookieWatch::changed() {
    // The first signal starts the timer and those arriving before it fires add nothing, so ten
    // quick changes cost one read. The flag is cleared before that read, letting a change during
    // the read schedule another.
    if (scheduled) {
        return;
    }
    scheduled = true;
    std::weak_ptr<CookieWatch*> weak = self;
    Glib::signal_timeout().connect_once(
        [weak] {
            auto watch = weak.lock();
            if (watch && *watch) {
                (*watch)->scheduled = false;
                (*watch)->read({});
            }
        },
        kCoalesceMs);
}

void CookieWatch::refresh(std::function<void()> done) {
    read([done = std::move(done)](GList*) {
        if (done) {
            done();
        }
    });
}

void CookieWatch::read(Reader reader) {
    waiting.push_back(std::move(reader));
    if (!fetching) {
        fetch();
    }
    // Else the next read starts when this one ends: a reader never gets cookies read
    // before it asked.
}

void CookieWatch::fetch() {
    fetching = true;
    // The C callback takes only a plain pointer, so the weak pointer travels on the heap; the
    // `unique_ptr` in the callback frees it on every path.
    auto* weak = new std::weak_ptr<CookieWatch*>(self);
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<CookieWatch*>> weak(
                static_cast<std::weak_ptr<CookieWatch*>*>(data));
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(
                WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error) {
                oblet::log(std::string("cookies unavailable: ") + error->message);
                g_error_free(error);
            }
            auto watch = weak->lock();
            if (watch && *watch) {
                (*watch)->fetched(list);
            }
            // The list and its cookies are freed as soon as `fetched` returns, so a reader must
            // not keep pointers into it.
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        },
        weak);
}

void CookieWatch::fetched(GList* list) {
    auto readers = std::move(waiting);
    waiting.clear();
    // The update comes before the readers run, so `deleteSetSince` finds dates that match the list
    // it is given. The text is made here, and the writing thread works on its own copy, not on
    // `cookies`.
    if (cookies.update(factsOf(list), clock())) {
        // Written in order, off the main thread (the write syncs to disk).
        writer().async([file = file, text = cookies.toJSON().dump()] {
            if (!oblet::AtomicFile::write(file, text)) {
                oblet::log("can't write " + file.string());
            }
        });
    }
    // Cleared before the readers are called: a reader that calls `read` would otherwise only queue
    // itself, with no fetch to follow.
    fetching = false;
    // Readers that asked during this read get a read of their own.
    if (!waiting.empty()) {
        fetch();
    }
    for (auto& reader : readers) {
        // An empty reader is allowed; `changed` passes one when it only wants the record updated.
        if (reader) {
            reader(list);
        }
    }
}

void CookieWatch::deleteSetSince(oblet::Date since, std::function<void()> done) {
    std::weak_ptr<CookieWatch*> weak = self;
    read([weak, since, done = std::move(done)](GList* list) {
        auto watch = weak.lock();
        struct Pending {
            int left = 1; // the loop's own count, so `done` can't run before it ends
            std::function<void()> done;
            void finishOne() {
                if (--left == 0 && done) {
                    done();
                }
            }
        };
        // Two matching cookies raise the count from 1 to 3; the loop's own finish makes it 2 and
        // the two deletions bring it to 0, running `done` once. With no match, or with the watch
        // gone, `done` runs right away.
        auto* pending = new Pending{1, done};
        if (watch && *watch) {
            const CookieRecord& record = (*watch)->cookies;
            for (GList* item = list; item; item = item->next) {
                auto* cookie = static_cast<SoupCookie*>(item->data);
                const auto at = record.setAt(factsOf(cookie));
                // An old cookie carries the epoch as its date, so it stays for any later `since`.
                if (!at || *at < since) {
                    continue;
                }
                ++pending->left;
                webkit_cookie_manager_delete_cookie(
                    (*watch)->manager, cookie, nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        GError* error = nullptr;
                        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                   result, &error);
                        // A failed deletion is logged and still counted as finished, or `done`
                        // would never run.
                        if (error) {
                            oblet::log(std::string("can't delete a cookie: ") + error->message);
                            g_error_free(error);
                        }
                        auto* pending = static_cast<Pending*>(data);
                        pending->finishOne();
                        // Whoever brings the count to zero frees the object, after `done` has
                        // returned.
                        if (pending->left == 0) {
                            delete pending;
                        }
                    },
                    pending);
            }
        }
        pending->finishOne();
        if (pending->left == 0) {
            delete pending;
        }
    });
}

} // namespace zezezir
