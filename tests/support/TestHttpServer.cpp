/*
 * Runs a real HTTP server on a loopback port, with answers and faults scripted per path. An
 * acceptor thread gives each connection a thread of its own, which reads a request, decides under
 * the lock what it gets (admit), answers with the lock released, and at the end closes the socket
 * in the way the last answer calls for (finish). Routes, counters and the log sit in State behind
 * one mutex. A Route does not change once set and is shared by pointer, so a test can replace it
 * while an older answer is still going out.
 */
#include "tests/support/TestHttpServer.h"

#include "tests/support/ByteRanges.h"
#include "tests/support/HttpWire.h"
#include "tests/support/RouteContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace oblet::test {

namespace {

constexpr std::size_t kChunk = 64 * 1024; // bytes per send of a body
// The longest finish() waits for the client before it closes the socket anyway.
constexpr auto kLingerLimit = std::chrono::seconds(2);

// How a connection ends after an answer.
enum class Ending {
    KeepOpen, // ready for the next request
    Close,    // FIN after the answer, then wait for the client to close
    Reset,    // RST once the client has everything already sent
    Gone,     // the socket failed or the server stops: just close
};

// What the server remembers about a path, which outlives the Route itself. removeRoute clears just
// the pointer, and setRoute resets the fault counters and the gate but keeps the bumps, the
// content requests and the stats, so version numbers do not start again when a route is replaced.
struct RouteState {
    std::shared_ptr<const Route> route;
    int bumps = 0;           // bumpVersion calls
    int contentRequests = 0; // requests that reached the content, for changeEveryRequests
    int failuresUsed = 0;    // since setRoute
    int dropsUsed = 0;       // since setRoute
    int gatesUsed = 0;       // since setRoute
    bool gateOpen = false;   // until setRoute
    int gateOpenings = 0;    // openGate calls: a held body goes on once this moves
    RouteStats stats;

    // The version the next content request gets. With one bump, changeEveryRequests at 3 and 7
    // content requests so far, it is 1 + 7 / 3 = 3.
    int nextVersion() const {
        int every = route ? route->changeEveryRequests : 0;
        return bumps + (every > 0 ? contentRequests / every : 0);
    }
};

// Owned through a unique_ptr in State::connections, so its address stays the same while its thread
// works on it by reference.
struct Connection {
    int id = 0;
    int fd = -1; // closed and set to -1 by its own thread, under State::mutex
    std::thread thread;
    // Set by the connection's thread as its last step, outside the lock, hence atomic. It tells
    // the acceptor that the thread can be joined without a real wait.
    std::atomic<bool> finished = false;
};

// What the server decided for one request, under the lock, before answering.
struct Admission {
    enum class Answer { NotFound, Handler, Failure, Redirect, Echo, Content };
    Answer answer = Answer::NotFound;
    // Keeps the route alive until the answer is out, even when a test replaces or removes it
    // meanwhile.
    std::shared_ptr<const Route> route;
    // Fixed at admission, so the bytes and the validators of an answer agree even when bumpVersion
    // is called halfway through.
    int version = 0;
    bool drop = false;
    bool gate = false; // the body meets the route's gate
};

} // namespace

// Shared by the owner's thread, the acceptor and the connection threads, which hold pointers to
// this object and not to the TestHttpServer around it. `mutex` guards the routes, the log, the
// accepted count and the stop flag. The connection list changes under it too, until the acceptor
// has ended.
struct TestHttpServer::State {
    mutable std::mutex mutex;
    std::condition_variable stopping; // wakes throttled senders
    std::condition_variable gates;    // a gate opened, or a body reached or left one
    bool stopRequested = false;
    bool joined = false; // touched only by the owner's thread
    int listenFd = -1;
    // The read end of a pipe that the acceptor polls beside the listener. The byte stop() writes
    // to the other end wakes a poll that has no timeout.
    int wakeRead = -1;
    int wakeWrite = -1;
    std::map<std::string, RouteState, std::less<>> routes;
    std::vector<Request> log;
    int accepted = 0;
    std::list<std::unique_ptr<Connection>> connections;
    std::thread acceptor;

