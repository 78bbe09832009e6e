/*
 * Runs a real FileJob against a local HTTP server and hands the test its outcome. startFor()
 * builds the job's input, launch() starts it and ties its finish callback to a future, and wait()
 * or run() takes the outcome, which expectSaved() compares with the bytes from source(). The
 * server and the temporary folder live as long as the fixture, so a second job with the same id
 * finds the work folder of the first: that is how tests stage a pause and a resume.
 */
#pragma once

#include "ObletCore/download/FileJob.h"
#include "tests/support/HeldTransfer.h"
#include "tests/support/Pattern.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <sstream>
#include <string>

namespace oblet::test {

inline std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A file that can't be opened reads as an empty string, just like an empty file, so a test that
// must tell them apart has to check that the file exists.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file job against a real server, with real folders and shortened waits.
class FileJobFixture : public ::testing::Test {
protected:
    static FileJob::Timing fast() {
        FileJob::Timing t;
        // The job's "second" lasts 20 ms here, so a retry delay of 4 takes 80 ms.
        t.second = std::chrono::milliseconds(20);
        t.probeTimeout = 3;
        t.transferTimeout = 3;
        t.saveEvery = std::chrono::milliseconds(50);
        return t;
    }

    // A part gathers up to this many bytes before writing them: one held at the server's
    // gate after G bytes has stored at least G minus this.
    static constexpr std::int64_t kUnstored = 512 << 10;

    std::filesystem::path dest() const { return dir.path() / "dest"; }
    std::filesystem::path work(int id = 1) const {
        return dir.path() / "parts" / std::to_string(id);
    }

    JobStart startFor(const std::string& url, const std::string& name, int connections = 4,
                      int id = 1) {
        JobStart start;
        start.download.id = id;
        start.download.url = url;
        start.download.fileName = name;
        start.workDir = work(id);
        start.destDir = dest();
        start.connections = connections;
        start.progress = std::make_shared<JobProgress>();
        return start;
    }

    // A job whose outcome arrives in the returned future.
    struct Running {
        std::unique_ptr<FileJob> job;
        std::shared_ptr<JobProgress> progress;
        std::future<JobOutcome> outcome;
    };

    static Running launch(JobStart start, FileJob::Timing timing = fast()) {
        // A promise can't be copied; holding it through a shared pointer keeps the callback
        // copyable and the promise alive as long as the callback.
        auto promise = std::make_shared<std::promise<JobOutcome>>();
        Running r;
        r.outcome = promise->get_future();
        // Must be copied before `start` is moved into the job below.
        r.progress = start.progress;
        start.finish = [promise](JobOutcome o) { promise->set_value(std::move(o)); };
        r.job = std::make_unique<FileJob>(std::move(start), timing);
        r.job->start();
        return r;
    }

    // Takes the outcome out of the future, so call it once per job and don't use ended() or
    // waitForStored() on that job afterwards. After a timeout it still blocks until the cancelled
    // job reports its end.
    static JobOutcome wait(Running& r, std::chrono::milliseconds limit = test::kHangGuard) {
        if (!test::waitUntil([&] { return ended(r); }, limit)) {
            ADD_FAILURE() << "the job did not end in time";
            r.job->cancel();
        }
        return r.outcome.get();
    }

    // Waits until the job has stored at least `bytes`; false when it ended first.
    static bool waitForStored(Running& r, std::int64_t bytes) {
        // The wait also stops when the job ends, so the count is read again to tell which
        // happened.
        return test::waitUntil([&] { return r.progress->downloaded() >= bytes || ended(r); }) &&
               r.progress->downloaded() >= bytes;
    }

    static bool ended(const Running& r) {
        return r.outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    JobOutcome run(JobStart start, FileJob::Timing timing = fast()) {
        Running r = launch(std::move(start), timing);
        return wait(r);
    }

    // The whole body of `path` at `version`, as the server sends it.
    std::string source(const std::string& path, std::uint64_t size,
                       std::optional<int> version = std::nullopt) const {
        return server.expectedBytes(path, 0, size, version);
    }

    void expectSaved(const JobOutcome& outcome, const std::string& expected) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        EXPECT_EQ(outcome->size, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(sha256(readFile(outcome->path)), sha256(expected));
    }

    TestHttpServer server;
    TempDir dir{"zezezir-filejob"};
};

} // namespace oblet::test
