/*
 * Turns an HttpRequest into options on a libcurl easy handle, and raw header lines back into an
 * HttpResponse. A caller makes a handle, configures it, hooks up the head collector and then runs
 * the transfer itself; meanwhile curl feeds header lines through onHeader to addHeadLine. The
 * parser keeps no state of its own: the status and fields gathered so far are the state, so lines
 * have to arrive in order.
 */
#include "ObletCore/download/HttpCurl.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>

namespace oblet::HttpCurl {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// The bytes have no terminating zero, so their length goes along. curl fails the transfer unless
// the full count comes back.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* target) {
    addHeadLine(*static_cast<HttpResponse*>(target), std::string_view(data, size * count));
    return size * count;
}

} // namespace

Easy makeEasy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return Easy(curl_easy_init());
}

HeaderList configure(CURL* easy, const HttpRequest& request) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (!request.trustedCertificates.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, request.trustedCertificates.c_str());
        // Without this, curl's default certificate directory could still vouch for a server that
        // the given file doesn't.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    // Like a platform request timeout: the limit is on silence, not on the whole body.
    const long seconds = std::max(1L, static_cast<long>(std::ceil(request.timeout)));
    // curl reads 0 as its own default limit, hence the floor of 1 ms. A timeout of 2.5 gives 2500
    // ms to connect but 3 s of silence, as the stall limit takes whole seconds.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max(1L, static_cast<long>(request.timeout * 1000)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
    // A trickle never counts as silence: the deadline ends it however it flows.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     request.deadline > 0 ? std::max(1L, static_cast<long>(request.deadline * 1000))
                                          : 0L);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name:" alone would tell curl to drop the header; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // A failed append returns null and leaves the old list intact, so the old pointer must not
        // be overwritten.
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) {
            list = grown;
        }
    }
    HeaderList headers(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

bool addHeadLine(HttpResponse& response, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        response.headers.clear();
        response.status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4) {
            const std::string_view code = line.substr(space + 1, 3);
            int status = 0;
            for (char c : code) {
                // A bad character turns the sum negative for good: "206" runs 2, 20, 206, while
                // "2x6" runs 2, -1000, -9994 and is stored as 0.
                status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
            }
            response.status = status > 0 ? status : 0;
        }
        return false;
    }
    if (trimmed(line).empty()) {
        // The blank line after a 1xx head gives false; the next status line then clears that head.
        return response.status >= 200;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        response.headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trimmed(line.substr(colon + 1))));
    }
    return false;
}

// curl keeps the bare address of `response`, so it must stay in place until the transfer has
// ended.
void collectHead(CURL* easy, HttpResponse& response) {
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response);
}

} // namespace oblet::HttpCurl