    void acceptLoop();
    void serve(Connection& connection);
    Admission admit(const Request& request);
    Ending answer(int fd, const Request& request, const Admission& admission, bool closeAfter);
    Ending answerContent(int fd, const Request& request, const Admission& admission,
                         bool closeAfter);
    Ending sendBody(int fd, const Request& request, const Admission& admission,
                    const RouteContent::Selected& content, std::uint64_t first,
                    std::uint64_t length, bool closeAfter);
    // Sends nothing more until the client closes (or the server stops).
    Ending holdUntilClientLeaves(int fd, const std::string& path);
    // Waits at `path`'s gate; true once it opens, false when the client leaves or the
    // server stops first.
    bool holdAtGate(int fd, const std::string& path);
    void finish(Connection& connection, Ending ending);
    // Waits until `due`; false when the server stops first.
    bool waitUntil(std::chrono::steady_clock::time_point due);
};

// The first match wins, so a repeated header yields its earliest value.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (HttpWire::equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

TestHttpServer::TestHttpServer() : state(std::make_unique<State>()) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int pipeFds[2];
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "TestHttpServer cannot listen on 127.0.0.1: " << std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        // No thread was started, so stop() must return early instead of joining one.
        state->joined = true;
        return;
    }
    state->listenFd = fd;
    state->wakeRead = pipeFds[0];
    state->wakeWrite = pipeFds[1];
    boundPort = ntohs(address.sin_port);
    // Started last, when the descriptors it polls are in place. The socket is already listening,
    // so a client can connect before this thread first runs.
    state->acceptor = std::thread([s = state.get()] { s->acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    stop();
}

// Ends the threads before closing the descriptors they use: set the flag, wake the sleepers, join
// the acceptor, then join the connections. A second call returns at once, so a test may stop the
// server itself and leave the destructor nothing to do.
void TestHttpServer::stop() {
    if (state->joined) {
        return;
    }
    state->joined = true;
    {
        std::lock_guard lock(state->mutex);
        state->stopRequested = true;
        state->gates.notify_all();
        // Wakes threads blocked in recv or send; each closes its own descriptor.
        for (auto& connection : state->connections) {
            // A value of -1 means the thread has closed its socket. The kernel may have given that
            // number to another file since, and a shutdown by number would hit the wrong one.
            if (connection->fd >= 0) {
                ::shutdown(connection->fd, SHUT_RDWR);
            }
        }
    }
    state->stopping.notify_all();
    char wake = 1;
    (void)!::write(state->wakeWrite, &wake, 1);
    // A connection accepted at this very moment is not missed: acceptLoop looks at stopRequested
    // under the lock and closes the socket instead of adding it.
    state->acceptor.join();
    // The acceptor has ended, so the list no longer changes.
    for (auto& connection : state->connections) {
        // Joined without the lock, because the threads need it in finish() before they can end.
        connection->thread.join();
    }
    state->connections.clear();
    ::close(state->listenFd);
    ::close(state->wakeRead);
    ::close(state->wakeWrite);
}

std::string TestHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(boundPort);
}

std::string TestHttpServer::url(std::string_view path) const {
    return baseUrl() + std::string(path);
}

void TestHttpServer::setRoute(const std::string& path, Route route) {
    std::lock_guard lock(state->mutex);
    RouteState& entry = state->routes[path];
    // A new object, not a change in place: threads that are still answering keep reading the old
    // one without the lock.
    entry.route = std::make_shared<const Route>(std::move(route));
    entry.failuresUsed = 0;
    entry.dropsUsed = 0;
    entry.gatesUsed = 0;
    entry.gateOpen = false;
}

// The path answers 404 from now on. The entry itself stays, which keeps its stats and version and
// leaves the reference held in holdAtGate valid.
void TestHttpServer::removeRoute(const std::string& path) {
    std::lock_guard lock(state->mutex);
    auto it = state->routes.find(path);
    if (it != state->routes.end()) {
        it->second.route.reset();
    }
}

