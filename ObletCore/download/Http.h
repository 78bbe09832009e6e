#pragma once

#include "ObletCore/download/HttpCookie.h"
#include "ObletCore/download/HttpRequest.h"
#include "ObletCore/download/HttpResponse.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// HTTP rules shared by every downloader: how requests are built and how answers and
// failures are read and worded. Pure functions; callable from any thread.
namespace Http {

using Clock = std::chrono::system_clock;
using Headers = std::map<std::string, std::string>;

// Lower-case names never copied from a download's recorded headers: the client or
// the caller sets them per request.
const std::set<std::string, std::less<>>& dropped();

// A request for `url` with the recorded headers (less the dropped ones, names that
// begin with "(" and anything that isn't a valid field) and a "Cookie" header of the
// cookies that match `url`. `timeout` is in seconds.
HttpRequest request(std::string_view url, const Headers& headers,
                    const std::vector<HttpCookie>& cookies, double timeout);

// "name=value; ..." of the cookies that match `url`, in input order; none when no
// cookie matches or the URL has no host.
std::optional<std::string> cookieHeader(const std::vector<HttpCookie>& cookies,
                                        std::string_view url, Clock::time_point now = Clock::now());

// Seconds to wait from a "Retry-After" field: a decimal number (C locale) or an HTTP
// date (RFC 9110 section 10.2.3, IMF-fixdate). At least 0 and at most a year; none when
// missing or unreadable.
std::optional<double> retryAfter(const HttpResponse& response,
                                 Clock::time_point now = Clock::now());

// A client error that retrying won't mend: 4xx except 408 and 429.
bool isFatal(int status);

// The user's text for a failed status.
std::string errorText(int status);

// Whether a failed download most likely failed because its link expired: by its error
// text, or by the expiry the link itself carries (signed-URL query items).
bool linkExpired(std::string_view url, const std::optional<std::string>& error,
                 Clock::time_point now = Clock::now());

// The next hop when `response` redirects `previous`: the Location resolved against
// its URL (http and https only), the same headers with the "Cookie" header rebuilt
// for the new address, and "Authorization" dropped when the origin changes. None when
// the response is no redirect or its target is unusable.
std::optional<HttpRequest> redirect(const HttpRequest& previous, const HttpResponse& response,
                                    const std::vector<HttpCookie>& cookies);

} // namespace Http

} // namespace oblet
