/*
 * Runs HttpFetch against real servers on the loopback address and checks what reached the server,
 * what came back and how a failure is classified. An nginx child process covers redirects, cookies
 * and headers by echoing the request in its body, while a small socket server in a thread produces
 * broken, slow and silent answers. The fetch helper joins the result with the body collected so
 * far, so tests can look at both after a failure. In the nginx tests the server has to accept
 * connections before the first request goes out.
 */
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/Http.h"

#include "tests/support/FreePort.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <curl/curl.h>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using test::freePort;

// Polled while nginx starts. On loopback a port nobody listens on refuses at once, so a try costs
// little. If no socket could be made, connect fails too and the answer is false.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// nginx on 127.0.0.1 that echoes what it was sent and redirects to "localhost", a
// different cookie host on the same server.
class HttpFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zezezir-http-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        port = freePort();
        const std::string p = std::to_string(port);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before nginx reads it. With daemon and master_process off, nginx stays in the forked
        // process, so the pid kept here is the one to signal. The brackets in the echo make an
        // absent header visible as "[]".
        std::ofstream(dir / "nginx.conf")
            << "daemon off; master_process off; pid nginx.pid; error_log stderr;\n"
               "events {}\nhttp { access_log off; server { listen 127.0.0.1:"
            << p << ";\n"
            << " location /start { return 302 http://localhost:" << p << "/echo; }\n"
            << " location /relative { return 301 /echo; }\n"
            << " location /loop { return 302 /loop; }\n"
            << " location /echo { return 200 \"cookie=[$http_cookie] referer=[$http_referer] "
               "range=[$http_range] encoding=[$http_accept_encoding] host=[$host]\"; } } }\n";
        server = fork();
        if (server == 0) {
            // Dies with the test even when the test crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(),
                  "-e", "stderr", nullptr);
            // Reached only when execl fails. _exit leaves at once, without running the exit
            // handlers or flushing the output buffers copied from the test process.
            _exit(127);
        }
        bool exited = false;
        ASSERT_TRUE(test::waitUntil([&] {
            // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended.
            // Watching for that too stops the wait early when nginx can't start, for example
            // because its port was taken meanwhile.
            exited = waitpid(server, nullptr, WNOHANG) == server;
            return exited || accepts(port);
        }));
        if (exited) {
            // The child has already been reaped and its pid may be used again, so TearDown must
            // not signal it.
            server = -1;
        }
        ASSERT_FALSE(exited) << "nginx did not start";
    }
    void TearDown() override {
        // googletest calls TearDown even after a failed assertion in SetUp, so server may still be
        // -1. Passing that to kill would signal every process this user is allowed to signal.
        if (server > 0) {
            kill(server, SIGTERM);
            // Waits until nginx is gone before its folder is removed, and leaves no zombie behind.
            waitpid(server, nullptr, 0);
        }
        fs::remove_all(dir);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    fs::path dir;
    int port = 0;
    pid_t server = -1;
};

// Returning true from the callback asks for more. The body holds whatever arrived, also when the
// transfer fails later, which is how the tests below see partial answers.
std::pair<Result<HttpResponse, TransferError>, std::string>
fetch(const HttpRequest& request, const std::vector<HttpCookie>& cookies) {
    std::string body;
    auto result = HttpFetch::get(request, cookies, [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    return {std::move(result), body};
}

TEST_F(HttpFetchTest, EveryRedirectHopCarriesOnlyItsOwnCookies) {
    // The first two cookies differ in host, so each fits one hop. The third has the host of the
    // second hop but a path that doesn't cover /echo, so it must not be sent at all.
    const std::vector<HttpCookie> cookies = {
        {"ip", "1", "127.0.0.1", "/", false, std::nullopt},
        {"named", "2", "localhost", "/", false, std::nullopt},
        {"deep", "3", "localhost", "/nowhere", false, std::nullopt},
    };
    const HttpRequest request = Http::request(
        url("/start"), {{"Referer", "https://page.example/"}, {"Range", "bytes=9-"}}, cookies, 10);
    // Shows that the first hop starts with the cookie for its own address, so the different one in
    // the echo comes from the redirect.
    ASSERT_EQ(request.header("Cookie"), "ip=1");
    auto [result, body] = fetch(request, cookies);
    // The streamed message is evaluated just when the assertion fails, so error() isn't asked of a
    // successful result.
    ASSERT_TRUE(result.ok()) << FileJob::map(result.error()).message();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->url, "http://localhost:" + std::to_string(port) + "/echo");
    // The Referer survives the change of host, while the Range given with the request is expected
    // to be gone after the redirect.
    EXPECT_EQ(body, "cookie=[named=2] referer=[https://page.example/] range=[] encoding=[] "
                    "host=[localhost]");
}

TEST_F(HttpFetchTest, HeadFollowsRedirectsAndAnswersTheFinalHead) {
    auto result = HttpFetch::head(Http::request(url("/relative"), {}, {}, 10), {});
    ASSERT_TRUE(result.ok()) << FileJob::map(result.error()).message();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->url, url("/echo"));
    EXPECT_TRUE(result->header("Content-Length")) << "the head of the answer, not of the hop";
    EXPECT_FALSE(HttpFetch::head(Http::request(url("/loop"), {}, {}, 10), {}).ok())
        << "a redirect loop still ends";
}