int TestHttpServer::bumpVersion(const std::string& path) {
    std::lock_guard lock(state->mutex);
    // Creates the entry when the path is new, so bumps made before setRoute count as well.
    RouteState& entry = state->routes[path];
    ++entry.bumps;
    return entry.nextVersion();
}

int TestHttpServer::version(const std::string& path) const {
    std::lock_guard lock(state->mutex);
    auto it = state->routes.find(path);
    return it == state->routes.end() ? 0 : it->second.nextVersion();
}

// The tag belongs to the version the next content request would get. With changeEveryRequests that
// can already differ from the one last sent.
std::string TestHttpServer::etag(const std::string& path) const {
    std::lock_guard lock(state->mutex);
    auto it = state->routes.find(path);
    if (it == state->routes.end() || !it->second.route) {
        return {};
    }
    return RouteContent::etag(*it->second.route, path, it->second.nextVersion());
}

// Works out the bytes with the same RouteContent calls the sending side uses. The result is cut at
// the end of the body: offset 90 and length 20 in a body of 100 bytes give 10 bytes. It is empty
// when the path has no route, when the offset is at or past the end, and when reading fails.
// Without `version` it takes the one the next request would get.
std::string TestHttpServer::expectedBytes(const std::string& path, std::uint64_t offset,
                                          std::size_t length, std::optional<int> version) const {
    std::shared_ptr<const Route> route;
    int at = 0;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->routes.find(path);
        if (it == state->routes.end() || !it->second.route) {
            return {};
        }
        // Holding the pointer lets the lock go before the file is touched, so slow reading does
        // not block the server's threads.
        route = it->second.route;
        at = version.value_or(it->second.nextVersion());
    }
    RouteContent::Selected content = RouteContent::at(*route, at);
    std::optional<std::uint64_t> size = RouteContent::size(content);
    if (!size || offset >= *size) {
        return {};
    }
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(length, *size - offset)),
                    '\0');
    int fd = -1;
    if (content.body->kind == Body::Kind::File) {
        // When this fails, fd stays -1, so reading from it fails too and the result is empty.
        fd = ::open(content.body->file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    bool ok = RouteContent::read(content, fd, offset, out);
    if (fd >= 0) {
        ::close(fd);
    }
    return ok ? out : std::string();
}

std::vector<Request> TestHttpServer::requests() const {
    std::lock_guard lock(state->mutex);
    return state->log;
}

std::vector<Request> TestHttpServer::requests(std::string_view path) const {
    std::lock_guard lock(state->mutex);
    std::vector<Request> out;
    std::copy_if(state->log.begin(), state->log.end(), std::back_inserter(out),
                 [&](const Request& request) { return request.path == path; });
    return out;
}

RouteStats TestHttpServer::stats(const std::string& path) const {
    std::lock_guard lock(state->mutex);
    auto it = state->routes.find(path);
    return it == state->routes.end() ? RouteStats{} : it->second.stats;
}

// Leaves two marks. gateOpen lets bodies that arrive later pass until the next setRoute, and the
// moved gateOpenings count releases those that are waiting now.
void TestHttpServer::openGate(const std::string& path) {
    std::lock_guard lock(state->mutex);
    RouteState& entry = state->routes[path];
    entry.gateOpen = true;
    ++entry.gateOpenings;
    state->gates.notify_all();
}

bool TestHttpServer::waitForHeld(const std::string& path, int count,
                                 std::chrono::milliseconds limit) const {
    return waitFor(
        path, [count](const RouteStats& stats) { return stats.heldNow >= count; }, limit);
}

// The condition is tested before the deadline, so it gets one look even with a limit of zero and a
// last one after the final wait.
bool TestHttpServer::waitFor(const std::string& path,
                             const std::function<bool(const RouteStats&)>& condition,
                             std::chrono::milliseconds limit) const {
    const WaitDeadline deadline(limit);
    for (;;) {
        // The condition runs unlocked: it may call back into the server.
        if (condition(stats(path))) {
            return true;
        }
        if (deadline.passed()) {
            return false;
        }
        // Gates wake this at once; other counters are looked at again every few ms.
        std::unique_lock lock(state->mutex);
        // It does not matter why this wakes, since the loop takes fresh stats and tests the
        // condition again.
        state->gates.wait_for(lock, std::chrono::milliseconds(5));
    }
}

int TestHttpServer::connectionsAccepted() const {
    std::lock_guard lock(state->mutex);
    return state->accepted;
}

void TestHttpServer::clearLog() {
    std::lock_guard lock(state->mutex);
    state->log.clear();
}

void TestHttpServer::State::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listener, so clients still queued in the backlog cannot delay a
        // stop.
        if (fds[1].revents != 0) {
            return;
        }
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Head and body go out in separate sends; Nagle would hold the body back.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        std::lock_guard lock(mutex);
        // Clears out connections that have ended, so a long test does not pile up threads. Joining
        // under the lock cannot deadlock, because a thread sets `finished` after it has released
        // the mutex for the last time.
        connections.remove_if([](const std::unique_ptr<Connection>& connection) {
            if (!connection->finished) {
                return false;
            }
            connection->thread.join();
            return true;
        });
        // stop() may already have gone through the list, and a connection added after that would
        // not be shut down, which could leave its join waiting.
        if (stopRequested) {
            ::close(fd);
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->id = ++accepted;
        connection->fd = fd;
        Connection& ref = *connection;
        connections.push_back(std::move(connection));
        // `ref` outlasts the move above, since the list owns the same object. The entry is dropped
        // after its thread has been joined.
        ref.thread = std::thread([this, &ref] { serve(ref); });
    }
}

