#include "ObletCore/library/StoreFile.h"
#include "ObletCore/base/AtomicFile.h"

#include "tests/support/FuseMounts.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oblet {
namespace {

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool anyTemporary(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.find(".tmp-") != name.npos; });
}

// Where the folder takes no hard links, the copy kept aside is written whole. A launch
// killed halfway through that copy must leave nothing the next launch does not sweep:
// the kill here is the file-size limit, which stops the writer with SIGXFSZ mid-write.
TEST(StoreFile, ACopyAsideKilledHalfWayLeavesNoTemporaryBehindTheNextRead) {
    test::TempDir dir;
    test::FuseMounts fuse;
    const auto disk = dir.path() / "fat";
    if (auto refused = fuse.mountFat(dir.path() / "fat.img", 8 << 20, disk)) {
        GTEST_SKIP() << test::skipOutsideCi("no FAT folder can be mounted here", *refused);
    }
    const auto path = disk / "bookmarks.json";
    const std::string original(256 << 10, 'b');
    ASSERT_TRUE(AtomicFile::write(path, original));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        StoreFile file(path, [](std::chrono::nanoseconds, std::function<void()>) {});
        file.keepAside("a record was unreadable", StoreFile::Keep::linked);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        << "the copy was not cut off: status " << status;
    ASSERT_TRUE(anyTemporary(namesIn(disk))) << "the kill left no half-written copy";

    StoreFile file(path, [](std::chrono::nanoseconds, std::function<void()>) {});
    testing::internal::CaptureStderr();
    const auto read = file.read();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read.found, StoreFile::Found::contents);
    EXPECT_TRUE(read.bytes == original);
    EXPECT_EQ(namesIn(disk), std::vector<std::string>{"bookmarks.json"});
}

} // namespace
} // namespace oblet
