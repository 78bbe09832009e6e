#include "ZezezIR/adblock/SubresourceRecords.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace zezezir;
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

std::filesystem::path recordsOf(const std::filesystem::path& cache, unsigned version) {
    return cache / "WebKitCache" / ("Version " + std::to_string(version)) / "Records" /
           "partition" / "SubResources";
}

TEST(SubresourceRecordsTest, FindsTheRecordsOfExactlyThePagesAskedForAndSaysWhenItCannotTell) {
    const std::string page = "http://site.test/story";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // name under Records, bytes
        unsigned version = SubresourceRecords::kVersion;
        std::size_t found;
        bool known;
    };
    const Case cases[] = {
        {"the page's record", {{"a", record(page)}}, SubresourceRecords::kVersion, 1, true},
        {"another page's, whose address begins the same",
         {{"a", record("http://site.test/")}, {"b", record(page + "/more")}},
         SubresourceRecords::kVersion,
         0,
         true},
        {"a record cut short in its key",
         {{"a", record(page).substr(0, 20)}},
         SubresourceRecords::kVersion,
         0,
         false},
        {"an empty file", {{"a", ""}}, SubresourceRecords::kVersion, 0, false},
        {"a record of another storage version in our folder",
         {{"a", record(page, SubresourceRecords::kVersion + 1)}},
         SubresourceRecords::kVersion,
         0,
         false},
        {"a folder of another storage version",
         {{"a", record(page)}},
         SubresourceRecords::kVersion + 1,
         0,
         false},
        {"no cache yet", {}, SubresourceRecords::kVersion, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cache;
        for (const auto& [name, bytes] : c.files) {
            ASSERT_TRUE(oblet::AtomicFile::write(recordsOf(cache.path(), c.version) / name, bytes));
        }
        const auto found = SubresourceRecords::find(cache.path(), {page});
        EXPECT_EQ(found.records.size(), c.found);
        EXPECT_EQ(found.known, c.known);
        if (c.found) {
            EXPECT_EQ(found.records.front().page, page);
            EXPECT_TRUE(SubresourceRecords::remove(found.records));
            EXPECT_TRUE(SubresourceRecords::find(cache.path(), {page}).records.empty());
        }
    }
}

// Only the head of a record is read: an address as long as WebKit could ever key a page by
// still names it, and one past what is read counts as unreadable, never as another page.
TEST(SubresourceRecordsTest, ReadsOnlyTheHeadOfARecord) {
    TempDir cache;
    const std::string longPage = "http://site.test/?" + std::string(8000, 'q');
    const std::string hugePage = "http://site.test/?" + std::string(100000, 'q');
    ASSERT_TRUE(
        oblet::AtomicFile::write(recordsOf(cache.path(), SubresourceRecords::kVersion) / "a",
                                 record(longPage) + std::string(1 << 20, 'b')));
    auto found = SubresourceRecords::find(cache.path(), {longPage});
    ASSERT_EQ(found.records.size(), 1u);
    EXPECT_TRUE(found.known);
    ASSERT_TRUE(oblet::AtomicFile::write(
        recordsOf(cache.path(), SubresourceRecords::kVersion) / "b", record(hugePage)));
    found = SubresourceRecords::find(cache.path(), {longPage});
    EXPECT_EQ(found.records.size(), 1u);
    EXPECT_FALSE(found.known);
}

} // namespace