// Answers the requests of one connection in turn until an answer, a bad request or the client ends
// it, then leaves the closing to finish(). `pending` is declared outside the loop because it
// carries over from one request to the next.
void TestHttpServer::State::serve(Connection& connection) {
    const int fd = connection.fd; // only this thread closes it
    std::string pending;
    Ending ending = Ending::Close;
    for (;;) {
        Request request;
        HttpWire::ReadStatus status = HttpWire::readRequest(fd, pending, request);
        if (status == HttpWire::ReadStatus::Closed) {
            // Nobody is left to read an answer, so finish() need not wait for the client either.
            ending = Ending::Gone;
            break;
        }
        if (status != HttpWire::ReadStatus::Complete) {
            // After a request that could not be read it is unclear where the next one would begin,
            // so the connection ends with this answer.
            int code = status == HttpWire::ReadStatus::Unsupported ? 501 : 400;
            HttpWire::sendAll(
                fd, HttpWire::head(code, {{"Content-Length", "0"}, {"Connection", "close"}}));
            ending = Ending::Close;
            break;
        }
        request.connection = connection.id;
        Admission admission = admit(request);
        // Either side can ask for the close. The answer then says so in a Connection header, so
        // the client does not reuse the connection.
        bool closeAfter = HttpWire::wantsClose(request) ||
                          (admission.route && admission.route->keepAlive == KeepAlive::Refused);
        ending = answer(fd, request, admission, closeAfter);
        if (ending != Ending::KeepOpen) {
            break;
        }
    }
    finish(connection, ending);
}

// Decides the answer and moves the counters behind it in one locked step, so requests on different
// connections cannot share a fault slot or miscount a version. The order of the tests is the
// precedence: handler, failure, redirect, echoed header, content. A path without a route is logged
// too, but gets no stats.
Admission TestHttpServer::State::admit(const Request& request) {
    using Answer = Admission::Answer;
    std::lock_guard lock(mutex);
    log.push_back(request);
    Admission admission;
    auto it = routes.find(request.path);
    if (it == routes.end() || !it->second.route) {
        return admission;
    }
    RouteState& entry = it->second;
    const Route& route = *entry.route;
    admission.route = entry.route;
    ++entry.stats.requests;
    if (route.handler) {
        admission.answer = Answer::Handler;
    } else if (route.failure && entry.failuresUsed < route.failure->firstRequests) {
        // With firstRequests at 2, the first two requests after setRoute fail and the third falls
        // through to the tests below.
        ++entry.failuresUsed;
        ++entry.stats.failures;
        admission.answer = Answer::Failure;
    } else if (route.redirect) {
        admission.answer = Answer::Redirect;
    } else if (!route.echoHeader.empty()) {
        admission.answer = Answer::Echo;
    } else {
        admission.answer = Answer::Content;
        // Read before the count goes up. With changeEveryRequests at 2, the first two requests get
        // version 0 and the third gets version 1. HEAD requests count here as well.
        admission.version = entry.nextVersion();
        ++entry.contentRequests;
        // Limited to GET because a HEAD answer has no body to cut, and it would use up a slot for
        // nothing.
        if (request.method == "GET" && route.drop && entry.dropsUsed < route.drop->firstRequests) {
            ++entry.dropsUsed;
            ++entry.stats.drops;
            admission.drop = true;
        }
        // A body that meets an open gate takes no slot.
        if (request.method == "GET" && route.gate && !entry.gateOpen &&
            entry.gatesUsed < route.gate->firstRequests) {
            ++entry.gatesUsed;
            admission.gate = true;
        }
    }
    return admission;
}

