/*
 * Drives DownloadStore against a real file in a temporary directory, both ways: hand-written bytes
 * go in to see what loading salvages, and saved lists are read back. Loading has to return every
 * record it can still make out, whatever is wrong around it, and report the damage separately.
 * Saving has to replace the old file completely or leave it as it was. Most checks go through
 * ids(), which reads the file again at each call.
 */
#include "ObletCore/download/DownloadStore.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oblet {
namespace {

namespace fs = std::filesystem;

class DownloadStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/dlstore-XXXXXX";
        dir = mkdtemp(tmpl);
        file = dir / "downloads.json";
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }
    void write(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        for (const auto& d : DownloadStore::load(file)) {
            out.push_back(d.id);
        }
        return out;
    }

    fs::path dir;
    fs::path file;
};

std::string record(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"url":"https://x/)" + std::to_string(id) +
           R"(","fileName":"f)" + std::to_string(id) + R"(.bin","status":"COMPLETED"})";
}

TEST_F(DownloadStoreTest, EmptyOrForeignFilesLoadAsAnEmptyList) {
    EXPECT_TRUE(ids().empty()); // missing
    for (const char* text : {"", "[]", "{}", "null", "42", "\"[1]\"", "   "}) {
        SCOPED_TRACE(text);
        write(text);
        EXPECT_TRUE(ids().empty());
    }
}

// An element is dropped for either of two reasons: it isn't valid JSON, or it parses but isn't a
// usable record, like id 2 without a fileName in the first case. Bad UTF-8 in a string is neither,
// so that record stays in the list.
TEST_F(DownloadStoreTest, DamagedElementsAreSkippedAndTheRestKept) {
    struct Case {
        std::string text;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"[" + record(1) + R"(,{"id":2,"url":"u"},)" + record(3) + "]", {1, 3}},
        {"[" + record(1) + ",7,\"x\",null,[]," + record(3) + "]", {1, 3}},
        // Broken JSON inside one element.
        {"[" + record(1) + R"(,{"id":2,"url":"u",,"fileName":},)" + record(3) + "]", {1, 3}},
        // Truncated in the middle of the last element.
        {"[" + record(1) + "," + record(2) + R"(,{"id":3,"url":"https://x/)", {1, 2}},
        // Truncated before the closing bracket.
        {"[" + record(1) + "," + record(2), {1, 2}},
        // An unterminated object swallows nothing after the next object.
        {"[" + record(1) + R"(,{"id":2,"headers":{"a":"b",)" + record(3) + "]", {1, 3}},
        // Bytes that are not UTF-8 inside a string.
        {"[" + record(1) + R"(,{"id":2,"url":"u","fileName":"caf)" + std::string("\xe9\xff") +
             R"(.txt"},)" + record(3) + "]",
         {1, 2, 3}},
        {std::string("\xff\xfe garbage"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        EXPECT_EQ(ids(), c.ids);
    }
}

TEST_F(DownloadStoreTest, DamageIsReportedSoTheOriginalCanBeKept) {
    write("[" + record(1) + "]");
    EXPECT_FALSE(DownloadStore::read(file, {}).damaged);
    // This text is well-formed JSON; it counts as damaged because the second element lacks its url
    // and fileName.
    write("[" + record(1) + R"(,{"id":2}])");
    EXPECT_TRUE(DownloadStore::read(file, {}).damaged);
    // Here no record is lost, yet the missing closing bracket alone counts as damage.
    write("[" + record(1));
    EXPECT_TRUE(DownloadStore::read(file, {}).damaged);
}

TEST_F(DownloadStoreTest, SaveWritesCompactArrayInListOrderAndLoadsBack) {
    std::vector<Download> list;
    for (int id : {9, 4, 7}) {
        // The creation time differs per record (1009, 1004 and 1007 ms), and the ids are out of
        // order, so the final comparison also notices a swapped date or a sorted list.
        list.push_back(Download::make(id, "https://x/" + std::to_string(id), "n", DlType::file,
                                      {{"Referer", "https://p/"}}, std::nullopt, "/tmp", false,
                                      Download::Time(std::chrono::milliseconds(1000 + id))));
    }
    ASSERT_TRUE(DownloadStore::save(list, file));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind(R"([{"id":9,"url":)", 0), 0u);
    EXPECT_EQ(DownloadStore::load(file), list);
}

TEST_F(DownloadStoreTest, FailedSaveLeavesTheOldFileIntact) {
    write("[" + record(1) + "]");
    std::vector<Download> big;
    // 58 records come to far more than the 1000 bytes allowed below, so the write can't fit.
    for (int id = 2; id < 60; ++id) {
        big.push_back(Download::make(id, "https://x/" + std::to_string(id), "n", DlType::file, {},
                                     std::nullopt, std::nullopt, false, {}));
    }
    // A file-size limit makes the write fail even for root, like a full disk.
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ kills the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that save can report.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
    // afterwards.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    bool saved = DownloadStore::save(big, file);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and signal handler are process-wide, so both are put back before any check runs.
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename(), "downloads.json"); // no temporary left behind
    }
}

// A save killed mid-way leaves its temporary sibling; reading the list removes it, and
// only it.
TEST_F(DownloadStoreTest, ReadingRemovesTemporaryFilesOfKilledSaves) {
    write("[" + record(1) + "]");
    const fs::path killed = dir / "downloads.json.tmp-Ab12Cd";
    // Same prefix as the killed save's file, but five characters after "tmp-" instead of six:
    // sharing the prefix must not be enough to get a file deleted.
    const fs::path other = dir / "downloads.json.tmp-notes";
    std::ofstream(killed) << "[{";
    std::ofstream(other) << "not a temporary";
    // This read is what triggers the clean-up, so it has to come before the two existence checks.
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(other));
}

} // namespace
} // namespace oblet
