#pragma once

// libcurl glue for the core's own .cpp files; never include it from a public header.

#include "ObletCore/download/HttpRequest.h"
#include "ObletCore/download/HttpResponse.h"

#include <memory>
#include <string_view>

#include <curl/curl.h>

namespace oblet::HttpCurl {

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// Must outlive the transfer it was given to.
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// A new easy handle; runs libcurl's global set-up once, thread-safely.
Easy makeEasy();

// Puts `request` on `easy`: its URL and headers, http and https only, no redirects
// (we follow them ourselves so each hop gets its own cookies), no cookie engine, no
// signals, `request.timeout` as both the connect limit and the longest stall, and
// `request.deadline` (when set) as the limit of the whole transfer.
HeaderList configure(CURL* easy, const HttpRequest& request);

// Adds one raw header line (as curl hands it over) to `response`: a status line starts
// a new head, a field is appended. True when the line is the blank one that ends a
// final head (status 200 or more).
bool addHeadLine(HttpResponse& response, std::string_view line);

// Collects the response head into `response` (CURLOPT_HEADERDATA); a new status line
// (1xx, or the next hop) starts over.
void collectHead(CURL* easy, HttpResponse& response);

} // namespace oblet::HttpCurl
