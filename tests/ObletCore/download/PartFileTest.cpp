/*
 * Checks that a PartFile and its duplicate are separate handles on one file: closing the original
 * neither closes the copy nor stops its writes and syncs.
 */
#include "ObletCore/download/PartFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace oblet {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PartFile, ADuplicateHandleKeepsWritingAndSyncingTheSameFileAfterTheOriginalCloses) {
    test::TempDir dir;
    dir.write("part", "");
    auto opened = PartFile::open(dir.path() / "part");
    ASSERT_TRUE(opened.ok());
    PartFile original = std::move(opened.value());
    ASSERT_EQ(original.writeAt(0, "abc"), 0);
    PartFile copy = original.duplicate();
    ASSERT_TRUE(copy.isOpen());
    ASSERT_TRUE(copy.identity());
    EXPECT_TRUE(copy.identity()->sameFile(*original.identity()));
    original.close();
    EXPECT_TRUE(copy.isOpen());
    // Offset 3 is just past the original's "abc", so the file reads "abcdef" only if both handles
    // wrote to the same one; a result of 0 means success.
    EXPECT_EQ(copy.writeAt(3, "def"), 0);
    EXPECT_EQ(copy.sync(), 0);
    EXPECT_EQ(contents(dir.path() / "part"), "abcdef");
    // A closed file has nothing to share.
    EXPECT_FALSE(original.duplicate().isOpen());
}

} // namespace
} // namespace oblet