// Builds the short answers in memory and sends head and body together; content has its own path in
// answerContent.
Ending TestHttpServer::State::answer(int fd, const Request& request, const Admission& admission,
                                     bool closeAfter) {
    using Answer = Admission::Answer;
    const bool head = request.method == "HEAD";
    HeaderList headers;
    std::string body;
    int status = 200;
    switch (admission.answer) {
    case Answer::Content:
        return answerContent(fd, request, admission, closeAfter);
    case Answer::NotFound:
        status = 404;
        headers = {{"Content-Type", "text/plain"}};
        body = "no route for " + request.path + "\n";
        break;
    case Answer::Handler: {
        // Called without the lock, so a handler may call back into the server or block without
        // stopping other connections.
        Response response = admission.route->handler(request);
        status = response.status;
        headers = std::move(response.headers);
        body = std::move(response.body);
        break;
    }
    case Answer::Failure: {
        const StatusFault& failure = *admission.route->failure;
        status = failure.status;
        headers = {{"Content-Type", "text/plain"}};
        if (!failure.retryAfter.empty()) {
            headers.emplace_back("Retry-After", failure.retryAfter);
        }
        body = std::to_string(status) + " " + std::string(HttpWire::reason(status)) + "\n";
        break;
    }
    case Answer::Redirect:
        status = admission.route->redirect->status;
        headers = {{"Location", admission.route->redirect->location}};
        break;
    case Answer::Echo:
        headers = {{"Content-Type", "text/plain"}};
        body = request.header(admission.route->echoHeader).value_or("");
        break;
    }
    // A handler's response is sent with its own headers, without the route's extra ones.
    if (admission.route && admission.answer != Answer::Handler) {
        const HeaderList& extra = admission.route->headers;
        headers.insert(headers.end(), extra.begin(), extra.end());
    }
    // A chunked body (RFC 9112 section 6.1) carries no Content-Length.
    bool hasLength = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return HttpWire::equalsIgnoringCase(header.first, "Content-Length") ||
               HttpWire::equalsIgnoringCase(header.first, "Transfer-Encoding");
    });
    // Without a length the client could not tell where the body ends on a connection that stays
    // open.
    if (!hasLength) {
        headers.emplace_back("Content-Length", std::to_string(body.size()));
    }
    if (closeAfter) {
        headers.emplace_back("Connection", "close");
    }
    std::string out = HttpWire::head(status, headers);
    // HEAD gets the headers a GET would, with the length of the body it leaves out.
    if (!head) {
        out += body;
    }
    if (!HttpWire::sendAll(fd, out)) {
        return Ending::Gone;
    }
    return closeAfter ? Ending::Close : Ending::KeepOpen;
}

