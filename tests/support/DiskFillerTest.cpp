#include "tests/support/DiskFiller.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TmpfsMounts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/statvfs.h>

namespace oblet::test {
namespace {

// Files of this process may grow to 1 MiB only while this lives: a filler that took the
// machine's own disk for the test's would stop there, failing, instead of filling it.
class FileSizeLimit final {
public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &before);
        rlimit small = before;
        small.rlim_cur = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &small);
        previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }

private:
    rlimit before{};
    void (*previous)(int) = nullptr;
};

std::uint64_t freeBytes(const std::filesystem::path& folder) {
    struct statvfs info {};
    return ::statvfs(folder.c_str(), &info) == 0 ? info.f_bavail * info.f_frsize : 0;
}

// Only a file system the test mounted itself is filled: where the mount was refused, or
// is gone, the folder lies on the machine's own disk.
TEST(DiskFiller, FillsOnlyAFileSystemTheTestMountedItself) {
    enum class Folder { mounted, plain, inside, unmounted };
    const struct {
        const char* name;
        Folder folder;
    } cases[] = {
        {"the root of the test's own tmpfs", Folder::mounted},
        {"a plain folder, as a refused mount leaves", Folder::plain},
        {"a folder inside the test's own tmpfs", Folder::inside},
        {"a tmpfs the test mounted and unmounted again", Folder::unmounted},
    };
    const FileSizeLimit limit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::optional<TmpfsMounts> mounts(std::in_place);
        auto disk = dir.path() / "disk";
        if (c.folder == Folder::plain) {
            std::filesystem::create_directories(disk);
        } else if (auto refused = mounts->mount(disk, "size=256k")) {
            GTEST_SKIP() << skipOutsideCi("no tmpfs can be mounted here", *refused);
        }
        if (c.folder == Folder::inside) {
            disk /= "inside";
            std::filesystem::create_directories(disk);
        }
        if (c.folder == Folder::unmounted) {
            mounts.reset();
        }

        DiskFiller filler(disk / "filler");
        const auto failed = filler.fill();
        if (c.folder == Folder::mounted) {
            EXPECT_EQ(failed, std::nullopt);
            EXPECT_EQ(freeBytes(disk), 0u);
            filler.empty();
            EXPECT_GT(freeBytes(disk), 0u) << "the room is given back";
        } else {
            EXPECT_NE(failed, std::nullopt);
            EXPECT_FALSE(std::filesystem::exists(disk / "filler")) << "it wrote there";
        }
    }
}

} // namespace
} // namespace oblet::test
