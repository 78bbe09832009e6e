/*
 * Checks the self-test's helpers without starting the browser: reading the arguments, choosing the
 * server, judging the closing checks and writing the report. The tables run each row under
 * SCOPED_TRACE, so a failure names its case. Entries go into a SelfTestReport and are read back
 * either from log() or from the written file, which ends with one more entry listing the failures.
 */
#include "ZezezIR/selftest/SelfTestChecks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {
namespace {

TEST(SelfTestChecks, TheOutputFolderIsTheArgumentAfterTheFirstSelftest) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> dir;
    };
    // The argument right after the first exact "--selftest" is taken as it stands, spaces
    // included, and position 0 is searched like the rest. A flag in last place has no folder after
    // it, and "--selftest=x" is not the flag, so both give none.
    const std::vector<Case> cases = {
        {{"/usr/bin/ZezezIR"}, std::nullopt},
        {{"/usr/bin/ZezezIR", "--selftest"}, std::nullopt},
        {{"/usr/bin/ZezezIR", "--selftest", "/tmp/out"}, "/tmp/out"},
        {{"/usr/bin/ZezezIR", "https://example.com/", "--selftest", "out dir"}, "out dir"},
        {{"/usr/bin/ZezezIR", "--selftest", "a", "--selftest", "b"}, "a"},
        {{"/usr/bin/ZezezIR", "--selftest=x", "y"}, std::nullopt},
        {{"--selftest", "first"}, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(SelfTestChecks::outputDir(c.args), c.dir);
    }
}

TEST(SelfTestChecks, TheTestServerIsTheVariableElsePlainHttpOnLoopbackPort8765) {
    // Null is what getenv returns for an unset variable. A given value comes back unchanged,
    // scheme included.
    EXPECT_EQ(SelfTestChecks::serverBase(nullptr), "http://127.0.0.1:8765");
    EXPECT_EQ(SelfTestChecks::serverBase("https://127.0.0.1:4000"), "https://127.0.0.1:4000");
}

TEST(SelfTestChecks, ClosingChecksJudgeConnectionsFileAndRuleLists) {
    oblet::test::TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::int64_t> fileSize; // none: no file saved
        bool hasDownload;
        std::optional<std::string> error;
        int maxThreads;
        std::size_t lists;
        bool threadsOk;
        bool wholeOk;
        std::string wholeDetail;
        bool listsOk;
    };
    // The connection check needs more than one thread: 1 fails and 2 passes. The rule list check
    // needs at least one list. For the file, the detail is the error text of a failed download,
    // "no file" when that text is empty or there was no download, and otherwise the size found in
    // bytes.
    const std::vector<Case> cases = {
        {"no test download", std::nullopt, false, std::nullopt, 0, 0, false, false, "no file",
         false},
        {"failed download", std::nullopt, true, std::string("HTTP 404"), 1, 2, false, false,
         "HTTP 404", true},
        {"failed without text", std::nullopt, true, std::string(), 3, 1, true, false, "no file",
         true},
        {"short file", 1000, true, std::nullopt, 4, 1, true, false, "1000", true},
        {"whole file", SelfTestChecks::kTestFileSize, true, std::nullopt, 2, 3, true, true,
         "52428800", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty for the row without a download. savedPath is set only when the row has a
        // size, so a download that saved nothing is covered as well.
        std::optional<oblet::Download> d;
        std::filesystem::path file = dir.path() / (std::string(c.name) + ".bin");
        if (c.hasDownload) {
            d = oblet::Download{};
            d->error = c.error;
            if (c.fileSize) {
                std::ofstream(file).close();
                // Growing an empty file avoids writing 50 MiB of data, and the added part reads as
                // zeros. resize_file needs an existing file, which the ofstream above creates.
                std::filesystem::resize_file(file, std::uintmax_t(*c.fileSize));
                d->savedPath = file.string();
            }
        }
        SelfTestReport report;
        SelfTestChecks::finalChecks(report, d, c.maxThreads, c.lists);
        const nlohmann::json& log = report.log();
        // Fatal because the fixed indexes below are valid only with three entries; a const JSON
        // array does not grow on access.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0]["check"], "download used several connections");
        EXPECT_EQ(log[0]["ok"], c.threadsOk);
        EXPECT_EQ(log[0]["detail"], std::to_string(c.maxThreads));
        EXPECT_EQ(log[1]["check"], "downloaded file is whole");
        EXPECT_EQ(log[1]["ok"], c.wholeOk);
        EXPECT_EQ(log[1]["detail"], c.wholeDetail);
        EXPECT_EQ(log[2]["check"], "rule lists compiled");
        EXPECT_EQ(log[2]["ok"], c.listsOk);
        EXPECT_FALSE(std::filesystem::exists(file)); // deleted whatever its size
        // Each negated flag counts as 0 or 1, so the first row expects 3 failures and the last one
        // 0.
        const std::size_t failed = !c.threadsOk + !c.wholeOk + !c.listsOk;
        EXPECT_EQ(report.failures().size(), failed);
    }
}

TEST(SelfTestReport, BytesThatAreNotUtf8BecomeReplacementCharactersInsteadOfLosingTheReport) {
    oblet::test::TempDir dir;
    SelfTestReport report;
    // 0xe9 opens a three-byte UTF-8 sequence but a space follows, and 0xff and 0xfe occur in no
    // UTF-8 text. Each bad byte becomes one replacement character, three in all, and the space is
    // kept.
    const std::string badTitle = "Caf\xe9 \xff\xfe menu";
    // 0xc3 needs a continuation byte, and 0x28 is a plain "(". Only the first is replaced; the
    // bracket must survive.
    report.check("open page", false, "server said: \xc3\x28");
    report.state("open page", {badTitle, "Plain"}, "https://example.com/", 2);
    report.note({{"why", "\x80"}});
    const auto file = dir.path() / "selftest.json";
    ASSERT_TRUE(report.write(file));

    std::ifstream in(file);
    const nlohmann::json log = nlohmann::json::parse(in);
    // Three entries were added; the fourth is the closing list of failed checks.
    ASSERT_EQ(log.size(), 4u);
    const std::string replaced = "\xef\xbf\xbd"; // U+FFFD
    EXPECT_EQ(log[0]["detail"], "server said: " + replaced + "(");
    EXPECT_EQ(log[1]["tabs"][0], "Caf" + replaced + " " + replaced + replaced + " menu");
    EXPECT_EQ(log[1]["tabs"][1], "Plain");
    EXPECT_EQ(log[1]["blocked"], 2);
    EXPECT_EQ(log[2]["why"], replaced);
    EXPECT_EQ(log[3]["failures"], nlohmann::json::array({"open page"}));
}

TEST(SelfTestReport, AFolderThatCannotBeWrittenLosesTheReportWithoutThrowing) {
    SelfTestReport report;
    report.check("x", true, "0.25");
    EXPECT_FALSE(report.write("/nonexistent-folder/selftest.json"));
}

} // namespace
} // namespace zezezir
