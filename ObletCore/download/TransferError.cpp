/*
 * Classifies failures from libcurl and from system calls, and turns them into the errors a job
 * ends with. Each failure is stored with its source, its code and whether a default route existed
 * at that moment. One table then answers both questions asked later: which condition it was, and
 * which outcome and text the user gets. The routing check reads /proc and sends nothing, so it
 * tells whether the machine has a way out, not whether a server can be reached.
 */
#include "ObletCore/download/TransferError.h"
#include "ObletCore/download/FileJob.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <curl/curl.h>

namespace oblet {

namespace {

// What a table row asks for; FileJob::map turns it into a JobError, and for one of these values
// the stored network state decides.
enum class Outcome {
    failed,             // the row's text, or the platform's own when it has none
    noNetwork,          // always
    noNetworkIfOffline, // no network while offline, else failed
    cancelled,
    diskFull,
};

using Source = TransferError::Source;
using Condition = TransferError::Condition;

// One known failure, found by source and code together.
struct Row {
    Source source;
    int code;
    Outcome outcome;
    Condition condition;
    const char* text; // null: the platform's description
};

constexpr const char* kLost = "The network connection was lost";

// Every platform failure we word ourselves. Codes not listed are failed() with the
// platform's description and no special condition.
constexpr Row kTable[] = {
    // libcurl
    {Source::curl, CURLE_ABORTED_BY_CALLBACK, Outcome::cancelled, Condition::other, nullptr},
    {Source::curl, CURLE_COULDNT_RESOLVE_HOST, Outcome::noNetworkIfOffline, Condition::other,
     "The server couldn't be found"},
    {Source::curl, CURLE_COULDNT_RESOLVE_PROXY, Outcome::noNetworkIfOffline, Condition::other,
     "The proxy server couldn't be found"},
    {Source::curl, CURLE_COULDNT_CONNECT, Outcome::noNetworkIfOffline, Condition::other,
     "Couldn't connect to the server"},
    {Source::curl, CURLE_OPERATION_TIMEDOUT, Outcome::noNetworkIfOffline, Condition::timedOut,
     "The request timed out"},
    {Source::curl, CURLE_PARTIAL_FILE, Outcome::noNetworkIfOffline, Condition::connectionLost,
     kLost},
    {Source::curl, CURLE_GOT_NOTHING, Outcome::noNetworkIfOffline, Condition::connectionLost,
     kLost},
    {Source::curl, CURLE_SEND_ERROR, Outcome::noNetworkIfOffline, Condition::connectionLost, kLost},
    {Source::curl, CURLE_RECV_ERROR, Outcome::noNetworkIfOffline, Condition::connectionLost, kLost},
    {Source::curl, CURLE_HTTP2, Outcome::noNetworkIfOffline, Condition::connectionLost, kLost},
    {Source::curl, CURLE_HTTP2_STREAM, Outcome::noNetworkIfOffline, Condition::connectionLost,
     kLost},
    {Source::curl, CURLE_SSL_CONNECT_ERROR, Outcome::noNetworkIfOffline, Condition::other,
     "A secure connection to the server couldn't be made"},
    {Source::curl, CURLE_PEER_FAILED_VERIFICATION, Outcome::failed, Condition::other,
     "The server's certificate isn't valid"},
    {Source::curl, CURLE_SSL_CACERT_BADFILE, Outcome::failed, Condition::other,
     "The system's certificates couldn't be read"},
    {Source::curl, CURLE_UNSUPPORTED_PROTOCOL, Outcome::failed, Condition::other,
     "The link's protocol isn't supported"},
    {Source::curl, CURLE_URL_MALFORMAT, Outcome::failed, Condition::other,
     "The link isn't a valid address"},
    {Source::curl, CURLE_WEIRD_SERVER_REPLY, Outcome::failed, Condition::other,
     "The server sent an answer that couldn't be read"},
    {Source::curl, CURLE_BAD_CONTENT_ENCODING, Outcome::failed, Condition::other,
     "The server sent data that couldn't be decoded"},
    {Source::curl, CURLE_TOO_MANY_REDIRECTS, Outcome::failed, Condition::other,
     "Too many redirects"},
    {Source::curl, CURLE_PROXY, Outcome::failed, Condition::other,
     "The proxy server refused the connection"},
    {Source::curl, CURLE_WRITE_ERROR, Outcome::failed, Condition::other,
     "Couldn't write the downloaded data"},
    {Source::curl, CURLE_FILESIZE_EXCEEDED, Outcome::failed, Condition::other,
     "The file is too large"},
    {Source::curl, CURLE_OUT_OF_MEMORY, Outcome::failed, Condition::other, "Not enough memory"},
    // errno from our own file and socket calls
    {Source::system, ENOSPC, Outcome::diskFull, Condition::other, nullptr},
    {Source::system, EDQUOT, Outcome::diskFull, Condition::other, nullptr},
    {Source::system, ENETDOWN, Outcome::noNetwork, Condition::other, nullptr},
    {Source::system, ENETUNREACH, Outcome::noNetworkIfOffline, Condition::other, nullptr},
    {Source::system, EHOSTUNREACH, Outcome::noNetworkIfOffline, Condition::other, nullptr},
    {Source::system, ETIMEDOUT, Outcome::noNetworkIfOffline, Condition::timedOut, nullptr},
    {Source::system, ECONNRESET, Outcome::noNetworkIfOffline, Condition::connectionLost, kLost},
    {Source::system, EPIPE, Outcome::noNetworkIfOffline, Condition::connectionLost, kLost},
    {Source::system, ECONNABORTED, Outcome::noNetworkIfOffline, Condition::connectionLost, kLost},
};

// The source has to match too because the numbers overlap: on Linux 28 is both
// CURLE_OPERATION_TIMEDOUT and ENOSPC, a timeout in one case and a full disk in the other. Null
// for an unlisted code and for an aborted transfer, which has no row.
const Row* find(const TransferError& error) {
    for (const Row& row : kTable) {
        if (row.source == error.source && row.code == error.code) {
            return &row;
        }
    }
    return nullptr;
}

// The fallback wording for codes without a row or with a row that has no text.
std::string platformText(const TransferError& error) {
    switch (error.source) {
    case Source::curl:
        return curl_easy_strerror(static_cast<CURLcode>(error.code));
    case Source::system: {
        char buffer[256];
        // GNU strerror_r may return a static string instead of filling the buffer.
        return strerror_r(error.code, buffer, sizeof buffer);
    }
    case Source::aborted:
        return "Stopped";
    }
    return {};
}

// Reads a /proc routing table and reports whether a line is a default route that is
// up on an interface other than loopback.
template <typename Matches> bool anyRoute(const char* path, Matches matches) {
    // A table that can't be opened yields no lines and so counts as having no route, as when the
    // system runs without IPv6.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (matches(line)) {
            return true;
        }
    }
    return false;
}

