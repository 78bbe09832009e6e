/*
 * Prepares HTTP requests and interprets the answers: which headers and cookies to send, how long
 * to wait, whether a link has run out and where a redirect leads. The parsers consume a
 * string_view from the front through readNumber and expect, and give nullopt for text that doesn't
 * fit. Points in time become seconds since 1970 as doubles, so they can be compared and subtracted
 * directly. request and redirect both go through cookieHeader, so the Cookie header is worked out
 * anew for each URL. Header names are compared without regard to ASCII case throughout.
 */
#include "ObletCore/download/Http.h"

#include "ObletCore/download/HttpUrl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

namespace oblet {

namespace {

// ASCII only and independent of the locale; bytes of multi-byte characters pass through unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size check must come first: this form of std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// RFC 9110 section 5.6.2 token characters.
bool isToken(std::string_view name) {
    constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kExtra.find(c) != std::string_view::npos;
    });
}

// A value that could end the header line early and smuggle in another field.
bool breaksLine(std::string_view value) {
    // The explicit length keeps the NUL in the search set; without it the view would end after
    // "\r\n".
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Blank text has to leave here, as substr would throw on npos.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The C-locale decimal syntax, the whole text and nothing else: an optional sign,
// digits with an optional point and exponent. No hex, no inf or nan.
std::optional<double> decimalNumber(std::string_view text) {
    // from_chars accepts a minus but no plus, so the plus is removed by hand. A second sign is
    // refused because "+-5" would otherwise be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Comparing `end` refuses trailing text such as "120s". from_chars does read "inf" and "nan",
    // which isfinite then turns away.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

double secondsSince1970(Http::Clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

// The index counts from 0, which is what tm_mon expects, so httpDate can store it unchanged; -1
// means no match.
int indexIn(std::string_view word, const std::string_view (&names)[12]) {
    for (int i = 0; i < 12; ++i) {
        if (equalsIgnoringCase(word, names[i])) {
            return i;
        }
    }
    return -1;
}

// Takes up to maxDigits digits off the front and leaves the rest, so "20240131" can be read as 4,
// 2 and 2 digits. With too few digits, neither text nor out changes. Callers ask for 1 to 4
// digits, so the conversion has input and can't overflow an int.
bool readNumber(std::string_view& text, std::size_t minDigits, std::size_t maxDigits, int& out) {
    std::size_t n = 0;
    while (n < text.size() && n < maxDigits && isDigit(text[n])) {
        ++n;
    }
    if (n < minDigits) {
        return false;
    }
    std::from_chars(text.data(), text.data() + n, out);
    text.remove_prefix(n);
    return true;
}

// Consumes c only if it is next; on a mismatch text stays as it was.
bool expect(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// Zone of an HTTP date as seconds east of UTC: GMT and UTC, the US zones of RFC 822,
// and "GMT+hh:mm" offsets.
std::optional<long> zoneOffset(std::string_view zone) {
    struct Named {
        std::string_view name;
        long hours;
    };
    constexpr Named kZones[] = {{"GMT", 0},  {"UTC", 0},  {"UT", 0},   {"Z", 0},
                                {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const Named& named : kZones) {
        if (equalsIgnoringCase(zone, named.name)) {
            return named.hours * 3600;
        }
    }
    // More than four characters guarantees both a sign position and something after it. Plain
    // "GMT" has already matched in the table.
    if (zone.size() > 4 && equalsIgnoringCase(zone.substr(0, 3), "GMT")) {
        const long sign = zone[3] == '-' ? -1 : (zone[3] == '+' ? 1 : 0);
        std::string_view rest = zone.substr(4);
        int hours = 0;
        int minutes = 0;
        if (sign == 0 || !readNumber(rest, 1, 2, hours)) {
            return std::nullopt;
        }
        // Minutes are optional but need the colon: "GMT+5" gives 18000 and "GMT+05:30" gives
        // 19800, while "GMT+0530" is refused.
        if (!rest.empty() && (!expect(rest, ':') || !readNumber(rest, 2, 2, minutes))) {
            return std::nullopt;
        }
        if (!rest.empty() || hours > 14 || minutes > 59) {
            return std::nullopt;
        }
        return sign * (hours * 3600L + minutes * 60L);
    }
    return std::nullopt;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 9110 section 5.6.7), as seconds since 1970.
std::optional<double> httpDate(std::string_view text) {
    constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The weekday only has to be a known name; it is not checked against the date.
    if (text.size() < 4 || std::none_of(std::begin(kDays), std::end(kDays), [&](auto day) {
            return equalsIgnoringCase(text.substr(0, 3), day);
        })) {
        return std::nullopt;
    }
    text.remove_prefix(3);
    std::tm tm{};
    int day = 0;
    int year = 0;
    // The final size check keeps the three-letter month below within the text.
    if (!expect(text, ',') || !expect(text, ' ') || !readNumber(text, 1, 2, day) ||
        !expect(text, ' ') || text.size() < 3) {
        return std::nullopt;
    }
    const int month = indexIn(text.substr(0, 3), kMonths);
    text.remove_prefix(3);
    if (month < 0 || !expect(text, ' ') || !readNumber(text, 4, 4, year) || !expect(text, ' ') ||
        !readNumber(text, 2, 2, tm.tm_hour) || !expect(text, ':') ||
        !readNumber(text, 2, 2, tm.tm_min) || !expect(text, ':') ||
        !readNumber(text, 2, 2, tm.tm_sec) || !expect(text, ' ')) {
        return std::nullopt;
    }
    // Everything left over is taken as the zone, so trailing text makes the date invalid.
    const auto offset = zoneOffset(text);
    if (!offset || day < 1 || day > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
        return std::nullopt;
    }
    tm.tm_mday = day;
    tm.tm_mon = month;
    tm.tm_year = year - 1900;
    // timegm reads the fields as UTC, whatever the local zone, and normalizes them in place, which
    // is what the next check relies on.
    const std::time_t utc = timegm(&tm);
    if (tm.tm_mday != day) { // 31 Feb and the like roll over: not a date
        return std::nullopt;
    }
    // The offset counts east of UTC, so it is subtracted: 08:49:37 EST has offset -18000 and
    // becomes 13:49:37 UTC.
    return static_cast<double>(utc) - static_cast<double>(*offset);
}

// "20240131T120000Z" as seconds since 1970.
std::optional<double> amzDate(std::string_view text) {
    std::tm tm{};
    int year = 0;
    int month = 0;
    // The fields and the two letters add up to exactly 16 characters, so nothing can follow the Z.
    if (text.size() != 16 || !readNumber(text, 4, 4, year) || !readNumber(text, 2, 2, month) ||
        !readNumber(text, 2, 2, tm.tm_mday) || !expect(text, 'T') ||
        !readNumber(text, 2, 2, tm.tm_hour) || !readNumber(text, 2, 2, tm.tm_min) ||
        !readNumber(text, 2, 2, tm.tm_sec) || !expect(text, 'Z')) {
        return std::nullopt;
    }
    // Kept aside because timegm overwrites tm_mday: 20240230 comes back as 1 March and is refused
    // below.
    const int day = tm.tm_mday;
    if (month < 1 || month > 12 || day < 1 || day > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60) {
        return std::nullopt;
    }
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    const std::time_t utc = timegm(&tm);
    if (tm.tm_mday != day) {
        return std::nullopt;
    }
    return static_cast<double>(utc);
}

// Seconds since 1970 from 10 digits, or milliseconds from 13; nothing else.
std::optional<double> epochTime(std::string_view value) {
    if ((value.size() != 10 && value.size() != 13) ||
        !std::all_of(value.begin(), value.end(), isDigit)) {
        return std::nullopt;
    }
    // Digits alone always parse, so the result can be dereferenced.
    const double number = *decimalNumber(value);
    return value.size() == 13 ? number / 1000 : number;
}

// The ten digits after the first "exp=" that has ten digits after it.
std::optional<double> tokenExpiry(std::string_view value) {
    // A failed match doesn't end the search: in "exp=12~exp=1700000000" the first hit is followed
    // by "12~exp=170", so the second one supplies the time.
    for (auto at = value.find("exp="); at != std::string_view::npos;
         at = value.find("exp=", at + 1)) {
        const std::string_view digits = value.substr(at + 4, 10);
        if (digits.size() == 10 && std::all_of(digits.begin(), digits.end(), isDigit)) {
            return *decimalNumber(digits);
        }
    }
    return std::nullopt;
}

// All three parts must agree, so a step from http to https on the same host already counts as
// another origin.
bool sameOrigin(const HttpUrl& a, const HttpUrl& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace

namespace Http {

const std::set<std::string, std::less<>>& dropped() {
    // Never destroyed: transfers may still read it while the process exits.
    static const auto& names = *new std::set<std::string, std::less<>>{
        "range", "accept-encoding", "cookie", "host", "content-length", "connection"};
    return names;
}

// Copies the headers that may be sent and skips the others silently. A Cookie header passed in is
// dropped too; the only one sent is built from `cookies`. If a name occurs twice, setHeader lets
// the later value win.
HttpRequest request(std::string_view url, const Headers& headers,
                    const std::vector<HttpCookie>& cookies, double timeout) {
    HttpRequest out;
    out.url = std::string(url);
    out.timeout = timeout;
    for (const auto& [name, value] : headers) {
        if (dropped().count(lowered(name)) || name.starts_with("(") || !isToken(name) ||
            breaksLine(value)) {
            continue;
        }
        out.setHeader(name, value);
    }
    if (auto cookie = cookieHeader(cookies, url)) {
        out.setHeader("Cookie", std::move(*cookie));
    }
    return out;
}

// Joins the cookies that apply to the URL, in list order, as "a=1; b=2". Gives nullopt rather than
// an empty string when none applies, so that callers leave the header out.
std::optional<std::string> cookieHeader(const std::vector<HttpCookie>& cookies,
                                        std::string_view url, Clock::time_point now) {
    const auto parts = HttpUrl::parse(url);
    if (!parts || parts->host.empty()) {
        return std::nullopt;
    }
    const std::string host = lowered(parts->host);
    const std::string path = parts->path.empty() ? "/" : parts->path;
    std::string header;
    for (const HttpCookie& cookie : cookies) {
        // A cookie without an expiry time is kept; one that expires exactly now is still sent.
        if (cookie.expires && *cookie.expires < now) {
            continue;
        }
        if (cookie.secure && parts->scheme != "https") {
            continue;
        }
        std::string domain = lowered(cookie.domain);
        const bool dotted = domain.starts_with(".");
        if (dotted) {
            domain.erase(0, 1);
        }
        // A leading dot extends the match to subdomains: ".example.com" covers "example.com" and
        // "a.example.com" but not "badexample.com", because the character before the suffix must
        // be a dot. Without the leading dot only the exact host matches. The size comparison keeps
        // the index from going below zero.
        const bool domainMatch =
            host == domain || (dotted && host.size() > domain.size() && host.ends_with(domain) &&
                               host[host.size() - domain.size() - 1] == '.');
        const std::string_view cookiePath =
            cookie.path.empty() ? std::string_view("/") : std::string_view(cookie.path);
        if (!domainMatch || !path.starts_with(cookiePath)) {
            continue;
        }
        // A stored cookie can't hold these; one that does would forge header lines.
        if (breaksLine(cookie.name) || breaksLine(cookie.value)) {
            continue;
        }
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie.name + "=" + cookie.value;
    }
    if (header.empty()) {
        return std::nullopt;
    }
    return header;
}

// The field holds either a number of seconds or a date, and the number is tried first. A date is
// turned into the time left from `now`. Negative numbers and past dates become 0, and 99999999 is
// cut to 31536000.
std::optional<double> retryAfter(const HttpResponse& response, Clock::time_point now) {
    const auto field = response.header("Retry-After");
    if (!field) {
        return std::nullopt;
    }
    const std::string_view text = trimBlanks(*field);
    // Every caller adds the wait to the clock, whose nanoseconds overflow past 2262: no
    // site is waited for longer than a year.
    constexpr double kLongest = 365.0 * 24 * 60 * 60;
    if (const auto seconds = decimalNumber(text)) {
        return std::clamp(*seconds, 0.0, kLongest);
    }
    if (const auto date = httpDate(text)) {
        return std::clamp(*date - secondsSince1970(now), 0.0, kLongest);
    }
    return std::nullopt;
}

// Client errors will not go away by asking again, except a timeout (408) and rate limiting (429).
// Codes of 500 and above are not fatal either.
bool isFatal(int status) {
    return status >= 400 && status <= 499 && status != 408 && status != 429;
}

// linkExpired searches these messages for "(HTTP 401)", "(HTTP 403)", "(HTTP 404)", "(HTTP 410)"
// and "expired", so a change of wording here has to be matched there.
std::string errorText(int status) {
    const std::string n = std::to_string(status);
    switch (status) {
    case 401:
    case 403:
        return "Access denied (HTTP " + n + "). The link may have expired.";
    case 404:
    case 410:
        return "File not found (HTTP " + n + ")";
    case 407:
        return "The proxy needs a sign-in (HTTP 407)";
    case 429:
        return "The site is limiting downloads (HTTP 429)";
    default:
        return "Server error (HTTP " + n + ")";
    }
}

// Judges first by the error message, if there is one, then by expiry times in the query. An error
// without a telling phrase doesn't settle it; the URL is still examined. A URL that can't be
// parsed or carries no readable time counts as not expired.
bool linkExpired(std::string_view url, const std::optional<std::string>& error,
                 Clock::time_point now) {
    if (error) {
        const std::string text = lowered(*error);
        // The needles are lower case because the message has been lowered.
        for (std::string_view needle :
             {"(http 401)", "(http 403)", "(http 404)", "(http 410)", "expired"}) {
            if (text.find(needle) != std::string::npos) {
                return true;
            }
        }
    }
    const auto parts = HttpUrl::parse(url);
    if (!parts) {
        return false;
    }
    const auto items = HttpUrl::queryItems(parts->query);
    if (items.empty()) {
        return false;
    }
    const double nowSeconds = secondsSince1970(now);
    constexpr std::string_view kExpiryNames[] = {"expires", "exp",    "e",         "deadline",
                                                 "expire",  "expiry", "expiration"};
    constexpr std::string_view kTokenNames[] = {"hdnts", "__token__", "token"};
    for (const auto& item : items) {
        const std::string name = lowered(item.name);
        const std::string value = item.value.value_or("");
        if (std::find(std::begin(kExpiryNames), std::end(kExpiryNames), name) !=
            std::end(kExpiryNames)) {
            // The first readable time decides, even when it lies in the future, and later
            // parameters are not consulted. A value such as "e=5" has neither 10 nor 13 digits, so
            // the loop goes on.
            if (const auto when = epochTime(value)) {
                return *when < nowSeconds;
            }
        } else if (std::find(std::begin(kTokenNames), std::end(kTokenNames), name) !=
                   std::end(kTokenNames)) {
            if (const auto when = tokenExpiry(value)) {
                return *when < nowSeconds;
            }
        }
    }
    // Unlike the loop above, this compares names case-sensitively. An item without a value gives
    // nullopt, the same as a missing one.
    const auto first = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& item : items) {
            if (item.name == name) {
                return item.value;
            }
        }
        return std::nullopt;
    };
    const auto date = first("X-Amz-Date");
    const auto expires = first("X-Amz-Expires");
    if (!date || !expires) {
        return false;
    }
    const auto signedAt = amzDate(*date);
    const auto lifetime = decimalNumber(*expires);
    // The lifetime is in seconds from the signing time: 20240131T120000Z with 3600 is expired once
    // 13:00:00 UTC has passed. If either part is unreadable, the link counts as not expired.
    return signedAt && lifetime && *signedAt + *lifetime < nowSeconds;
}

// Builds the request that follows a redirect, or gives nullopt if the response is not one or its
// target can't be used. Headers other than Cookie and Authorization, and the timeout, carry over
// from the previous request.
std::optional<HttpRequest> redirect(const HttpRequest& previous, const HttpResponse& response,
                                    const std::vector<HttpCookie>& cookies) {
    constexpr int kRedirects[] = {301, 302, 303, 307, 308};
    const auto location = response.header("Location");
    if (!location || std::find(std::begin(kRedirects), std::end(kRedirects), response.status) ==
                         std::end(kRedirects)) {
        return std::nullopt;
    }
    // Location may be relative, so it is resolved against the URL that was just requested.
    const auto target = HttpUrl::resolve(previous.url, *location);
    const auto from = HttpUrl::parse(previous.url);
    const auto to = target ? HttpUrl::parse(*target) : std::nullopt;
    if (!to || !from || (to->scheme != "http" && to->scheme != "https") || to->host.empty()) {
        return std::nullopt;
    }
    HttpRequest next = previous;
    next.url = *target;
    // Removed even though it may be set again below: cookieHeader can find nothing for the new
    // URL, and the old cookies would then be sent there.
    next.removeHeader("Cookie");
    if (!sameOrigin(*from, *to)) {
        // Credentials meant for one server must not follow a redirect to another.
        next.removeHeader("Authorization");
    }
    if (auto cookie = cookieHeader(cookies, next.url)) {
        next.setHeader("Cookie", std::move(*cookie));
    }
    return next;
}

} // namespace Http

// Replaces the value of the first field with this name and keeps that field's spelling and
// position; otherwise appends a new one. Neither name nor value is checked here, which is why
// request filters them beforehand.
void HttpRequest::setHeader(std::string_view name, std::string value) {
    for (auto& [existing, current] : headers) {
        if (equalsIgnoringCase(existing, name)) {
            current = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

// Removes every field with this name, while setHeader and header stop at the first.
void HttpRequest::removeHeader(std::string_view name) {
    std::erase_if(headers,
                  [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [existing, value] : headers) {
        if (equalsIgnoringCase(existing, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Repeated fields are joined with ", " in the order they are stored, so callers see one value. Two
// Retry-After fields of 5 become "5, 5", which retryAfter can read neither as a number nor as a
// date. A field that is present but empty still gives a value, not nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> joined;
    for (const auto& [existing, value] : headers) {
        if (equalsIgnoringCase(existing, name)) {
            joined = joined ? *joined + ", " + value : value;
        }
    }
    return joined;
}

} // namespace oblet
