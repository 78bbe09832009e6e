#include "ObletCore/download/HttpFetch.h"

#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpCurl.h"

#include <cerrno>

namespace oblet {

namespace {

struct Sink {
    const HttpFetch::Body* body; // none: only the head is wanted
    const HttpResponse* head;
    const HttpFetch::Cancelled* cancelled;
    bool stopped = false;   // the body (or the head alone) was enough
    bool abandoned = false; // the caller cancelled
};

bool cancelledNow(Sink& sink) {
    if (*sink.cancelled && (*sink.cancelled)()) {
        sink.abandoned = true;
    }
    return sink.abandoned;
}

int onProgress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return cancelledNow(*static_cast<Sink*>(target)) ? 1 : 0;
}

bool isRedirect(const HttpResponse& head) {
    switch (head.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return head.header("Location").has_value();
    default:
        return false;
    }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& sink = *static_cast<Sink*>(target);
    const std::size_t bytes = size * count;
    if (cancelledNow(sink)) {
        return CURL_WRITEFUNC_ERROR;
    }
    // A redirect's own body is never the file.
    if (isRedirect(*sink.head)) {
        return bytes;
    }
    if (!sink.body || !(*sink.body)(std::string_view(data, bytes))) {
        sink.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

} // namespace

Result<HttpResponse, TransferError> HttpFetch::get(HttpRequest request,
                                                   const std::vector<HttpCookie>& cookies,
                                                   const Body& body, Cancelled cancelled) {
    return perform(std::move(request), cookies, &body, cancelled);
}

Result<HttpResponse, TransferError>
HttpFetch::head(HttpRequest request, const std::vector<HttpCookie>& cookies, Cancelled cancelled) {
    return perform(std::move(request), cookies, nullptr, cancelled);
}

Result<HttpResponse, TransferError> HttpFetch::perform(HttpRequest request,
                                                       const std::vector<HttpCookie>& cookies,
                                                       const Body* body,
                                                       const Cancelled& cancelled) {
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        HttpCurl::Easy easy = HttpCurl::makeEasy();
        if (!easy) {
            return TransferError::fromErrno(ENOMEM);
        }
        HttpResponse head;
        Sink sink{body, &head, &cancelled};
        const HttpCurl::HeaderList headers = HttpCurl::configure(easy.get(), request);
        HttpCurl::collectHead(easy.get(), head);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
        if (cancelled) {
            curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &onProgress);
            curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &sink);
            curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
        }
        char message[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, message);
        const CURLcode code = curl_easy_perform(easy.get());
        if (sink.abandoned) {
            return TransferError::aborted();
        }
        if (sink.stopped) {
            if (!body) {
                head.url = request.url;
                return head; // the first body byte: the head is whole
            }
            return TransferError::aborted();
        }
        if (code != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
            return TransferError::fromCurl(code, static_cast<int>(osErrno), message);
        }
        head.url = request.url;
        auto next = Http::redirect(request, head, cookies);
        if (!next) {
            return head;
        }
        request = std::move(*next);
    }
    return TransferError::fromCurl(CURLE_TOO_MANY_REDIRECTS);
}

} // namespace oblet
