#include "ZezezIR/tabs/IconFetches.h"

#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpMulti.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/app/Url.h"

#include <algorithm>
#include <list>
#include <map>

namespace zezezir {

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(1000); // woken early for news

std::string hostOf(const std::string& url) {
    return oblet::UnicodeText::lower(Url::host(url).value_or(""));
}

} // namespace

// One transfer in the multi handle; its handlers leave their verdict here, because they
// may not touch the multi handle themselves.
struct IconFetches::Running {
    enum class End {
        running,  // still on its way
        body,     // a 2xx answer came whole
        failed,   // any other answer, an error, or too many bytes
        redirect, // `next` goes on from here
    };
    Waiting fetch;
    std::string host;
    std::string body;
    std::optional<oblet::HttpRequest> next;
    End end = End::running;
};

IconFetches::IconFetches() : IconFetches(Timing{}) {}

IconFetches::IconFetches(Timing timing)
    // Per-host and overall bounds are kept here: curl's own would let a queued transfer's
    // deadline run out while it waits for a connection.
    : timing(timing), multi(std::make_unique<oblet::HttpMulti>(kTotal)),
      worker([this] { loop(); }) {}

IconFetches::~IconFetches() {
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    multi->wakeup();
    worker.join();
}

void IconFetches::get(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                      Done done) {
    oblet::HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeout = timing.silence;
    request.deadline = timing.deadline;
    {
        std::lock_guard guard(lock);
        incoming.push_back({std::move(request), std::move(done), std::chrono::steady_clock::now()});
    }
    multi->wakeup();
}

void IconFetches::loop() {
    std::list<Waiting> queued;
    std::map<oblet::HttpMulti::Id, std::unique_ptr<Running>> running;
    std::map<std::string, int> perHost;
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (stopping) {
                for (const auto& [id, unused] : running) {
                    multi->remove(id); // before the handlers' targets go
                }
                return;
            }
            for (Waiting& w : incoming) {
                queued.push_back(std::move(w));
            }
            incoming.clear();
        }
        // Start, in order, what the bounds allow; a host at its bound lets others pass.
        for (auto it = queued.begin(); it != queued.end() && int(running.size()) < kTotal;) {
            const std::string host = hostOf(it->request.url);
            if (perHost[host] >= kPerHost) {
                ++it;
                continue;
            }
            auto r = std::make_unique<Running>();
            r->fetch = std::move(*it);
            r->host = host;
            it = queued.erase(it);
            Running* t = r.get();
            oblet::HttpMulti::Handlers handlers;
            handlers.head = [t](const oblet::HttpResponse& head) {
                if (t->fetch.hops < kMaxRedirects) {
                    t->next = oblet::Http::redirect(t->fetch.request, head, {});
                }
                if (t->next) {
                    t->end = Running::End::redirect;
                    return false;
                }
                if (head.status < 200 || head.status > 299) {
                    t->end = Running::End::failed;
                    return false;
                }
                return true;
            };
            handlers.body = [t](std::string_view chunk) {
                if (t->body.size() + chunk.size() > kMaxBytes) {
                    t->end = Running::End::failed;
                    return false;
                }
                t->body.append(chunk);
                return true;
            };
            handlers.done = [t](const oblet::HttpResponse&, std::optional<oblet::TransferError> e) {
                t->end = e ? Running::End::failed : Running::End::body;
            };
            ++perHost[host];
            running.emplace(multi->add(t->fetch.request, std::move(handlers)), std::move(r));
        }

        multi->run(kIdleWait);

        for (auto it = running.begin(); it != running.end();) {
            Running& t = *it->second;
            if (t.end == Running::End::running) {
                ++it;
                continue;
            }
            multi->remove(it->first); // a transfer its handler stopped may still be listed
            if (--perHost[t.host] == 0) {
                perHost.erase(t.host);
            }
            if (t.end == Running::End::redirect) {
                // The next hop gets what is left of the icon's time.
                const std::chrono::duration<double> spent =
                    std::chrono::steady_clock::now() - t.fetch.started;
                t.next->deadline = std::max(0.001, timing.deadline - spent.count());
                queued.push_front({std::move(*t.next), std::move(t.fetch.done), t.fetch.started,
                                   t.fetch.hops + 1});
            } else if (t.end == Running::End::body) {
                t.fetch.done(std::move(t.body));
            } else {
                t.fetch.done(std::nullopt);
            }
            it = running.erase(it);
        }
    }
}

} // namespace zezezir
