#include "ZezezIR/adblock/SubresourceRecords.h"
#include "ObletCore/base/AtomicFile.h"
#include "ZezezIR/adblock/RecordWatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace zezezir;
using oblet::test::runUntil;
using oblet::test::TempDir;

// One string as WebKit's persistent coder writes it: its length, the 8-bit flag, its bytes.
std::string coded(const std::string& text) {
    std::string bytes(sizeof(std::uint32_t), '\0');
    const auto length = std::uint32_t(text.size());
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes + '\1' + text;
}

// The head of a record: the storage version, then the key's partition, type and identifier,
// then some of the record's body.
std::string record(const std::string& page, unsigned version = SubresourceRecords::kVersion,
                   const std::string& type = "SubResources") {
    std::string bytes(sizeof(std::uint32_t), '\0');
    const auto coded32 = std::uint32_t(version);
    std::memcpy(bytes.data(), &coded32, sizeof coded32);
    return bytes + coded("127.0.0.1") + coded(type) + coded(page) + std::string(64, '\x7f');
}

std::filesystem::path recordsOf(const std::filesystem::path& cache,
                                const std::string& partition = "partition",
                                unsigned version = SubresourceRecords::kVersion) {
    return cache / "WebKitCache" / ("Version " + std::to_string(version)) / "Records" / partition /
           "SubResources";
}

// Written as the engine writes a record: created in place, filled, closed.
void writeRecord(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(out) << file;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

TEST(SubresourceRecordsTest, NamesThePageOnlyOfAWholeSubresourcesRecordOfItsVersion) {
    const std::string page = "http://site.test/story";
    const std::string longPage = "http://site.test/?" + std::string(8000, 'q');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> page;
    };
    const Case cases[] = {
        {"the page's record", record(page), page},
        {"an address as long as a page's ever is", record(longPage), longPage},
        {"a record cut short in its key", record(page).substr(0, 20), std::nullopt},
        {"no bytes", "", std::nullopt},
        {"another storage version", record(page, SubresourceRecords::kVersion + 1), std::nullopt},
        {"a resource, not a subresources record",
         record(page, SubresourceRecords::kVersion, "Resource"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubresourceRecords::pageOf(c.bytes), c.page);
    }
}

// Every record under a watched cache goes: those there when the watch begins, whatever
// storage version wrote them, and each one written later, also in folders made later; the
// cached resources beside them stay.
TEST(SubresourceRecordsTest, TheWatchTakesEveryRecordAndLeavesTheCachedResources) {
    TempDir cache;
    const std::filesystem::path resource =
        cache.path() / "WebKitCache" / "Version 17" / "Records" / "partition" / "Resource" / "r";
    writeRecord(resource, "a cached script");
    writeRecord(recordsOf(cache.path()) / "old", record("http://site.test/old"));
    writeRecord(recordsOf(cache.path(), "other", SubresourceRecords::kVersion - 1) / "older",
                "an older layout");
    RecordWatch watch;
    bool swept = false;
    watch.add(cache.path(), [&] { swept = true; });
    ASSERT_TRUE(runUntil([&] { return swept; }));
    EXPECT_FALSE(std::filesystem::exists(recordsOf(cache.path()) / "old"));
    EXPECT_FALSE(std::filesystem::exists(
        recordsOf(cache.path(), "other", SubresourceRecords::kVersion - 1) / "older"));
    // Put aside with their records folders, they are gone through after.
    ASSERT_TRUE(runUntil([&] { return watch.removed() == 2; }));

    struct Case {
        const char* name;
        std::filesystem::path file;
        bool movedIn = false;
    };
    const Case cases[] = {
        {"in a folder watched from the start", recordsOf(cache.path()) / "new"},
        {"in a partition made later", recordsOf(cache.path(), "later") / "new"},
        {"moved in whole", recordsOf(cache.path()) / "moved", true},
    };
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = "http://site.test/" + std::to_string(++written);
        if (c.movedIn) {
            ASSERT_NO_FATAL_FAILURE(writeRecord(cache.path() / "staged", record(page)));
            std::filesystem::rename(cache.path() / "staged", c.file);
        } else {
            ASSERT_NO_FATAL_FAILURE(writeRecord(c.file, record(page)));
        }
        ASSERT_TRUE(runUntil([&] { return watch.takenLately(page) == 1; }));
        EXPECT_FALSE(std::filesystem::exists(c.file));
    }
    EXPECT_TRUE(std::filesystem::exists(resource)) << "a cached resource did not come back";
    EXPECT_EQ(watch.seen(), watch.removed());
    // Nothing is left aside once gone through.
    const auto version = recordsOf(cache.path()).parent_path().parent_path().parent_path();
    ASSERT_TRUE(runUntil([&] {
        return std::distance(std::filesystem::directory_iterator(version),
                             std::filesystem::directory_iterator()) == 1;
    }));
}

