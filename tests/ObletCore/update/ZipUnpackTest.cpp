/*
 * Tests unpacking a zip archive into an existing folder, with archives built entry by entry so
 * that they can hold hostile paths and file types. A refusal stops at the offending entry: what
 * was written before it stays, and nothing may appear outside the folder. Sound archives must come
 * back with their contents, empty folders and permissions, and unpack returns the number of
 * entries.
 */
#include "ObletCore/update/ZipUnpack.h"

#include "tests/support/TempDir.h"
#include "tests/support/ZipFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace oblet {
namespace {

using test::TempDir;
using test::ZipEntry;
using Kind = ZipEntry::Kind;

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a test
// for an empty file has to check separately that it exists.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every path below `root`, relative, sorted.
std::vector<std::string> listing(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // The iterator does not descend into symbolic links, so a link would be listed as itself and
    // not as what it points to.
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        out.push_back(item.path().lexically_relative(root).generic_string());
    }
    // Directory order is unspecified; sorting lets the tests compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ZipUnpack, RefusesEveryEntryThatIsNotAPlainFileOrFolderInside) {
    struct Case {
        std::string name;
        ZipEntry hostile;
        // A fragment the error must contain, so that a case cannot pass by being refused for some
        // other reason.
        std::string why;
    };
    // Entries give path, kind, contents, mode and link target. In "a/../../x" the first ".." only
    // undoes "a" and the second leaves the folder. "ZezezIR/.." would end at the unpack folder
    // itself and is refused all the same.
    const std::vector<Case> cases = {
        {"parent", {"../x", Kind::file, "out"}, "outside"},
        {"absolute", {"/abs", Kind::file, "out"}, "outside"},
        {"climbs back out", {"a/../../x", Kind::file, "out"}, "outside"},
        {"dot dot alone", {"ZezezIR/..", Kind::folder}, "outside"},
        {"symlink", {"ZezezIR/link", Kind::symlink, {}, 0777, "/etc"}, "link"},
        {"symlink out then file through it", {"ZezezIR/up", Kind::symlink, {}, 0777, ".."}, "link"},
        {"char device", {"ZezezIR/null", Kind::charDevice, {}, 0666}, "not a file"},
        {"setuid", {"ZezezIR/bin/su", Kind::file, "x", 04755}, "set-id"},
        {"setgid", {"ZezezIR/bin/sg", Kind::file, "x", 02755}, "set-id"},
        {"the same file twice", {"ZezezIR/a", Kind::file, "again"}, "File exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto zip = dir.path() / "update.zip";
        // Two levels deep, so that "../x" would land in "deep", where the listing below would show
        // it.
        const auto folder = dir.path() / "deep/unpack";
        std::filesystem::create_directories(folder);
        // The hostile entry comes third: the two before it are written, and the last must never
        // be. For the "up" link, which points to "..", that last file would end up directly in the
        // unpack folder if the link were made and followed.
        ASSERT_TRUE(test::writeZip(zip, {{"ZezezIR/", Kind::folder, {}, 0755},
                                         {"ZezezIR/a", Kind::file, "first"},
                                         c.hostile,
                                         {"ZezezIR/up/x", Kind::file, "through the link"}}));
        const auto result = ZipUnpack::unpack(zip, folder);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.why), std::string::npos) << result.error();
        // Nothing outside the unpack folder, whatever was inside before the refusal.
        EXPECT_EQ(listing(dir.path() / "deep"),
                  (std::vector<std::string>{"unpack", "unpack/ZezezIR", "unpack/ZezezIR/a"}));
        // Catches a path that climbs one level further than the listing of "deep" can see.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
        EXPECT_FALSE(std::filesystem::exists("/abs"));
    }
}

// libarchive reads a zip's FIFO entry as an empty regular file; whatever it reports, no
// FIFO is ever made.
TEST(ZipUnpack, NeverMakesAFifo) {
    TempDir dir;
    const auto zip = dir.path() / "update.zip";
    ASSERT_TRUE(test::writeZip(zip, {{"ZezezIR/pipe", Kind::fifo, {}, 0644}}));
    const auto folder = dir.path() / "unpack";
    std::filesystem::create_directory(folder);
    (void)ZipUnpack::unpack(zip, folder);
    struct stat info {};
    // Uses lstat so that the entry itself is examined and no link is followed. A missing entry
    // passes as well, since refusing the archive is also acceptable.
    if (::lstat((folder / "ZezezIR/pipe").c_str(), &info) == 0) {
        EXPECT_TRUE(S_ISREG(info.st_mode)) << std::oct << info.st_mode;
    }
}

TEST(ZipUnpack, WritesFoldersFilesAndTheirPermissionsAsArchived) {
    TempDir dir;
    TempDir source;
    source.write("bin/ZezezIR", "#!/bin/sh\necho hi\n");
    ::chmod((source.path() / "bin/ZezezIR").c_str(), 0755);
    // The 300003 bytes end differently from how they begin, so a copy that stops early or loses
    // its tail compares unequal.
    std::string big(300000, 'a');
    big += "end";
    source.write("share/zezezir/adhosts.txt", big);
    source.write("lib/empty", "");
    std::filesystem::create_directories(source.path() / "share/empty-folder");
    const auto zip = dir.path() / "update.zip";
    auto entries = test::entriesOf(source.path(), "ZezezIR");
    // A file whose folders the archive never lists is still placed.
    entries.push_back({"ZezezIR/./deeper//nested/file", Kind::file, "nested", 0600});
    ASSERT_TRUE(test::writeZip(zip, entries));
    const auto folder = dir.path() / "unpack";
    std::filesystem::create_directory(folder);

    const auto result = ZipUnpack::unpack(zip, folder);
    ASSERT_TRUE(result) << result.error();
    // The extra file counts as one entry; the folders "deeper" and "nested", created on its way,
    // are not counted.
    EXPECT_EQ(*result, entries.size());
    const auto top = folder / "ZezezIR";
    EXPECT_EQ(readAll(top / "bin/ZezezIR"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(readAll(top / "share/zezezir/adhosts.txt"), big);
    // The "." and the doubled slash in the archived path vanish, leaving the plain nested path.
    EXPECT_EQ(readAll(top / "deeper/nested/file"), "nested");
    // Checked by type because readAll would return the same empty string if the file were missing.
    EXPECT_TRUE(std::filesystem::is_regular_file(top / "lib/empty"));
    EXPECT_TRUE(std::filesystem::is_directory(top / "share/empty-folder"));
    struct stat info {};
    ASSERT_EQ(::stat((top / "bin/ZezezIR").c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected one of
    // those would fail too.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((top / "deeper/nested/file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ZipUnpack, RefusesWhatIsNoZipArchive) {
    TempDir dir;
    const auto zip = dir.write("update.zip", "this is not a zip archive at all");
    const auto folder = dir.path() / "unpack";
    std::filesystem::create_directory(folder);
    // One archive exists but has the wrong format, the other does not exist; both must return an
    // error and leave the folder empty.
    EXPECT_FALSE(ZipUnpack::unpack(zip, folder));
    EXPECT_FALSE(ZipUnpack::unpack(dir.path() / "missing.zip", folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace
} // namespace oblet
