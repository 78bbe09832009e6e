#include "ObletCore/hls/HlsFetch.h"

#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpCurl.h"
#include "ObletCore/download/RateLimiter.h"
#include "ObletCore/download/TransferError.h"
#include "ObletCore/hls/HlsKeys.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <glib.h>

namespace oblet {

namespace {

// How often a transfer in progress looks for a stop.
constexpr std::chrono::milliseconds kStopCheck{100};

const char* const kWrongPiece = "The server sent the wrong part of the video";
const char* const kTooBig = "The server sent more than a video piece can hold";
// A page, an empty body or the playlist where a piece of video belongs: the signed
// links most likely expired, or the CDN answers a sign-in page.
const char* const kLinksStopped =
    "The video's links stopped working. They may have expired: refresh the link.";

bool isRedirect(const HttpResponse& head) {
    return head.status >= 300 && head.status < 400 && head.header("Location").has_value();
}

// What the body handler collects of one answer.
struct Sink {
    const HttpResponse* head = nullptr;
    const std::optional<M3u8::ByteRange>* range = nullptr;
    std::size_t maxBody = 0;
    const std::function<void()>* beat = nullptr;
    std::string body;
    std::int64_t offset = 0; // bytes of the answer's body seen so far
    bool overflow = false;
    bool sliceComplete = false; // a whole-resource answer reached the range's end
};

// Takes one chunk of the body; false stops the transfer (too much, or the asked slice
// of a whole-resource answer is complete).
bool take(Sink& sink, std::string_view chunk) {
    const std::size_t bytes = chunk.size();
    if (*sink.beat) {
        (*sink.beat)();
    }
    const int status = sink.head->status;
    if (isRedirect(*sink.head) || status < 200 || status > 299) {
        return true; // an error page or a redirect's body is never content
    }
    RateLimiter::shared().take(static_cast<std::int64_t>(bytes));
    if (status == 200 && sink.range->has_value()) {
        // The server ignored the range: keep only the asked bytes, stop at their end.
        const M3u8::ByteRange& r = **sink.range;
        const std::int64_t start = sink.offset;
        const std::int64_t end = start + static_cast<std::int64_t>(bytes);
        sink.offset = end;
        const std::int64_t from = std::max(start, r.lower);
        const std::int64_t to = std::min(end, r.upper);
        if (from < to) {
            chunk = chunk.substr(static_cast<std::size_t>(from - start),
                                 static_cast<std::size_t>(to - from));
        } else {
            chunk = {};
        }
        if (sink.body.size() + chunk.size() > sink.maxBody) {
            sink.overflow = true;
            return false;
        }
        sink.body.append(chunk);
        if (end >= r.upper) {
            sink.sliceComplete = true;
            return false;
        }
        return true;
    }
    sink.offset += static_cast<std::int64_t>(bytes);
    if (sink.body.size() + bytes > sink.maxBody) {
        sink.overflow = true;
        return false;
    }
    sink.body.append(chunk);
    return true;
}

// "bytes first-last/size" (RFC 9110 section 14.4) names exactly `range`.
bool contentRangeMatches(const std::optional<std::string>& value, const M3u8::ByteRange& range) {
    if (!value) {
        return false;
    }
    std::string_view text = *value;
    if (!text.starts_with("bytes ")) {
        return false;
    }
    text.remove_prefix(6);
    std::int64_t first = 0;
    std::int64_t last = 0;
    auto [p, e] = std::from_chars(text.data(), text.data() + text.size(), first);
    if (e != std::errc() || p == text.data() + text.size() || *p != '-') {
        return false;
    }
    auto [q, e2] = std::from_chars(p + 1, text.data() + text.size(), last);
    return e2 == std::errc() && first == range.lower && last == range.upper - 1;
}

} // namespace

struct HlsFetch::Answer {
    std::optional<JobError> fatal;      // ends `get` at once
    std::optional<JobError> sendFailed; // no usable answer: retried after a back-off
    HttpResponse head;
    std::string body;
};

HlsFetch::HlsFetch(std::map<std::string, std::string> headers, std::vector<HttpCookie> cookies,
                   HlsStop& stop, Options options)
    : headers(std::move(headers)), cookies(std::move(cookies)), stop(stop),
      options(std::move(options)), multi(kConnectionsPerHost) {
    if (!this->options.wait) {
        this->options.wait = [&stop](std::chrono::seconds d) {
            return stop.wait(std::chrono::duration_cast<std::chrono::milliseconds>(d));
        };
    }
}

HlsFetch::Answer HlsFetch::once(const std::string& url, const std::optional<M3u8::ByteRange>& range,
                                std::size_t maxBody) {
    Answer answer;
    HttpRequest request = Http::request(url, headers, cookies, options.timeout);
    request.trustedCertificates = options.trustedCertificates;
    if (range) {
        request.setHeader("Range", "bytes=" + std::to_string(range->lower) + "-" +
                                       std::to_string(range->upper - 1));
    }
    for (int hop = 0;; ++hop) {
        if (hop > 10) {
            answer.sendFailed = FileJob::map(TransferError::fromCurl(CURLE_TOO_MANY_REDIRECTS));
            return answer;
        }
        answer.head = HttpResponse{};
        Sink sink;
        sink.head = &answer.head;
        sink.range = &range;
        sink.maxBody = maxBody;
        sink.beat = &options.beat;
        bool ended = false;
        std::optional<TransferError> failure;
        HttpMulti::Handlers handlers;
        handlers.head = [&answer](const HttpResponse& head) {
            answer.head = head;
            return true;
        };
        handlers.body = [&sink](std::string_view chunk) { return take(sink, chunk); };
        handlers.done = [&](const HttpResponse& head, std::optional<TransferError> error) {
            answer.head = head;
            failure = std::move(error);
            ended = true;
        };
        ++requestCount;
        const HttpMulti::Id id = multi.add(request, std::move(handlers));
        // A transfer that the body handler stopped ends without a done call.
        while (!ended && multi.size() > 0) {
            if (stop.stopped()) {
                multi.remove(id);
                answer.fatal = JobError::cancelled();
                return answer;
            }
            multi.run(kStopCheck);
        }
        if (stop.stopped()) {
            answer.fatal = JobError::cancelled();
            return answer;
        }
        if (sink.overflow) {
            answer.fatal = JobError::failed(kTooBig);
            return answer;
        }
        if (failure && !sink.sliceComplete) {
            answer.sendFailed = FileJob::map(*failure);
            if (answer.sendFailed->kind() == JobError::Kind::cancelled) {
                answer.fatal = answer.sendFailed;
            }
            return answer;
        }
        answer.head.url = request.url;
        if (auto next = Http::redirect(request, answer.head, cookies)) {
            request = std::move(*next);
            continue;
        }
        const int status = answer.head.status;
        if (range && status >= 200 && status <= 299) {
            const auto wanted = static_cast<std::size_t>(range->upper - range->lower);
            const bool exact =
                sink.body.size() == wanted &&
                (status != 206 || contentRangeMatches(answer.head.header("Content-Range"), *range));
            if (!exact) {
                answer.fatal = JobError::failed(kWrongPiece);
                return answer;
            }
        }
        answer.body = std::move(sink.body);
        return answer;
    }
}

Result<std::string, JobError> HlsFetch::get(const std::string& url,
                                            const std::optional<M3u8::ByteRange>& range,
                                            int attempts, std::size_t maxBody, const Check& check) {
    JobError last = JobError::failed("No answer");
    if (attempts <= 0) {
        return last;
    }
    const std::string scheme = M3u8::scheme(url);
    if (scheme == "data") {
        auto bytes = HlsKeys::dataUrlBytes(url);
        if (!bytes) {
            return JobError::failed("This video's address can't be read");
        }
        if (range) {
            if (range->upper > static_cast<std::int64_t>(bytes->size())) {
                return JobError::failed(kWrongPiece);
            }
            *bytes = bytes->substr(static_cast<std::size_t>(range->lower),
                                   static_cast<std::size_t>(range->upper - range->lower));
        }
        if (!check) {
            return std::move(*bytes);
        }
        // The address itself holds the bytes: asking again can't change them.
        Checked checked = check(std::move(*bytes));
        if (checked.error) {
            return *checked.error;
        }
        if (checked.bad) {
            return JobError::failed("This video's address can't be read");
        }
        return std::move(checked.bytes);
    }
    if (scheme != "http" && scheme != "https") {
        return JobError::failed("This video's address can't be downloaded");
    }
    if (range && static_cast<std::uint64_t>(range->upper - range->lower) > maxBody) {
        return JobError::failed(kTooBig);
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (stop.stopped()) {
            return JobError::cancelled();
        }
        Answer answer = once(url, range, maxBody);
        if (answer.fatal) {
            return *answer.fatal;
        }
        const auto backOff = std::chrono::seconds(std::min(1 << std::min(attempt, 5), 20));
        if (answer.sendFailed) {
            last = *answer.sendFailed;
            if (attempt + 1 < attempts && !options.wait(backOff)) {
                return JobError::cancelled();
            }
            continue;
        }
        const int status = answer.head.status;
        if (status >= 200 && status <= 299) {
            if (!check) {
                return std::move(answer.body);
            }
            Checked checked = check(std::move(answer.body));
            if (checked.error) {
                return *checked.error;
            }
            if (!checked.bad) {
                return std::move(checked.bytes);
            }
            last = JobError::failed(kLinksStopped);
            if (attempt + 1 < attempts && !options.wait(backOff)) {
                return JobError::cancelled();
            }
            continue;
        }
        const std::optional<double> retryAfter = Http::retryAfter(answer.head);
        if (retryAfter && *retryAfter > 60 && (status == 429 || status == 503)) {
            return JobError::siteLimit(
                std::chrono::system_clock::now() +
                std::chrono::milliseconds(static_cast<std::int64_t>(*retryAfter * 1000)));
        }
        if (Http::isFatal(status)) {
            return JobError::failed(Http::errorText(status));
        }
        last = JobError::failed(Http::errorText(status));
        const auto wait = retryAfter ? std::chrono::seconds(static_cast<std::int64_t>(
                                           std::clamp(*retryAfter, 1.0, 60.0)))
                                     : backOff;
        if (!options.wait(wait)) {
            return JobError::cancelled();
        }
    }
    return last;
}

Result<M3u8::Media, JobError> HlsFetch::media(const std::string& url,
                                              std::optional<std::string>* audio) {
    std::string current = url;
    // A master that leads to another master is followed a few times, never in a loop.
    for (int depth = 0; depth < 4; ++depth) {
        auto body = get(current, std::nullopt, kPlaylistAttempts, kMaxPlaylist);
        if (!body) {
            return body.error();
        }
        if (!g_utf8_validate(body->data(), static_cast<gssize>(body->size()), nullptr)) {
            return JobError::failed("Not a playlist");
        }
        auto parsed = M3u8::parse(body.value(), current);
        if (!parsed) {
            return JobError::failed("Not a playlist");
        }
        if (auto* master = std::get_if<M3u8::Master>(&parsed.value())) {
            if (master->variants.empty()) {
                return JobError::failed("The playlist lists no videos");
            }
            current = master->variants.front().url;
            if (audio) {
                *audio = master->variants.front().audioURL;
            }
            continue;
        }
        M3u8::Media media = std::get<M3u8::Media>(std::move(parsed.value()));
        if (!media.isVOD) {
            return JobError::failed("Live streams can't be downloaded");
        }
        if (media.isDrm()) {
            return JobError::failed("This video is protected (DRM) and can't be downloaded");
        }
        if (media.segments.empty()) {
            return JobError::failed("The playlist is empty");
        }
        return media;
    }
    return JobError::failed("The playlist lists no videos");
}

} // namespace oblet