// Makes the files in `folder` impossible to remove (`on`), for root too, or possible again.
void keepFiles(const std::filesystem::path& folder, bool on) {
    if (on) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!on) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
}

// When a session opens, its records are out of the engine's reach before the first sweep is
// told, however long their removal takes: here it never succeeds, the records' folder
// keeping its files. What can be removed later goes; what can't stays where the engine never
// looks.
TEST(SubresourceRecordsTest, TheRecordsThereWhenASessionOpensAreOutOfReachBeforeItsLoads) {
    TempDir cache;
    const auto folder = recordsOf(cache.path());
    ASSERT_NO_FATAL_FAILURE(writeRecord(folder / "old", record("http://site.test/old")));
    const auto resource = folder.parent_path() / "Resource" / "script";
    ASSERT_NO_FATAL_FAILURE(writeRecord(resource, "a cached script"));
    keepFiles(folder, true);
    if (FILE* probe = std::fopen((folder / "probe").c_str(), "wb")) {
        std::fclose(probe);
        keepFiles(folder, false);
        GTEST_SKIP() << "no folder here keeps its files";
    }
    RecordWatch watch;
    bool swept = false;
    watch.add(cache.path(), [&] { swept = true; });
    ASSERT_TRUE(runUntil([&] { return swept; }));
    EXPECT_FALSE(std::filesystem::exists(folder / "old"));
    ASSERT_TRUE(runUntil([&] { return watch.seen() == 1; }));
    EXPECT_TRUE(std::filesystem::exists(resource));
    // Left aside; removable again, for the folder's removal.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path())) {
        if (entry.is_directory() && entry.path().filename() == "SubResources") {
            keepFiles(entry.path(), false);
        }
    }
}

// A folder the engine makes while it runs may hold a record it is still writing: the watch
// lists the folder, finds a head that names no page yet, and leaves the file for its close,
// which then takes it with its page. The folder is moved in whole, so the listing sees the
// file however quickly the watch turns.
TEST(SubresourceRecordsTest, ARecordStillBeingWrittenInANewFolderIsTakenOnceClosed) {
    TempDir cache;
    RecordWatch watch;
    bool swept = false;
    watch.add(cache.path(), [&] { swept = true; });
    ASSERT_TRUE(runUntil([&] { return swept; }));
    ASSERT_NO_FATAL_FAILURE(
        writeRecord(recordsOf(cache.path()) / "first", record("http://a.test/")));
    ASSERT_TRUE(runUntil([&] { return watch.takenLately("http://a.test/") == 1; }));

    const std::string page = "http://site.test/late";
    const std::string bytes = record(page);
    const std::filesystem::path staged = cache.path() / "staged" / "SubResources";
    std::filesystem::create_directories(staged);
    FILE* writing = std::fopen((staged / "writing").c_str(), "wb");
    ASSERT_TRUE(writing);
    std::fwrite(bytes.data(), 1, 6, writing); // its head, cut short
    std::fflush(writing);
    ASSERT_NO_FATAL_FAILURE(writeRecord(staged / "whole", record("http://site.test/whole")));
    const std::filesystem::path partition = recordsOf(cache.path(), "moved").parent_path();
    std::filesystem::rename(staged.parent_path(), partition);
    ASSERT_TRUE(runUntil([&] { return watch.takenLately("http://site.test/whole") == 1; }))
        << "the moved folder was never listed";
    EXPECT_TRUE(std::filesystem::exists(partition / "SubResources" / "writing"))
        << "a record was taken while still being written";
    std::fwrite(bytes.data() + 6, 1, bytes.size() - 6, writing);
    std::fclose(writing);
    ASSERT_TRUE(runUntil([&] { return watch.takenLately(page) == 1; }))
        << "the record was not taken with its page once closed";
    EXPECT_FALSE(std::filesystem::exists(partition / "SubResources" / "writing"));
}

