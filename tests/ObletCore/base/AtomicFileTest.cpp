#include "ObletCore/base/AtomicFile.h"

#include "tests/support/FuseMounts.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/userfaultfd.h>
#include <set>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace oblet {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPausedWrite = "ZEZEZIR_TEST_PAUSED_WRITE";
constexpr int kTellFd = 100; // the paused writer's end of the pipe to the test

void tell(char what) {
    (void)!::write(kTellFd, &what, 1);
}

// Started with kPausedWrite set to a path, this test program instead writes that file with
// AtomicFile::write and stays in the middle of it: the bytes lie on a page that
// userfaultfd never fills in, so the kernel's copy of them waits for good. It tells the
// test 'w' once the write waits, 'x' when it could not get there. It takes over before
// the tests are set up, so the test's SIGKILL hits nothing but the write.
struct PausedWriterMode {
    PausedWriterMode() {
        const char* path = std::getenv(kPausedWrite);
        if (!path) {
            return;
        }
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* bytes =
            ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const int faults = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api{};
        api.api = UFFD_API;
        uffdio_register area{};
        area.range.start = reinterpret_cast<std::uintptr_t>(bytes);
        area.range.len = page;
        area.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (bytes == MAP_FAILED || faults < 0 || ::ioctl(faults, UFFDIO_API, &api) != 0 ||
            ::ioctl(faults, UFFDIO_REGISTER, &area) != 0) {
            tell('x');
            std::_Exit(2);
        }
        std::thread([faults, area] {
            uffd_msg message{};
            const bool waits = ::read(faults, &message, sizeof message) == sizeof message &&
                               message.event == UFFD_EVENT_PAGEFAULT;
            tell(waits ? 'w' : 'x');
            // The write holds its file's inode lock while it waits, so a sweep that wrongly
            // removes the file waits too: letting the write go on at last makes that a
            // failure of the test, not a hang of it. A sound sweep never gets near this.
            std::this_thread::sleep_for(std::chrono::minutes(5));
            uffdio_zeropage zeros{};
            zeros.range = area.range;
            ::ioctl(faults, UFFDIO_ZEROPAGE, &zeros);
        }).detach();
        AtomicFile::write(path, std::string_view(static_cast<const char*>(bytes), page));
        tell('x'); // the write was never held up
        std::_Exit(3);
    }
} pausedWriterMode;

// A paused writer of `path`, killed and reaped when this goes away.
class PausedWriter final {
public:
    explicit PausedWriter(const fs::path& path) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
        }
        env.push_back(std::string(kPausedWrite) + "=" + path.string());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], kTellFd);
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // Its answer, or nothing when it died first (the pipe then ends).
        if (pid > 0 && ::read(ends[0], &answer, 1) != 1) {
            answer = 0;
        }
        ::close(ends[0]);
    }
    ~PausedWriter() { kill(); }

    // True when the write was started and now waits mid-way.
    bool waiting() const { return pid > 0 && answer == 'w'; }

    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
    char answer = 0;
};

std::set<fs::path> namesIn(const fs::path& folder) {
    std::set<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename());
    }
    return out;
}

// Where the sweep runs: a local folder, or one whose flock stands on whole-file record
// locks, as the NFS client emulates it: an exclusive lock there needs the file open for
// writing.
enum class Folder { local, recordLocks };

class StaleTemporariesTest : public ::testing::TestWithParam<Folder> {
protected:
    void SetUp() override {
        if (GetParam() == Folder::local) {
            folder = dir.path();
            return;
        }
        const auto backing = dir.path() / "backing";
        fs::create_directory(backing);
        folder = dir.path() / "shown";
        if (auto refused = mounts.mount(folder, {RECORD_LOCK_FS, backing, folder})) {
            GTEST_SKIP() << test::skipOutsideCi("no FUSE file system can be mounted here",
                                                *refused);
        }
    }

    fs::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }

    test::TempDir dir;
    test::FuseMounts mounts; // unmounted before the folder goes
    fs::path folder;
};

