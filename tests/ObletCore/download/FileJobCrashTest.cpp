#include "tests/ObletCore/download/FileJobFixture.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace oblet {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildUrl = "ZEZEZIR_TEST_FILEJOB_URL";
constexpr const char* kChildDest = "ZEZEZIR_TEST_FILEJOB_DEST";
constexpr const char* kChildWork = "ZEZEZIR_TEST_FILEJOB_WORK";

// Started with the variables above, this test program is instead a small downloader:
// one file job, run to its end, exit status 0 when the file was saved. It takes over
// before the tests are set up, so a SIGKILL hits nothing but the job.
struct DownloaderMode {
    DownloaderMode() {
        const char* url = std::getenv(kChildUrl);
        const char* dest = std::getenv(kChildDest);
        const char* work = std::getenv(kChildWork);
        if (!url || !dest || !work) {
            return;
        }
        JobStart start;
        start.download.id = 1;
        start.download.url = url;
        start.download.fileName = "crash.bin";
        start.workDir = work;
        start.destDir = dest;
        start.connections = 4;
        start.progress = std::make_shared<JobProgress>();
        std::promise<JobOutcome> done;
        start.finish = [&done](JobOutcome o) { done.set_value(std::move(o)); };
        FileJob::Timing timing;
        timing.second = 20ms;
        timing.saveEvery = 5ms;           // many writes of the resume file, to be killed during one
        timing.syncEveryBytes = 16 << 10; // and syncs of the part file alone between them
        FileJob job(std::move(start), timing);
        job.start();
        const bool ok = done.get_future().get().ok();
        std::_Exit(ok ? 0 : 3);
    }
} downloaderMode;

class FileJobCrashTest : public test::FileJobFixture {
protected:
    pid_t spawnDownloader(const std::string& url) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
        }
        env.push_back(std::string(kChildUrl) + "=" + url);
        env.push_back(std::string(kChildDest) + "=" + dest().string());
        env.push_back(std::string(kChildWork) + "=" + work().string());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            ADD_FAILURE() << "cannot start the downloader";
        }
        return pid;
    }

    static int reap(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    // Bytes the resume file in `workDir` records as stored; 0 without a readable one.
    static std::int64_t storedIn(const std::filesystem::path& workDir) {
        const auto state = FileJobState::read(workDir);
        return state ? state->stored() : 0;
    }

    bool stateBeingWritten() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(work(), ec)) {
            if (entry.path().filename().string().starts_with("state.json.tmp")) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(FileJobCrashTest, KilledDownloaderResumesToAByteIdenticalFile) {
    constexpr std::uint64_t kSize = 8 << 20;
    constexpr int kParts = 4; // the downloader's connections, 2 MiB each
    test::Route route = test::Route::pattern(kSize, 77);
    // Paced, so a run writes its resume file many times while bytes flow. Each request
    // is held after 640 KiB, so no run gets far enough to finish before its kill: three
    // runs bring a part at most 1.875 of its 2 MiB.
    route.bytesPerSecond = 512 << 10; // per connection
    route.gate = test::Gate{.afterBodyBytes = 640 << 10};
    server.setRoute("/crash.bin", route);

    int killsDuringWrite = 0;
    std::int64_t storedBefore = 0;
    // Each run records about 4 x 500 KiB more in its resume file: each part's first
    // batch, written while more bytes still flow.
    for (std::int64_t mark : {512ll << 10, 1ll << 20, 3ll << 19}) {
        SCOPED_TRACE(mark);
        const pid_t pid = spawnDownloader(server.url("/crash.bin"));
        ASSERT_GT(pid, 0);
        // Run until the resume file records the mark, then kill while a write of it is
        // under way (seen with the downloader stopped), or once every part waits at the
        // gate: no write comes after that.
        if (!test::waitUntil([&] { return storedIn(work()) >= mark; })) {
            ::kill(pid, SIGKILL);
            reap(pid);
            FAIL() << "the mark was never stored";
        }
        bool during = false;
        // Spins unpaced, to stop the downloader inside a write.
        const test::WaitDeadline deadline;
        while (!during && server.stats("/crash.bin").heldNow < kParts) {
            if (deadline.passed()) {
                ::kill(pid, SIGKILL);
                reap(pid);
                FAIL() << "neither a write of the resume file nor every part at the gate came";
            }
            if (stateBeingWritten()) {
                ::kill(pid, SIGSTOP);
                during = stateBeingWritten();
                if (!during) {
                    ::kill(pid, SIGCONT);
                }
            }
        }
        ::kill(pid, SIGKILL);
        const int status = reap(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the downloader ended before it was killed";
        killsDuringWrite += during;
        // Whatever the moment, the resume file is whole and only grows.
        auto saved = FileJobState::read(work());
        ASSERT_TRUE(saved) << "no readable state.json after the kill";
        EXPECT_GE(saved->stored(), storedBefore);
        storedBefore = saved->stored();
        // The next run's parts are told apart from this one's once the server saw it go.
        ASSERT_TRUE(
            server.waitFor("/crash.bin", [](const test::RouteStats& s) { return s.heldNow == 0; }));
    }
    server.openGate("/crash.bin");
    const auto sentBefore = server.stats("/crash.bin").bodyBytesSent;
    const pid_t pid = spawnDownloader(server.url("/crash.bin"));
    const int status = reap(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto saved = dest() / "crash.bin";
    EXPECT_EQ(test::sha256(test::readFile(saved)), test::sha256(source("/crash.bin", kSize)));
    EXPECT_FALSE(std::filesystem::exists(dest() / ".crash.bin.zezezir-part"));
    // The last run went on from what the runs before had saved (a part split anew may
    // bring a few bytes twice).
    EXPECT_LT(server.stats("/crash.bin").bodyBytesSent - sentBefore,
              kSize - static_cast<std::uint64_t>(storedBefore) / 2);
    EXPECT_GE(killsDuringWrite, 1);
    std::cout << "killed during a state.json write: " << killsDuringWrite << " of 3\n";
}

} // namespace
} // namespace oblet