constexpr unsigned kRouteUp = 0x0001;     // RTF_UP
constexpr unsigned kRouteReject = 0x0200; // RTF_REJECT

} // namespace

// The route is looked up now, while the failure is fresh, because the network may be back by the
// time the error is mapped.
TransferError TransferError::fromCurl(int curlCode, int osErrno, std::string detail) {
    TransferError error;
    error.source = Source::curl;
    error.code = curlCode;
    error.osErrno = osErrno;
    error.network = hasDefaultRoute() ? Network::online : Network::offline;
    error.detail = std::move(detail);
    return error;
}

// Call it with the saved errno value: the route lookup opens files and may change errno itself.
TransferError TransferError::fromErrno(int err) {
    TransferError error;
    error.source = Source::system;
    error.code = err;
    error.network = hasDefaultRoute() ? Network::online : Network::offline;
    return error;
}

// Needs no route lookup, since a requested stop is mapped without looking at the network.
TransferError TransferError::aborted() {
    TransferError error;
    error.source = Source::aborted;
    return error;
}

// Reads the same row as the user's text, so both stay in step when a row is changed.
TransferError::Condition TransferError::condition() const {
    const Row* row = find(*this);
    return row ? row->condition : Condition::other;
}

// True as soon as either IP version has a usable default route; the IPv6 table is read only when
// IPv4 has none.
bool hasDefaultRoute() {
    // /proc/net/route: Iface Destination Gateway Flags ... (hex, host byte order)
    const bool v4 = anyRoute("/proc/net/route", [](const std::string& line) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        // The loopback interface leads nowhere outside, and a line with too few fields is passed
        // over.
        if (!(fields >> iface >> destination >> gateway >> flags) || iface == "lo") {
            return false;
        }
        // Starts at 0 so that flags which can't be read count as a route that is down.
        unsigned bits = 0;
        std::istringstream(flags) >> std::hex >> bits;
        // Flags "0003" give 3: the up bit is set and the reject bit is not, so a zero destination
        // counts. "0201" is up but rejects its traffic and doesn't. The table's heading line drops
        // out here, as its second word is no zero address.
        return destination == "00000000" && (bits & kRouteUp) && !(bits & kRouteReject);
    });
    if (v4) {
        return true;
    }
    // /proc/net/ipv6_route: dest plen src splen nexthop metric refcnt use flags iface
    return anyRoute("/proc/net/ipv6_route", [](const std::string& line) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags,
            iface;
        // The interface comes last in this table, so all ten fields must be read in order to reach
        // it.
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
              refs >> use >> flags >> iface) ||
            iface == "lo") {
            return false;
        }
        unsigned bits = 0;
        std::istringstream(flags) >> std::hex >> bits;
        // The address is 32 hex digits without colons, and the prefix length is hex as well; a
        // default route has both at zero. The reject test matters here, since Linux may list an
        // unreachable default route on a machine without IPv6 access.
        return destination == std::string(32, '0') && prefix == "00" && (bits & kRouteUp) &&
               !(bits & kRouteReject);
    });
}

// Lives beside the table it reads; the file job's own code is elsewhere.
JobError FileJob::map(const TransferError& error) {
    // Must come before the lookup: with no row of its own, a stop would otherwise end as a failure
    // reading "Stopped".
    if (error.source == Source::aborted) {
        return JobError::cancelled();
    }
    const Row* row = find(error);
    // Chosen before the outcome is known; the outcomes that carry no text simply ignore it.
    const std::string text = row && row->text ? row->text : platformText(error);
    // An unlisted code is a plain failure with the platform's description, whatever the network
    // state.
    switch (row ? row->outcome : Outcome::failed) {
    case Outcome::noNetwork:
        return JobError::noNetwork();
    case Outcome::noNetworkIfOffline:
        // An unresolved host without a default route becomes "Waiting for a network"; with one it
        // fails with "The server couldn't be found". The stored state is used, not a new lookup.
        if (error.network == TransferError::Network::offline) {
            return JobError::noNetwork();
        }
        return JobError::failed(text);
    // libcurl reports a transfer stopped from a callback as an error of its own; it ends the same
    // way as an aborted one.
    case Outcome::cancelled:
        return JobError::cancelled();
    case Outcome::diskFull:
        return JobError::diskFull();
    case Outcome::failed:
        return JobError::failed(text);
    }
    // Reached only if the outcome holds none of the listed values; it gives the function a result
    // on every path.
    return JobError::failed(text);
}

} // namespace oblet