// A cache folder made from nothing, and a busy cache: thousands of records over many
// partitions, written as fast as the disk takes them, all go.
TEST(SubresourceRecordsTest, TheWatchKeepsUpWithABusyCacheMadeFromNothing) {
    TempDir root;
    const std::filesystem::path cache = root.path() / "not yet";
    RecordWatch watch;
    bool swept = false;
    watch.add(cache, [&] { swept = true; });
    ASSERT_TRUE(runUntil([&] { return swept; }));
    constexpr int kPartitions = 50;
    constexpr int kPerPartition = 100;
    for (int p = 0; p < kPartitions; ++p) {
        for (int r = 0; r < kPerPartition; ++r) {
            ASSERT_NO_FATAL_FAILURE(writeRecord(
                recordsOf(cache, "p" + std::to_string(p)) / std::to_string(r),
                record("http://site.test/" + std::to_string(p) + "/" + std::to_string(r))));
        }
    }
    ASSERT_TRUE(runUntil([&] { return watch.seen() == kPartitions * kPerPartition; }));
    EXPECT_EQ(watch.removed(), std::uint64_t(kPartitions * kPerPartition));
    for (int p = 0; p < kPartitions; ++p) {
        EXPECT_TRUE(std::filesystem::is_empty(recordsOf(cache, "p" + std::to_string(p)))) << p;
    }
}

// A record that names no page of this build, found in a folder the engine makes while it
// runs, goes as well: a record of another storage version (the engine updated) or one with
// a damaged head, closed long ago.
TEST(SubresourceRecordsTest, ARecordWhoseHeadNamesNoPageGoesFromANewFolder) {
    TempDir cache;
    RecordWatch watch;
    bool swept = false;
    watch.add(cache.path(), [&] { swept = true; });
    ASSERT_TRUE(runUntil([&] { return swept; }));
    std::filesystem::create_directories(recordsOf(cache.path()));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"another storage version", record("http://site.test/", SubresourceRecords::kVersion + 1)},
        {"a damaged head", std::string("\x11\x00\x00", 3)},
        {"no bytes", ""},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::to_string(++made);
        const std::filesystem::path staged = cache.path() / ("staged" + name) / "SubResources";
        ASSERT_NO_FATAL_FAILURE(writeRecord(staged / "unnamed", c.bytes));
        const std::filesystem::path partition = recordsOf(cache.path(), "new" + name).parent_path();
        std::filesystem::rename(staged.parent_path(), partition);
        // The watch takes one thing at a time: once a record written after the move is taken,
        // the moved folder was listed.
        const std::string after = "http://site.test/after/" + name;
        ASSERT_NO_FATAL_FAILURE(writeRecord(recordsOf(cache.path()) / name, record(after)));
        ASSERT_TRUE(runUntil([&] { return watch.takenLately(after) == 1; }));
        EXPECT_FALSE(std::filesystem::exists(partition / "SubResources" / "unnamed"));
    }
    EXPECT_EQ(watch.seen(), watch.removed());
}

// A folder on the way to the records that is a link to a folder elsewhere is followed, as the
// engine follows it: the records there at the start go, and those written later.
TEST(SubresourceRecordsTest, TheWatchFollowsLinksOnTheWayToTheRecords) {
    const std::string levels[] = {"WebKitCache",
                                  "Version " + std::to_string(SubresourceRecords::kVersion),
                                  "Records", "partition", "SubResources"};
    for (std::size_t linked = 0; linked < std::size(levels); ++linked) {
        SCOPED_TRACE(levels[linked]);
        TempDir root;
        const std::filesystem::path cache = root.path() / "cache";
        std::filesystem::path real = cache;
        for (std::size_t level = 0; level <= linked; ++level) {
            real /= levels[level];
        }
        const std::filesystem::path elsewhere = root.path() / "elsewhere";
        std::filesystem::path below = elsewhere;
        for (std::size_t level = linked + 1; level < std::size(levels); ++level) {
            below /= levels[level];
        }
        ASSERT_NO_FATAL_FAILURE(writeRecord(below / "old", record("http://site.test/old")));
        std::filesystem::create_directories(real.parent_path());
        std::filesystem::create_directory_symlink(elsewhere, real);
        ASSERT_TRUE(std::filesystem::exists(recordsOf(cache) / "old"));

        RecordWatch watch;
        bool swept = false;
        watch.add(cache, [&] { swept = true; });
        ASSERT_TRUE(runUntil([&] { return swept; }));
        EXPECT_FALSE(std::filesystem::exists(below / "old"));
        ASSERT_NO_FATAL_FAILURE(
            writeRecord(recordsOf(cache) / "new", record("http://site.test/new")));
        ASSERT_TRUE(runUntil([&] { return watch.takenLately("http://site.test/new") == 1; }));
        EXPECT_FALSE(std::filesystem::exists(below / "new"));
    }
}

