#pragma once

#include "ObletCore/download/HttpRequest.h"
#include "ObletCore/download/HttpResponse.h"
#include "ObletCore/download/TransferError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace oblet {

// Many GETs at once on the caller's thread (libcurl's multi interface): each over its
// own HTTP/1.1 connection, redirects not followed (the caller decides each hop). A
// connection that ends cleanly is kept for the next transfer to its host, and TLS
// sessions are kept for new connections. Bound to one thread except wakeup().
// Handlers run inside run(); they must not call add, remove or run: they return false
// to stop their transfer instead.
class HttpMulti final {
public:
    using Id = std::uint64_t;

    struct Handlers {
        // The final head (1xx skipped). False stops the transfer.
        std::function<bool(const HttpResponse&)> head;
        // A chunk of the body. False stops the transfer.
        std::function<bool(std::string_view)> body;
        // The transfer ended by itself: none on success, else what failed. Not called
        // for transfers stopped by a handler or removed.
        std::function<void(const HttpResponse&, std::optional<TransferError>)> done;
    };

    // `maxPerHost`: connections to one host at a time; more transfers wait for one.
    explicit HttpMulti(int maxPerHost);
    ~HttpMulti();
    HttpMulti(const HttpMulti&) = delete;
    HttpMulti& operator=(const HttpMulti&) = delete;

    Id add(const HttpRequest& request, Handlers handlers);
    // Ends a transfer quietly; unknown ids are ignored.
    void remove(Id id);
    // Transfers added and not yet ended.
    size_t size() const;

    // Waits up to `wait` for the network (less when libcurl has a timer due or
    // wakeup() is called), moves what the sockets allow through the handlers, then
    // calls the done handlers of the transfers that ended.
    void run(std::chrono::milliseconds wait);
    // Cuts a wait in run() short; any thread.
    void wakeup();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace oblet