// Sends the head for the admitted version, then hands the chosen bytes to sendBody. The size is
// taken once, and the range, the Content-Range and the Content-Length are all worked out from it,
// so they agree with one another.
Ending TestHttpServer::State::answerContent(int fd, const Request& request,
                                            const Admission& admission, bool closeAfter) {
    using Kind = ByteRanges::Selection::Kind;
    const Route& route = *admission.route;
    RouteContent::Selected content = RouteContent::at(route, admission.version);
    std::optional<std::uint64_t> size = RouteContent::size(content);
    // A file whose size cannot be read is answered with 404 and enters none of the answer counters
    // below.
    if (!size) {
        HeaderList headers = {{"Content-Length", "0"}};
        if (closeAfter) {
            headers.emplace_back("Connection", "close");
        }
        if (!HttpWire::sendAll(fd, HttpWire::head(404, headers))) {
            return Ending::Gone;
        }
        return closeAfter ? Ending::Close : Ending::KeepOpen;
    }
    const std::string etag = RouteContent::etag(route, request.path, admission.version);
    const std::string lastModified = RouteContent::lastModified(route, admission.version);

    ByteRanges::Selection selection;
    std::optional<std::string> range = request.header("Range");
    // Range is defined for GET only (RFC 9110 §14.2).
    if (request.method == "GET" && route.ranges == RangeMode::Honoured && range) {
        selection = ByteRanges::select(*range, *size);
        std::optional<std::string> ifRange = request.header("If-Range");
        // In other If-Range modes the part is served even when the validator names different
        // content.
        if (selection.kind != Kind::Whole && ifRange && route.ifRange == IfRangeMode::Honoured &&
            !ByteRanges::ifRangeMatches(*ifRange, etag, lastModified)) {
            // The client's earlier bytes belong to different content, so the range is forgotten
            // and the whole body goes out with 200.
            selection = {};
        }
    }

    HeaderList headers = {{"Content-Type", route.contentType}};
    if (route.ranges == RangeMode::Honoured) {
        headers.emplace_back("Accept-Ranges", "bytes");
    } else if (route.ranges == RangeMode::Refused) {
        headers.emplace_back("Accept-Ranges", "none");
    }
    if (!etag.empty()) {
        headers.emplace_back("ETag", etag);
    }
    if (!lastModified.empty()) {
        headers.emplace_back("Last-Modified", lastModified);
    }
    if (!route.contentDisposition.empty()) {
        headers.emplace_back("Content-Disposition", route.contentDisposition);
    }
    headers.insert(headers.end(), route.headers.begin(), route.headers.end());

    int status = 200;
    std::uint64_t first = 0;
    std::uint64_t length = *size;
    if (selection.kind == Kind::Part) {
        status = 206;
        first = selection.first;
        // `last` is inclusive, hence the + 1: bytes 0 to 99 of 1000 are 100 bytes, announced as
        // "bytes 0-99/1000".
        length = selection.last - selection.first + 1;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(selection.first) + "-" +
                                                  std::to_string(selection.last) + "/" +
                                                  std::to_string(*size));
    } else if (selection.kind == Kind::Unsatisfiable) {
        status = 416;
        length = 0;
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(*size));
    }
    headers.emplace_back("Content-Length", std::to_string(length));
    if (closeAfter) {
        headers.emplace_back("Connection", "close");
    }
    {
        // Counted before the head goes out, so a test that has received the answer finds it in the
        // stats.
        std::lock_guard lock(mutex);
        RouteStats& stats = routes[request.path].stats;
        if (status == 200) {
            ++stats.wholeAnswers;
        } else if (status == 206) {
            ++stats.partialAnswers;
        } else {
            ++stats.unsatisfiableAnswers;
        }
    }
    if (!HttpWire::sendAll(fd, HttpWire::head(status, headers))) {
        return Ending::Gone;
    }
    // With nothing to send, the route's drop, stall and gate do not come into play and the
    // connection ends as usual.
    if (request.method == "HEAD" || length == 0) {
        return closeAfter ? Ending::Close : Ending::KeepOpen;
    }
    return sendBody(fd, request, admission, content, first, length, closeAfter);
}

