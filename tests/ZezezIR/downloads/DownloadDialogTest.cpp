/*
 * Checks what the download dialog works out without showing itself: the line of known details, the
 * free space at a folder, and the immediate answer when the user is not to be asked for a name.
 */
#include "ZezezIR/downloads/DownloadDialog.h"
#include "tests/ZezezIR/downloads/DownloadsTestEnvironment.h"
#include "tests/ZezezIR/downloads/PlainText.h"

#include <gtest/gtest.h>

namespace zezezir {
namespace {

using test::plain;

constexpr std::int64_t kGB = 1'000'000'000;

TEST(DownloadDialogTest, DetailsListWhatIsKnown) {
    struct Case {
        std::int64_t size;
        std::optional<std::string> host;
        std::optional<std::int64_t> free;
        std::string text;
    };
    // A size of 0 or below counts as unknown and is left out, as is each missing part. The warning
    // needs a size greater than the free space: 3 GB into 2 GB warns, 2 GB into 2 GB does not.
    const std::vector<Case> cases = {
        {0, std::nullopt, 5 * kGB, "5.0 GB free"},
        {-1, std::nullopt, 5 * kGB, "5.0 GB free"},
        {3 * kGB, "cdn.example.org", 2 * kGB,
         "3.0 GB · cdn.example.org · 2.0 GB free · \u26A0\uFE0E may not fit"},
        {3 * kGB, "cdn.example.org", std::nullopt, "3.0 GB · cdn.example.org"},
        {2 * kGB, std::nullopt, 2 * kGB, "2.0 GB · 2.0 GB free"},
        {-1, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plain(DownloadDialog::details(c.size, c.host, c.free)), c.text);
    }
}

TEST(DownloadDialogTest, FreeSpaceOfAFolderYetToBeMade) {
    oblet::test::TempDir dir;
    const auto here = DownloadDialog::freeSpace(dir.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0);
    // Not made yet: the volume that would hold it.
    EXPECT_TRUE(DownloadDialog::freeSpace(dir.path() / "not" / "yet"));
}

TEST(DownloadDialogTest, WithoutAskingAnswersAtOnceWithTheProposedName) {
    oblet::Prefs& prefs = oblet::Prefs::shared();
    // These preferences are shared by the whole process, so asking is switched on again at the end
    // for tests that follow.
    prefs.d().set(oblet::Prefs::kAskFileName, false);
    std::optional<DownloadDialog::Choice> answer;
    int calls = 0;
    // The callback writes to locals of this test, which works because it has run before show
    // returns. The double space in the name must survive unchanged.
    DownloadDialog::show("a  b.zip", 10, "host", nullptr,
                         [&](std::optional<DownloadDialog::Choice> choice) {
                             ++calls;
                             answer = std::move(choice);
                         });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->name, "a  b.zip");
    EXPECT_EQ(answer->folder, prefs.downloadFolder());
    EXPECT_FALSE(answer->later);
    prefs.d().set(oblet::Prefs::kAskFileName, true);
}

} // namespace
} // namespace zezezir
