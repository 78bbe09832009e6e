#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/download/FetchStop.h"
#include "ObletCore/download/HttpCookie.h"
#include "ObletCore/download/HttpRequest.h"
#include "ObletCore/download/HttpResponse.h"
#include "ObletCore/download/TransferError.h"

#include <functional>
#include <string_view>
#include <vector>

namespace oblet {

// One blocking GET on the caller's thread, for fetches that run one at a time.
// Redirects are followed here, hop by hop, so every hop carries only the cookies that
// match its own address.
class HttpFetch final {
public:
    // Takes each chunk of the final answer's body; false stops the transfer, which
    // then fails as aborted.
    using Body = std::function<bool(std::string_view chunk)>;
    // Asked about once a second, and on every chunk, from the fetching thread; true ends
    // the transfer, which then fails as aborted. Empty: never.
    using Cancelled = std::function<bool()>;
    // What a caller may add to a GET.
    struct Watch {
        // Takes the final answer's head just before its first body byte.
        std::function<void(const HttpResponse& head)> head;
        // Ends the transfer from another thread, which then fails as aborted. Not owned.
        FetchStop* stop = nullptr;
        // Polled from the fetching thread; true ends the transfer as aborted.
        Cancelled cancelled;
    };

    static constexpr int kMaxRedirects = 10;

    // The head of the final answer, whatever its status; a failure of the transfer
    // itself, or more than kMaxRedirects hops, as a TransferError.
    static Result<HttpResponse, TransferError> get(HttpRequest request,
                                                   const std::vector<HttpCookie>& cookies,
                                                   const Body& body, Cancelled cancelled = {});
    static Result<HttpResponse, TransferError> get(HttpRequest request,
                                                   const std::vector<HttpCookie>& cookies,
                                                   const Body& body, const Watch& watch);

    // The same GET, ended as soon as the final answer's status and headers are in: a
    // server that ignores a range never streams its whole body to a caller that only
    // wants the head.
    static Result<HttpResponse, TransferError>
    head(HttpRequest request, const std::vector<HttpCookie>& cookies, Cancelled cancelled = {});

private:
    static Result<HttpResponse, TransferError> perform(HttpRequest request,
                                                       const std::vector<HttpCookie>& cookies,
                                                       const Body* body, const Watch& watch);
};

} // namespace oblet
