/*
 * Runs a blocking GET and follows its redirects by hand, with a fresh easy handle for each hop.
 * The public entry points differ only in the body pointer and the Watch they hand to perform.
 * During a hop, curl's callbacks share a Sink on perform's stack and note in it why they cut the
 * transfer short; perform reads those flags before curl's own result code. With a stop object the
 * hop runs on a private multi handle, so that another thread can wake it.
 */
#include "ObletCore/download/HttpFetch.h"

#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpCurl.h"

#include <cerrno>

namespace oblet {

namespace {

struct Sink {
    const HttpFetch::Body* body; // none: only the head is wanted
    const HttpResponse* head;
    const HttpFetch::Watch* watch;
    // Stays false through a redirect's body, so the head handler runs once, for the final answer.
    bool headShown = false;
    bool stopped = false;   // the body (or the head alone) was enough
    bool abandoned = false; // the caller cancelled
};

// The answer sticks: once the caller has cancelled, later calls return true even if `cancelled`
// changes its mind.
bool cancelledNow(Sink& sink) {
    if (sink.watch->cancelled && sink.watch->cancelled()) {
        sink.abandoned = true;
    }
    return sink.abandoned;
}

int onProgress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Nonzero makes curl end the transfer with an error, which perform reports as aborted because
    // the flag is set.
    return cancelledNow(*static_cast<Sink*>(target)) ? 1 : 0;
}

bool isRedirect(const HttpResponse& head) {
    switch (head.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        // Without a Location there is nowhere to go, so such an answer counts as final and its
        // body is delivered.
        return head.header("Location").has_value();
    default:
        return false;
    }
}

std::size_t onFetchBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& sink = *static_cast<Sink*>(target);
    const std::size_t bytes = size * count;
    // Asked before the redirect test, so a long redirect body can be cancelled too.
    if (cancelledNow(sink)) {
        return CURL_WRITEFUNC_ERROR;
    }
    // A redirect's own body is never the file.
    if (isRedirect(*sink.head)) {
        return bytes;
    }
    if (!sink.headShown && sink.watch->head) {
        sink.watch->head(*sink.head);
    }
    sink.headShown = true;
    // A null `body` ends the transfer at its first chunk, which is how a head-only fetch avoids
    // the rest.
    if (!sink.body || !(*sink.body)(std::string_view(data, bytes))) {
        sink.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// curl_easy_perform, on a multi handle of its own whose wait `stop` can cut short: the
// same transfer, but a stop ends it at once, not at the next byte or the stall timeout.
// `stopped` tells that it ended so.
CURLcode performStoppable(CURL* easy, FetchStop& stop, bool& stopped) {
    CURLM* multi = curl_multi_init();
    if (!multi) {
        return CURLE_OUT_OF_MEMORY;
    }
    curl_multi_add_handle(multi, easy);
    // A stop between the check below and the poll still wakes it: the wake-up waits in
    // the multi handle's own pipe.
    stop.attach([multi] { curl_multi_wakeup(multi); });
    CURLcode code = CURLE_OK;
    for (;;) {
        // Checked before the first perform as well, so a stop made earlier ends the fetch before
        // it sends anything. A transfer that finishes in the perform below keeps its own result,
        // even if a stop comes meanwhile.
        if (stop.stopped()) {
            stopped = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY; // the multi interface fails only without memory here
            break;
        }
        if (running == 0) {
            int left = 0;
            const CURLMsg* message = curl_multi_info_read(multi, &left);
            // The message belongs to the multi handle and dies with the clean-up below, so the
            // result is copied out now.
            code = message && message->msg == CURLMSG_DONE ? message->data.result
                                                           : CURLE_OUT_OF_MEMORY;
            break;
        }
        // Waking at least once a second also keeps curl's progress callback running, and with it
        // the poll of `cancelled`, on a silent connection.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    // The attached callback holds the raw multi handle, so it has to go before that handle is
    // freed. The easy handle outlives both; perform still asks it for the system error.
    stop.detach();
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return code;
}

} // namespace

Result<HttpResponse, TransferError> HttpFetch::get(HttpRequest request,
                                                   const std::vector<HttpCookie>& cookies,
                                                   const Body& body, Cancelled cancelled) {
    Watch watch;
    watch.cancelled = std::move(cancelled);
    return perform(std::move(request), cookies, &body, watch);
}

Result<HttpResponse, TransferError> HttpFetch::get(HttpRequest request,
                                                   const std::vector<HttpCookie>& cookies,
                                                   const Body& body, const Watch& watch) {
    return perform(std::move(request), cookies, &body, watch);
}

Result<HttpResponse, TransferError>
HttpFetch::head(HttpRequest request, const std::vector<HttpCookie>& cookies, Cancelled cancelled) {
    Watch watch;
    watch.cancelled = std::move(cancelled);
    // The null body is what marks the fetch as head-only.
    return perform(std::move(request), cookies, nullptr, watch);
}

Result<HttpResponse, TransferError> HttpFetch::perform(HttpRequest request,
                                                       const std::vector<HttpCookie>& cookies,
                                                       const Body* body, const Watch& watch) {
    // Hop 0 is the original request, so at most 11 requests go out: ten redirects are followed,
    // and an eleventh ends as an error.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        HttpCurl::Easy easy = HttpCurl::makeEasy();
        if (!easy) {
            return TransferError::fromErrno(ENOMEM);
        }
        HttpResponse head;
        Sink sink{body, &head, &watch};
        const HttpCurl::HeaderList headers = HttpCurl::configure(easy.get(), request);
        HttpCurl::collectHead(easy.get(), head);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &onFetchBody);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
        if (watch.cancelled) {
            curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &onProgress);
            curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &sink);
            // curl leaves progress calls off by default; without this the callback would never
            // run.
            curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
        }
        char message[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, message);
        bool stopped = false;
        const CURLcode code = watch.stop ? performStoppable(easy.get(), *watch.stop, stopped)
                                         : curl_easy_perform(easy.get());
        // These flags come first because a callback's refusal also shows up as a curl error, which
        // would otherwise be reported as a failed transfer.
        if (stopped || sink.abandoned) {
            return TransferError::aborted();
        }
        if (sink.stopped) {
            if (!body) {
                head.url = request.url;
                return head; // the first body byte: the head is whole
            }
            // Here the caller's body handler returned false.
            return TransferError::aborted();
        }
        if (code != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
            return TransferError::fromCurl(code, static_cast<int>(osErrno), message);
        }
        head.url = request.url;
        // None also covers a redirect whose target is unusable; the redirect's own head is then
        // the answer.
        auto next = Http::redirect(request, head, cookies);
        if (!next) {
            return head;
        }
        request = std::move(*next);
    }
    return TransferError::fromCurl(CURLE_TOO_MANY_REDIRECTS);
}

} // namespace oblet
