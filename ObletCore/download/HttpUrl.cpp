/*
 * Splits URLs into parts, resolves references against a base and breaks query strings into items.
 * libcurl's URL parser does the parsing and resolving, on a handle that lives for one call, and
 * the parts are copied out as strings. The query leaves parse still percent-encoded, because
 * queryItems has to split it before decoding.
 */
#include "ObletCore/download/HttpUrl.h"

#include <memory>

#include <curl/curl.h>

namespace oblet {

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed URL; empty when the URL hasn't that part.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) {
        return {};
    }
    // curl allocated `text`, so it is copied and then given back with curl_free.
    std::string out(text);
    curl_free(text);
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Malformed escapes stay as they are.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%2F" becomes 2 * 16 + 15 = 47, a slash, while a cut-off "%2" at the end stays as it is.
        // The text is read once, so "%2541" gives "%41" and no more; a "+" stays a plus.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::optional<HttpUrl> HttpUrl::parse(std::string_view text) {
    UrlHandle url(curl_url());
    const std::string copy(text);
    // The flag admits schemes curl can't transfer, so a successful parse doesn't mean http or
    // https. Text without a scheme fails.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK) {
        return std::nullopt;
    }
    HttpUrl out;
    out.scheme = part(url.get(), CURLUPART_SCHEME);
    out.host = part(url.get(), CURLUPART_HOST);
    // An IPv6 host comes bracketed: "[::1]" is stored as "::1".
    if (out.host.size() > 1 && out.host.front() == '[' && out.host.back() == ']') {
        out.host = out.host.substr(1, out.host.size() - 2);
    }
    // Host names ignore case; lowering ASCII letters here lets callers compare them directly.
    for (char& c : out.host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // With no port in the URL this gives the scheme's default, "443" for https, or empty when curl
    // knows none.
    out.port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    out.path = part(url.get(), CURLUPART_PATH);
    if (out.path.empty()) {
        out.path = "/";
    }
    out.query = part(url.get(), CURLUPART_QUERY);
    return out;
}

std::optional<std::string> HttpUrl::resolve(std::string_view base, std::string_view reference) {
    UrlHandle url(curl_url());
    const std::string baseCopy(base);
    const std::string referenceCopy(reference);
    // The order matters: the second set resolves against the URL already in the handle. Base path
    // /a/b with reference "c" gives /a/c, while an absolute reference replaces the base.
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, baseCopy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, referenceCopy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK) {
        return std::nullopt;
    }
    std::string out = part(url.get(), CURLUPART_URL);
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// Order and duplicates are kept. "a=1&b&c=x=y" gives a with "1", b with no value and c with "x=y",
// since only the first "=" splits; "b=" would have an empty value instead of none.
std::vector<HttpUrl::QueryItem> HttpUrl::queryItems(std::string_view query) {
    std::vector<QueryItem> items;
    if (query.empty()) {
        return items;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = query.find('&', start);
        const std::string_view item = query.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            items.push_back({percentDecoded(item), std::nullopt});
        } else {
            items.push_back(
                {percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1))});
        }
        if (end == std::string_view::npos) {
            break;
        }
        // After a trailing "&" this equals the query's size, which substr allows, so one last item
        // with an empty name is added.
        start = end + 1;
    }
    return items;
}

} // namespace oblet