// Sends `length` bytes of the body from `first`, with the route's faults applied. A drop or a
// stall lowers the limit, the gate pauses the loop once, and the rate spaces out the sends. The
// head has already promised the full length, so a lowered limit shows up at the client as a body
// that breaks off.
Ending TestHttpServer::State::sendBody(int fd, const Request& request, const Admission& admission,
                                       const RouteContent::Selected& content, std::uint64_t first,
                                       std::uint64_t length, bool closeAfter) {
    const Route& route = *admission.route;
    std::uint64_t limit = length;
    if (admission.drop) {
        limit = std::min(length, route.drop->afterBodyBytes);
    }
    const bool stall = route.stallAfterBodyBytes && request.method == "GET";
    if (stall) {
        // The smaller mark decides: a body of 1000 bytes with a drop after 300 and a stall after
        // 200 stops at 200.
        limit = std::min(limit, *route.stallAfterBodyBytes);
    }
    std::size_t chunk = kChunk;
    // At 1,000,000 bytes a second a send carries 50,000 bytes. At 10 the division gives 0, and the
    // clamp raises it to 1 so the loop still moves forward.
    if (route.bytesPerSecond > 0) {
        // About twenty sends a second keeps the pace smooth at any rate.
        chunk = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(route.bytesPerSecond / 20, 1, kChunk));
    }
    int fileFd = -1;
    if (content.body->kind == Body::Kind::File) {
        fileFd = ::open(content.body->file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fileFd < 0) {
            // The status line is already out, so closing early is the one way left to signal the
            // failure.
            return Ending::Gone;
        }
    }
    // Where the body waits for the gate; `limit` when it ends (or is cut) first.
    std::uint64_t gateAt = limit;
    if (admission.gate) {
        // A mark of 0 holds the body back after the head has gone out. A mark at or past the limit
        // is not waited at, because the loop ends first.
        gateAt = std::min(limit, route.gate->afterBodyBytes);
    }
    std::vector<char> buffer(chunk);
    auto start = std::chrono::steady_clock::now();
    std::uint64_t sentAtStart = 0; // the pace counts from here, after any wait at the gate
    std::uint64_t sent = 0;
    Ending ending = Ending::KeepOpen;
    while (sent < limit) {
        if (sent == gateAt) {
            // Moved to the end so the gate is met once and the next sends may run up to the limit.
            gateAt = limit;
            if (!holdAtGate(fd, request.path)) {
                ending = Ending::Gone;
                break;
            }
            start = std::chrono::steady_clock::now();
            sentAtStart = sent;
        }
        // Cut at the gate and not at the limit, so `sent` lands exactly on it: with the gate at
        // 100,000 bytes and full chunks, the sends are 65,536 and 34,464 bytes.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, gateAt - sent));
        std::span<char> piece(buffer.data(), n);
        if (!RouteContent::read(content, fileFd, first + sent, piece)) {
            ending = Ending::Gone;
            break;
        }
        {
            // Counted before sending so a test that has just read these bytes sees them.
            std::lock_guard lock(mutex);
            routes[request.path].stats.bodyBytesSent += n;
        }
        std::size_t written = HttpWire::sendSome(fd, piece);
        sent += written;
        if (written < n) {
            std::lock_guard lock(mutex);
            // Takes back what was counted ahead but not written, so the total matches the bytes
            // handed to the socket.
            routes[request.path].stats.bodyBytesSent -= n - written;
            ending = Ending::Gone;
            break;
        }
        if (route.bytesPerSecond > 0 && sent < limit) {
            // The due time comes from the total since `start`, so time spent in sending does not
            // add up as delay: 50,000 bytes at 100,000 a second are due half a second after it.
            // Floating point is used because bytes times 1e9 would overflow 64 bits beyond about
            // 18 GB.
            auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                   static_cast<long double>(sent - sentAtStart) * 1e9L /
                                   static_cast<long double>(route.bytesPerSecond)));
            if (!waitUntil(due)) {
                ending = Ending::Gone;
                break;
            }
        }
    }
    if (fileFd >= 0) {
        ::close(fileFd);
    }
    if (ending != Ending::KeepOpen) {
        return ending;
    }
    // Tested before the drop, so a route with both holds the connection and does not cut it.
    if (stall) {
        return holdUntilClientLeaves(fd, request.path);
    }
    if (admission.drop) {
        return route.drop->kind == DropKind::Reset ? Ending::Reset : Ending::Close;
    }
    return closeAfter ? Ending::Close : Ending::KeepOpen;
}

