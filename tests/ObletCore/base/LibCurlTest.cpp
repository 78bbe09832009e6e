// The core's stand-ins for libcurl (base/LibCurl.cpp) against libcurl itself, through
// real transfers from the test server: every kind of option argument must arrive as
// libcurl reads it.
#include "tests/support/TestHttpServer.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace oblet {
namespace {

using test::Route;
using test::TestHttpServer;

// Write callback that collects a transfer's body in the string passed as CURLOPT_WRITEDATA. It has
// to return the full byte count, as libcurl takes any other number for a failed write and aborts
// the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// Gives each test a server of its own, so the requests and connections counted are those of that
// test alone.
class LibCurlTest : public testing::Test {
protected:
    void SetUp() override {
        // The test binary links libcurl too (for its helpers): make sure these calls go
        // through the core's stand-ins, not straight to libcurl.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD yields a handle only if the library is already in the process; otherwise
        // there is nothing to compare with.
        if (library) {
            // The library's own address for the function must differ from the one this program's
            // calls are bound to.
            ASSERT_NE(dlsym(library, "curl_easy_init"), reinterpret_cast<void*>(&curl_easy_init));
            // Even with RTLD_NOLOAD, dlopen took a reference, which is given back here.
            dlclose(library);
        }
        server.setRoute("/data.bin", Route::pattern(1000, 7));
    }

    TestHttpServer server;
};

TEST_F(LibCurlTest, EasyOptionsOfEveryArgumentKindReachLibcurlAndAnswersComeBack) {
    const std::string url = server.url("/data.bin");
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    std::string body;
    char errors[CURL_ERROR_SIZE] = "";
    // libcurl doesn't copy the list, so it must live until the transfer is over; it is freed at
    // the end of the test.
    curl_slist* headers = curl_slist_append(nullptr, "X-Probe: stand-in");
    ASSERT_NE(headers, nullptr);
    // long, data pointer, function pointer and curl_off_t options.
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK);
    // Resuming at 300 of 1000 bytes makes libcurl ask for "bytes=300-". The checks below follow
    // from that: status 206, 700 bytes received, and a body equal to the tail of the route's data.
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t{300}), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(easy), CURLE_OK) << errors;

    EXPECT_EQ(body, server.expectedBytes("/data.bin", 300, 700));
    const auto requests = server.requests("/data.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-Probe").value_or(""), "stand-in");
    EXPECT_EQ(requests[0].header("Range").value_or(""), "bytes=300-");
    // long, curl_off_t and string answers.
    long status = 0;
    curl_off_t received = 0;
    char* effective = nullptr;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_EQ(status, 206);
    EXPECT_EQ(received, 700);
    // The string belongs to the handle, so it is read before the cleanup.
    EXPECT_EQ(std::string(effective ? effective : ""), url);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
}

TEST_F(LibCurlTest, MultiHandleRunsTransfersToTheirEnd) {
    CURLM* multi = curl_multi_init();
    ASSERT_NE(multi, nullptr);
    // With one connection per host the second transfer has to wait for the first, which the
    // connection count at the end relies on.
    EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L), CURLM_OK);
    const std::string url = server.url("/data.bin");
    std::string bodies[2];
    CURL* easies[2] = {};
    for (int i = 0; i < 2; ++i) {
        easies[i] = curl_easy_init();
        ASSERT_NE(easies[i], nullptr);
        curl_easy_setopt(easies[i], CURLOPT_URL, url.c_str());
        curl_easy_setopt(easies[i], CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(easies[i], CURLOPT_WRITEDATA, &bodies[i]);
        // Travels with the handle and comes back through CURLINFO_PRIVATE, which shows that a
        // pointer survives the way in and out.
        curl_easy_setopt(easies[i], CURLOPT_PRIVATE, &bodies[i]);
        ASSERT_EQ(curl_multi_add_handle(multi, easies[i]), CURLM_OK);
    }
    int running = 1;
    int finished = 0;
    // Counts completion messages rather than trusting the running count, so that each transfer's
    // result is looked at before the loop ends.
    while (finished < 2) {
        ASSERT_EQ(curl_multi_perform(multi, &running), CURLM_OK);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            ASSERT_EQ(message->msg, CURLMSG_DONE);
            EXPECT_EQ(message->data.result, CURLE_OK);
            void* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            EXPECT_TRUE(owner == &bodies[0] || owner == &bodies[1]);
            ++finished;
        }
        // Waits for network activity, at most a second at a time, and skips the wait once both
        // transfers are done.
        if (finished < 2) {
            ASSERT_EQ(curl_multi_poll(multi, nullptr, 0, 1000, nullptr), CURLM_OK);
        }
    }
    // Nothing is polling any more; this only checks that the call gets through.
    EXPECT_EQ(curl_multi_wakeup(multi), CURLM_OK);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bodies[i], server.expectedBytes("/data.bin", 0, 1000));
        // An easy handle leaves the multi handle before it is cleaned up, and the multi handle
        // goes last.
        EXPECT_EQ(curl_multi_remove_handle(multi, easies[i]), CURLM_OK);
        curl_easy_cleanup(easies[i]);
    }
    // The connection limit of one made the two share a connection, one after the other.
    EXPECT_EQ(server.connectionsAccepted(), 1);
    EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
}

TEST_F(LibCurlTest, UrlsAreParsedAndErrorsNamedByLibcurl) {
    CURLU* url = curl_url();
    ASSERT_NE(url, nullptr);
    // Parsing resolves the dot segments, so /a/../b becomes /b, while the host keeps its capitals.
    EXPECT_EQ(curl_url_set(url, CURLUPART_URL, "http://Example.ORG:8080/a/../b?q=1", 0), CURLUE_OK);
    char* host = nullptr;
    char* path = nullptr;
    ASSERT_EQ(curl_url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
    ASSERT_EQ(curl_url_get(url, CURLUPART_PATH, &path, 0), CURLUE_OK);
    EXPECT_STREQ(host, "Example.ORG");
    EXPECT_STREQ(path, "/b");
    // curl_url_get hands out allocated copies that the caller must release with curl_free.
    curl_free(host);
    curl_free(path);
    // The IPv6 bracket is never closed, so the parser must refuse the URL, and its error code must
    // come back.
    EXPECT_NE(curl_url_set(url, CURLUPART_URL, "http://[::1", 0), CURLUE_OK);
    curl_url_cleanup(url);

    EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
}

} // namespace
} // namespace oblet