// A write in progress in another process keeps its temporary file; once that process is
// killed the file is left over, and removed. Nothing else in the folder is touched.
TEST_P(StaleTemporariesTest, OnlyTemporariesNoWriteHoldsAreRemoved) {
    const auto path = folder / "store.json";
    const auto older = write("store.json.tmp-Old001", "a write killed long ago");
    // The sweep needs no more than reading what it removes.
    const auto readOnly = write("store.json.tmp-RdOnly", "left by a write killed long ago");
    fs::permissions(readOnly, fs::perms::owner_read);
    const std::vector<std::string> regular = {
        "other.json.tmp-Ab12Cd", // another file's, as stale
        "store.json.tmp-Ab12C",
        "store.json.tmp-Ab12Cd7",
        "store.json.tmp-Ab_2Cd",
        "xstore.json.tmp-Ab12Cd",
        "store.json.bak.tmp-Ab12Cd",
        "store.json.reserve",
        "store.json.unreadable-20250101-000000",
    };
    for (const auto& name : regular) {
        write(name, "kept: " + name);
    }
    write("target.txt", "what the link points at");
    fs::create_symlink(folder / "target.txt", folder / "store.json.tmp-Link01");
    fs::create_directory(folder / "store.json.tmp-Dir001");
    ASSERT_EQ(::mkfifo((folder / "store.json.tmp-Fifo01").c_str(), 0600), 0);
    const auto before = namesIn(folder);

    PausedWriter writer(path);
    ASSERT_TRUE(writer.waiting()) << "no write could be held mid-way (userfaultfd refused?)";
    std::vector<fs::path> started;
    for (const auto& name : namesIn(folder)) {
        if (!before.contains(name)) {
            started.push_back(folder / name);
        }
    }
    ASSERT_EQ(started.size(), 1u);
    const fs::path live = started[0];
    EXPECT_TRUE(live.filename().string().starts_with("store.json.tmp-")) << live;

    EXPECT_EQ(AtomicFile::removeStaleTemporaries(path), 2u);
    EXPECT_FALSE(fs::exists(older));
    EXPECT_FALSE(fs::exists(readOnly));
    EXPECT_TRUE(fs::exists(live)) << "a write in progress lost its file";

    writer.kill();
    EXPECT_TRUE(fs::exists(live)); // what a killed write leaves
    EXPECT_EQ(AtomicFile::removeStaleTemporaries(path), 1u);
    EXPECT_FALSE(fs::exists(live));

    for (const auto& name : regular) {
        EXPECT_EQ(AtomicFile::read(folder / name), "kept: " + name);
    }
    EXPECT_EQ(AtomicFile::read(folder / "target.txt"), "what the link points at");
    EXPECT_TRUE(fs::is_symlink(folder / "store.json.tmp-Link01"));
    EXPECT_TRUE(fs::is_directory(folder / "store.json.tmp-Dir001"));
    EXPECT_TRUE(fs::is_fifo(folder / "store.json.tmp-Fifo01"));
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(EveryFolder, StaleTemporariesTest,
                         ::testing::Values(Folder::local, Folder::recordLocks),
                         [](const ::testing::TestParamInfo<Folder>& info) {
                             return info.param == Folder::local ? "Local" : "RecordLocksAsOverNfs";
                         });

// The sweep may come between a write's creation of its temporary and its lock; the write
// must then still land.
TEST(AtomicFile, WritesLandWhileTheirTemporariesAreSweptAway) {
    test::TempDir dir;
    const auto path = dir.path() / "store.json";
    std::atomic<bool> writing = true;
    std::thread sweeper([&] {
        while (writing) {
            AtomicFile::removeStaleTemporaries(path);
        }
    });
    int failed = 0;
    for (int i = 0; i < 2000; ++i) {
        failed += AtomicFile::tryWrite(path, std::to_string(i)) ? 1 : 0;
    }
    writing = false;
    sweeper.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(AtomicFile::read(path), "1999");
}

} // namespace
} // namespace oblet
