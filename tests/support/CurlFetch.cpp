/*
 * Fetches URLs with libcurl and records what came back, failures included, in one Fetched per URL.
 * fetchInTurn owns the easy handle and passes it to perform for each URL in order; fetch is the
 * same with a single URL. During a transfer, curl calls onHeader and onBody, which reach the
 * options and the result through a Transfer on perform's stack.
 */
#include "tests/support/CurlFetch.h"

#include "tests/support/HttpWire.h"

#include <curl/curl.h>

namespace oblet::test {

namespace {

constexpr long kTimeoutSeconds = 120; // a hung test server fails instead of blocking

struct Transfer {
    const FetchOptions* options = nullptr;
    Fetched* out = nullptr;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view piece(data, n);
    if (transfer->options->onData) {
        // Called before bodyBytes grows, so the count so far is this piece's offset: pieces of 100
        // and 50 bytes are seen at 0 and 100, and bodyBytes ends at 150.
        transfer->options->onData(piece, transfer->out->bodyBytes);
    }
    if (transfer->options->keepBody == KeepBody::Yes) {
        transfer->out->body.append(piece);
    }
    transfer->out->bodyBytes += n;
    // Any other number than the one curl handed over would make it abort the transfer with a write
    // error.
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        transfer->out->headers.clear(); // a new response (after a redirect) begins
        return n;
    }
    std::size_t colon = line.find(':');
    // Lines without a colon, such as the empty one that ends the head, are passed over.
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        transfer->out->headers.emplace_back(line.substr(0, colon), value);
    }
    return n;
}

Fetched perform(CURL* easy, const std::string& url, const FetchOptions& options) {
    Fetched out;
    Transfer transfer{&options, &out};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_NOBODY, options.method == "HEAD" ? 1L : 0L);
    // GET is curl's default and HEAD is set by NOBODY above; naming HEAD here alone would leave
    // curl waiting for a body that never comes.
    if (options.method != "GET" && options.method != "HEAD") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION,
                     options.redirects == Redirects::Follow ? 1L : 0L);
    if (options.cookies == Cookies::On) {
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : options.headers) {
        // curl copies the string into the list, so the temporary may go at once.
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(easy);
    out.curlCode = code;
    // curl fills the buffer only for some errors; otherwise its general text for the code is used,
    // which gives a successful transfer a text too. Test curlCode, not curlError, for success.
    out.curlError = error[0] != '\0' ? error : curl_easy_strerror(code);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &out.redirectCount);
    // The handle outlives this call, but the header list and the error buffer don't, so it must
    // let go of both before they are gone.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    return out;
}

} // namespace

std::optional<std::string> Fetched::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (HttpWire::equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

Fetched fetch(const std::string& url, const FetchOptions& options) {
    return fetchInTurn({url}, options).front();
}

std::vector<Fetched> fetchInTurn(const std::vector<std::string>& urls,
                                 const FetchOptions& options) {
    CURL* easy = curl_easy_init();
    std::vector<Fetched> out;
    for (const std::string& url : urls) {
        out.push_back(perform(easy, url, options));
    }
    curl_easy_cleanup(easy);
    return out;
}

} // namespace oblet::test