TEST_F(HttpFetchTest, RelativeRedirectStaysWithTheSameCookies) {
    const std::vector<HttpCookie> cookies = {{"ip", "1", "127.0.0.1", "", false, std::nullopt}};
    HttpRequest request = Http::request(url("/relative"), {}, cookies, 10);
    // Set after the request was built, this header has to reach the final hop too, as the echo
    // shows.
    request.setHeader("Accept-Encoding", "identity");
    auto [result, body] = fetch(request, cookies);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(body, "cookie=[ip=1] referer=[] range=[] encoding=[identity] host=[127.0.0.1]");
}

TEST_F(HttpFetchTest, EndlessRedirectsFail) {
    auto [result, body] = fetch(Http::request(url("/loop"), {}, {}, 10), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(FileJob::map(result.error()), JobError::failed("Too many redirects"));
    // nginx sends a short page with each 302, and none of those bytes may reach the callback.
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpFetchTest, StoppingTheBodyIsOurOwnAbort) {
    // Refusing the first chunk makes the transfer fail, and that failure has to map to cancelled,
    // not to a network or write error.
    auto result = HttpFetch::get(Http::request(url("/echo"), {}, {}, 10), {},
                                 [](std::string_view) { return false; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(FileJob::map(result.error()), JobError::cancelled());
}

// A raw socket server for the faults nginx won't produce.
class FaultServer {
public:
    // silent reads the request and never answers, shortBody promises more than it sends, and
    // trickle sends slowly without finishing.
    enum class Mode { silent, shortBody, trickle };
    explicit FaultServer(Mode mode) : mode(mode) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the kernel picks a free one, and getsockname reads it
        // back for url().
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, because serve uses the listener and the mode at once. The socket already
        // listens, so a client may connect before the thread reaches accept.
        worker = std::thread([this] { serve(); });
    }
    ~FaultServer() {
        // Wakes a worker still blocked in accept, which closing the descriptor alone doesn't do on
        // Linux. The join comes last, so the thread is gone before the members it uses.
        shutdown(listener, SHUT_RDWR);
        close(listener);
        worker.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/f"; }
    // Whether the request has arrived.
    bool asked() const { return requested; }

private:
    void serve() {
        // Takes a single connection and then ends, so each fetch needs a server of its own.
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        char buffer[4096];
        (void)!recv(client, buffer, sizeof buffer, 0);
        requested = true;
        // Announces 100 bytes, sends 10 and closes, so the client can tell that 90 are missing.
        if (mode == Mode::shortBody) {
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789";
            (void)!send(client, head.data(), head.size(), MSG_NOSIGNAL);
        } else if (mode == Mode::trickle) {
            // A byte every 100 ms, never silent for long, for at most 30 s.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
            // MSG_NOSIGNAL turns writing to a closed connection into an error. Otherwise SIGPIPE
            // would end the whole test process when the client hangs up.
            bool open = send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            // At most 300 of the promised 1000 bytes are sent, so the body can't complete. The
            // loop ends early once a send fails, which keeps the destructor's join short.
            for (int i = 0; open && i < 300; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                open = send(client, "x", 1, MSG_NOSIGNAL) == 1;
            }
        } else {
            // Say nothing until the client gives up.
            (void)!recv(client, buffer, sizeof buffer, 0);
        }
        close(client);
    }

    Mode mode;
    // Written by the worker and read by the test's threads, hence atomic.
    std::atomic<bool> requested{false};
    int listener = -1;
    int port = 0;
    std::thread worker;
};

TEST(HttpFetchFaultTest, ServerClosingEarlyIsALostConnection) {
    FaultServer server(FaultServer::Mode::shortBody);
    auto [result, body] = fetch(Http::request(server.url(), {}, {}, 10), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().condition(), TransferError::Condition::connectionLost);
    // The bytes before the break are still delivered, even though the transfer counts as failed.
    EXPECT_EQ(body, "0123456789");
}

TEST(HttpFetchFaultTest, SilentServerTimesOut) {
    FaultServer server(FaultServer::Mode::silent);
    // The last argument is the allowed silence in seconds, here 1 so that the test ends quickly.
    auto [result, body] = fetch(Http::request(server.url(), {}, {}, 1), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().condition(), TransferError::Condition::timedOut);
}

TEST(HttpFetchFaultTest, TheDeadlineEndsATrickleThatIsNeverSilent) {
    FaultServer server(FaultServer::Mode::trickle);
    // A minute of silence would be needed to time out otherwise, and the server ends its
    // body (as a lost connection) only after 30 s: a time-out can be the deadline's alone.
    HttpRequest request = Http::request(server.url(), {}, {}, 60);
    // In seconds, counted over the whole transfer. At one byte each 100 ms, about 14 of the 1000
    // bytes have come by then.
    request.deadline = 1.5;
    auto [result, body] = fetch(request, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().condition(), TransferError::Condition::timedOut)
        << "ended by the server, not by the deadline";
    EXPECT_FALSE(body.empty()) << "the body was flowing";
}

TEST(HttpFetchFaultTest, CancellingEndsAWaitForASilentServer) {
    // A HEAD request has no body callback that could stop it, so both kinds have to notice the
    // cancel while waiting for the answer.
    for (const bool headOnly : {false, true}) {
        SCOPED_TRACE(headOnly ? "head" : "get");
        FaultServer server(FaultServer::Mode::silent);
        std::atomic<bool> cancelled{false};
        // Cancels once the request waits for its answer.
        std::thread canceller([&] {
            // Cancelling before the request has arrived would test a stop during connecting
            // instead of during the wait.
            test::waitUntil([&] { return server.asked(); });
            cancelled = true;
        });
        // Silent for a minute, it would end as timed out, not as cancelled.
        const HttpRequest request = Http::request(server.url(), {}, {}, 60);
        const auto isCancelled = [&] { return cancelled.load(); };
        auto result = headOnly
                          ? HttpFetch::head(request, {}, isCancelled)
                          : HttpFetch::get(
                                request, {}, [](std::string_view) { return true; }, isCancelled);
        // Has to come before the assertions: a failed ASSERT returns from the test, and destroying
        // a thread that wasn't joined terminates the program.
        canceller.join();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(FileJob::map(result.error()), JobError::cancelled())
            << "ended by the 60 s silence, not by the cancel";
    }
}

TEST(HttpFetchFaultTest, RefusedConnectionIsNoNetworkOnlyWhenOffline) {
    // Nothing listens on the port just found, so the connection is refused.
    const std::string url = "http://127.0.0.1:" + std::to_string(freePort()) + "/f";
    auto [result, body] = fetch(Http::request(url, {}, {}, 5), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, CURLE_COULDNT_CONNECT);
    // The same refusal maps to two errors, depending on whether this machine has a default route,
    // so the expected value is chosen when the test runs. This lets it pass on an offline machine
    // too.
    EXPECT_EQ(FileJob::map(result.error()), hasDefaultRoute()
                                                ? JobError::failed("Couldn't connect to the server")
                                                : JobError::noNetwork());
}

} // namespace
} // namespace oblet
