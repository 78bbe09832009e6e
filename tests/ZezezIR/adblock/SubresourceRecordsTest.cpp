#include "ZezezIR/adblock/SubresourceRecords.h"
#include "ObletCore/base/AtomicFile.h"
#include "ZezezIR/adblock/RecordWatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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
    EXPECT_EQ(watch.takenLately("http://site.test/old"), 1u);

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
    EXPECT_TRUE(std::filesystem::exists(resource));
    EXPECT_EQ(watch.seen(), watch.removed());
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

} // namespace
