#pragma once

#include <string>

namespace oblet {

// A failure of one transfer as the platform reported it, before it is worded for the
// user: a libcurl result code, an errno from our own file or socket calls, or our own
// abort of the transfer. Plain value, so no curl type reaches a header.
struct TransferError {
    enum class Source {
        curl,    // `code` is a CURLcode
        system,  // `code` is an errno value
        aborted, // we stopped the transfer ourselves (pause, engine stop)
    };
    // Whether the machine had a network when the error happened: a failed name lookup
    // or connect means "no network" only while offline.
    enum class Network { online, offline };
    // What went wrong on the wire, for callers that treat a stalled or dropped
    // connection differently from other failures.
    enum class Condition {
        timedOut,       // nothing arrived within the timeout
        connectionLost, // the connection broke or closed before the body was complete
        other,
    };

    Source source = Source::curl;
    int code = 0;    // CURLcode or errno, by `source`
    int osErrno = 0; // curl only: the socket's errno when curl knows it, else 0
    Network network = Network::online;
    std::string detail; // curl's error buffer, when it said more than its code does

    // A curl failure; samples whether the machine has a route to any network now.
    static TransferError fromCurl(int curlCode, int osErrno = 0, std::string detail = {});
    static TransferError fromErrno(int err);
    static TransferError aborted();

    Condition condition() const;

    bool operator==(const TransferError&) const = default;
};

// Whether the kernel has a default route (IPv4 or IPv6) over an interface other than
// loopback. False when the routing tables can't be read.
bool hasDefaultRoute();

} // namespace oblet