// Polls in slices of 50 ms to notice a stop, and throws away what the client still sends.
// `stalled` rises on entry and `stallsLeft` when the client goes, so a test can tell that a client
// gave up; a stop leaves `stallsLeft` alone.
Ending TestHttpServer::State::holdUntilClientLeaves(int fd, const std::string& path) {
    {
        std::lock_guard lock(mutex);
        ++routes[path].stats.stalled;
    }
    char sink[4096];
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopRequested) {
                return Ending::Gone;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) {
            std::lock_guard lock(mutex);
            ++routes[path].stats.stallsLeft;
            return Ending::Gone;
        }
    }
}

bool TestHttpServer::State::holdAtGate(int fd, const std::string& path) {
    std::unique_lock lock(mutex);
    RouteState& entry = routes[path]; // map nodes stay put; routes are never erased
    // The gate may have opened between the admission and the moment the body got here.
    if (entry.gateOpen) {
        return true;
    }
    // Compared as a count and not through gateOpen, so an opening is noticed even when setRoute
    // closes the gate again before this thread wakes.
    const int openings = entry.gateOpenings;
    ++entry.stats.held;
    ++entry.stats.heldNow;
    // Wakes waitFor(), which may be waiting for this body to arrive.
    gates.notify_all();
    bool opened = false;
    for (;;) {
        if (gates.wait_for(lock, std::chrono::milliseconds(10),
                           [&] { return stopRequested || entry.gateOpenings != openings; })) {
            // When the server stops, the body must not go on, even if the gate opened at the same
            // time.
            opened = !stopRequested;
            break;
        }
        // POLLRDHUP sees the client's FIN without reading what it may have sent.
        pollfd p{fd, POLLRDHUP, 0};
        // The timeout is zero because the lock is held here. The pause between looks comes from
        // the wait above, which releases it.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            ++entry.stats.leftWhileHeld;
            break;
        }
    }
    --entry.stats.heldNow;
    gates.notify_all();
    return opened;
}

// wait_until returns the predicate's value, so true means a stop and is turned round. A due time
// already past returns at once, which lets a sender that is behind catch up.
bool TestHttpServer::State::waitUntil(std::chrono::steady_clock::time_point due) {
    std::unique_lock lock(mutex);
    return !stopping.wait_until(lock, due, [this] { return stopRequested; });
}

// Closes the socket in the way `ending` asks for. Close and Reset first give the client up to
// kLingerLimit, cut short by a stop; Gone goes straight to the close.
void TestHttpServer::State::finish(Connection& connection, Ending ending) {
    const int fd = connection.fd;
    const auto deadline = std::chrono::steady_clock::now() + kLingerLimit;
    auto stillWaiting = [&] {
        std::lock_guard lock(mutex);
        return !stopRequested && std::chrono::steady_clock::now() < deadline;
    };
    if (ending == Ending::Close) {
        // Closing with unread input would turn the FIN into an RST; read until the
        // client closes its side.
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        while (stillWaiting()) {
            pollfd p{fd, POLLIN, 0};
            // What arrives is thrown away; 0 is the client's own FIN and a negative result is a
            // broken connection.
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) {
                break;
            }
        }
    } else if (ending == Ending::Reset) {
        // An RST throws away whatever is still queued; let the client receive the bytes
        // before the cut so the drop happens exactly where the route says.
        int queued = 0;
        // SIOCOUTQ counts the bytes the peer has not yet acknowledged, so 0 means they have
        // reached the client's side.
        while (stillWaiting() && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Lingering with a time of zero makes close() send an RST in place of the usual FIN.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    {
        // The close and the -1 happen under one lock, so stop() cannot see a number that has been
        // closed and perhaps reused.
        std::lock_guard lock(mutex);
        ::close(fd);
        connection.fd = -1;
    }
    // Must stay the last step: once it is set, the acceptor may join this thread and destroy the
    // Connection.
    connection.finished = true;
}

} // namespace oblet::test