// The end of the first sweep is told on the main thread, never on the watch's own, however
// freely the main context can be taken between its turns.
TEST(SubresourceRecordsTest, TheFirstSweepIsToldOnTheMainThread) {
    TempDir cache;
    RecordWatch watch;
    const auto main = std::this_thread::get_id();
    constexpr int kSweeps = 50;
    int told = 0;
    int offMain = 0;
    for (int k = 0; k < kSweeps; ++k) {
        watch.add(cache.path() / std::to_string(k), [&] {
            ++told;
            offMain += std::this_thread::get_id() != main ? 1 : 0;
        });
        // Each turn leaves the main context free for a while, as a test's wait does.
        ASSERT_TRUE(runUntil([&] { return told == k + 1; }));
    }
    EXPECT_EQ(offMain, 0);
}

// Where the kernel gives no file events, the records still go: those there at the start
// before the first sweep is told, and those written later by listing; and the shield panel
// says so. Run in a user namespace of its own whose inotify limits are lowered: no inotify
// instance at all, or watches for fewer folders than lead to the records.
TEST(SubresourceRecordsTest, TheRecordsGoWhenTheKernelRefusesFileEvents) {
    constexpr const char* kLimited = "ZEZEZIR_TEST_INOTIFY_LIMIT";
    if (const char* limit = std::getenv(kLimited)) {
        TempDir cache;
        ASSERT_NO_FATAL_FAILURE(
            writeRecord(recordsOf(cache.path()) / "old", record("http://site.test/old")));
        RecordWatch watch;
        bool swept = false;
        watch.add(cache.path(), [&] { swept = true; });
        ASSERT_TRUE(runUntil([&] { return swept; }));
        ASSERT_FALSE(std::filesystem::exists(recordsOf(cache.path()) / "old")) << limit;
        EXPECT_FALSE(watch.watching()) << limit;
        for (const char* partition : {"partition", "later"}) {
            const auto file = recordsOf(cache.path(), partition) / "new";
            ASSERT_NO_FATAL_FAILURE(writeRecord(file, record("http://site.test/new")));
            ASSERT_TRUE(runUntil([&] { return !std::filesystem::exists(file); })) << partition;
        }
        return;
    }
    gint namespaced = 0;
    const gchar* probe[] = {"unshare", "-Ur", "true", nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(probe), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                  G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &namespaced, nullptr) ||
        !g_spawn_check_wait_status(namespaced, nullptr)) {
        GTEST_SKIP() << "no user namespace here";
    }
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    ASSERT_TRUE(self);
    const std::string exe = self;
    g_free(self);
    struct Case {
        const char* name;
        const char* limit; // under /proc/sys/user
        int value;
    };
    const Case cases[] = {
        {"no inotify instance", "max_inotify_instances", 0},
        {"watches used up", "max_inotify_watches", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = "echo " + std::to_string(c.value) + " > /proc/sys/user/" +
                                   c.limit + " || exit 77; exec \"$0\" \"$@\"";
        const std::string filter =
            "--gtest_filter=SubresourceRecordsTest.TheRecordsGoWhenTheKernelRefusesFileEvents:"
            "ShieldPanelTest.SaysWhenTheDiskCacheIsListedForRecordsInsteadOfWatched";
        const gchar* argv[] = {"unshare",      "-Ur",       "sh",           "-c",
                               script.c_str(), exe.c_str(), filter.c_str(), nullptr};
        gchar** env = g_environ_setenv(g_get_environ(), kLimited, c.limit, TRUE);
        gchar* out = nullptr;
        gint status = 0;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env,
                                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &out, nullptr, &status, &error);
        g_strfreev(env);
        const std::string output = out ? out : "";
        g_free(out);
        ASSERT_TRUE(ran) << error->message;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            GTEST_SKIP() << "no user namespace with limits of its own here";
        }
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
        EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
    }
}

} // namespace
