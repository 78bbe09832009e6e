#pragma once

#include "ObletCore/download/HttpRequest.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oblet {
class HttpMulti;
}

namespace zezezir {

// Icon downloads, several at once on a thread of their own, so that one slow site never
// holds back another's icon: at most kPerHost transfers to one host and kTotal in all (the
// rest wait their turn), each ended after kSilence s without a byte or kDeadline s in all,
// redirects included. Destroying it ends every transfer at once: nothing ever waits for
// the network.
class IconFetches final {
public:
    static constexpr int kPerHost = 2;
    static constexpr int kTotal = 6;
    static constexpr double kSilence = 10;               // seconds
    static constexpr double kDeadline = 60;              // seconds for one icon, all hops
    static constexpr int kMaxRedirects = 10;             // hops after the first request
    static constexpr std::size_t kMaxBytes = 512 * 1024; // a larger answer fails

    // The body of a 2xx answer; none for any failure. Runs on the fetch thread.
    using Done = std::function<void(std::optional<std::string> body)>;

    // How long a fetch may take; tests shorten it.
    struct Timing {
        double silence = kSilence;   // seconds
        double deadline = kDeadline; // seconds
    };

    IconFetches();
    explicit IconFetches(Timing timing);
    ~IconFetches();
    IconFetches(const IconFetches&) = delete;
    IconFetches& operator=(const IconFetches&) = delete;

    // GETs `url` with these headers (no cookies); any thread. `done` is not called for a
    // fetch still under way when the fetcher is destroyed.
    void get(std::string url, std::vector<std::pair<std::string, std::string>> headers, Done done);

private:
    struct Waiting {
        oblet::HttpRequest request;
        Done done;
        std::chrono::steady_clock::time_point started;
        int hops = 0;
    };
    struct Running;

    void loop();

    const Timing timing;
    std::mutex lock;
    std::deque<Waiting> incoming;            // guarded by lock
    bool stopping = false;                   // guarded by lock
    std::unique_ptr<oblet::HttpMulti> multi; // used by the thread alone, but for wakeup()
    std::thread worker;                      // last: starts once the fields above exist
};

} // namespace zezezir
