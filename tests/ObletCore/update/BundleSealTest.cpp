/*
 * Tests the seal of a bundle folder, a checksum list kept inside it that BundleSeal::write makes
 * and BundleSeal::check compares with what is on disk. Each test builds a small sealed bundle in a
 * temporary folder, changes it or seals it again, and looks at the count of sealed files or the
 * text of the error. The check works both ways: a listed file must be present and unchanged, and a
 * file that isn't listed is refused too. Writing has two forms, one for the whole folder and one
 * for a given list of files.
 */
#include "ObletCore/update/BundleSeal.h"

#include "ObletCore/base/AtomicFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(BundleSeal, ASealedCopyChecksAndSha256sumAgrees) {
    TempDir dir;
    const auto bundle = dir.path() / "ZezezIR";
    test::makeBundle(bundle, test::appInfo(7));
    const auto checked = BundleSeal::check(bundle);
    ASSERT_TRUE(checked) << checked.error();
    // Four files are sealed; the seal itself isn't counted.
    EXPECT_EQ(*checked, 4u);
    // The seal is the system tool's own format: it checks the same copy.
    const std::string command = "cd '" + bundle.string() + "' && sha256sum --quiet -c seal.sha256";
    // The command enters the bundle first because the seal's paths are relative to it.
    EXPECT_EQ(std::system(command.c_str()), 0);
    const auto text = AtomicFile::read(bundle / BundleSeal::kFileName);
    ASSERT_TRUE(text);
    // Two spaces part the checksum from the path, as sha256sum writes them.
    EXPECT_NE(text->find("  bin/ZezezIR\n"), std::string::npos) << *text;
    // The seal can't list itself, since adding its own checksum would change its bytes.
    EXPECT_EQ(text->find("seal.sha256"), std::string::npos) << *text;
}

TEST(BundleSeal, RefusesEveryChangeToASealedCopy) {
    using Change = std::function<void(const fs::path&)>;
    struct Case {
        std::string name;
        Change change;
        // Part of the expected error, so that a copy refused for some other reason doesn't pass.
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a changed byte",
         [](const fs::path& b) {
             AtomicFile::write(b / "share/zezezir/adhosts.txt", "0.0.0.0 ads.examplf\n");
         },
         "changed: share/zezezir/adhosts.txt"},
        {"an extra file", [](const fs::path& b) { AtomicFile::write(b / "lib/extra.so", "x"); },
         "not sealed: lib/extra.so"},
        {"a missing file",
         [](const fs::path& b) {
             fs::remove(b / "lib/zezezir/web-extensions/libzezezir-web-extension.so");
         },
         "missing: lib/zezezir/web-extensions/libzezezir-web-extension.so"},
        {"a file replaced by a link to the same bytes",
         [](const fs::path& b) {
             // The link resolves to the original bytes, so comparing checksums alone would accept
             // it. The moved file is an unlisted extra as well, but the link is what gets
             // reported.
             fs::rename(b / "share/zezezir/adhosts.txt", b / "adhosts.real");
             fs::create_symlink(b / "adhosts.real", b / "share/zezezir/adhosts.txt");
         },
         "a link: "},
        {"a folder link",
         [](const fs::path& b) { fs::create_directory_symlink("/etc", b / "etc"); }, "a link: etc"},
        {"a lost x bit", [](const fs::path& b) { ::chmod((b / "bin/ZezezIR").c_str(), 0644); },
         "not executable: bin/ZezezIR"},
        {"a FIFO", [](const fs::path& b) { ::mkfifo((b / "lib/pipe").c_str(), 0644); },
         "not a regular file: lib/pipe"},
        {"no seal", [](const fs::path& b) { fs::remove(b / BundleSeal::kFileName); }, "no seal"},
        {"a seal line of another form",
         [](const fs::path& b) {
             auto text = *AtomicFile::read(b / BundleSeal::kFileName);
             AtomicFile::write(b / BundleSeal::kFileName, text + "abc  lib/x\n");
         },
         "a line the seal can't hold"},
        {"a seal naming a file twice",
         [](const fs::path& b) {
             auto text = *AtomicFile::read(b / BundleSeal::kFileName);
             // Appends the seal's first line again, newline included. Both copies match the file,
             // so the repetition alone is the reason for refusal.
             AtomicFile::write(b / BundleSeal::kFileName,
                               text + text.substr(0, text.find('\n') + 1));
         },
         "listed twice"},
        {"a seal listing a path outside",
         [](const fs::path& b) {
             // Sixty-four letters "a" have the form of a SHA-256 sum, so the line parses and the
             // refusal comes from its path.
             AtomicFile::write(b / BundleSeal::kFileName,
                               *AtomicFile::read(b / BundleSeal::kFileName) + std::string(64, 'a') +
                                   "  ../outside\n");
         },
         "missing: ../outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one change from affecting the next.
        TempDir dir;
        const auto bundle = dir.path() / "ZezezIR";
        test::makeBundle(bundle, test::appInfo(7));
        c.change(bundle);
        const auto checked = BundleSeal::check(bundle);
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().find(c.why), std::string::npos) << checked.error();
    }
}

TEST(BundleSeal, WillNotSealWhatItCouldNotCheck) {
    TempDir dir;
    const auto bundle = dir.path() / "ZezezIR";
    test::makeBundle(bundle, test::appInfo(7));
    fs::create_symlink("bin/ZezezIR", bundle / "ZezezIR");
    const auto sealed = BundleSeal::write(bundle);
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().find("a link: ZezezIR"), std::string::npos) << sealed.error();
    // The link goes first, so that the second refusal can come just from the file name. sha256sum
    // escapes a backslash in a name, so such a line wouldn't have the plain form.
    fs::remove(bundle / "ZezezIR");
    AtomicFile::write(bundle / "share/back\\slash", "x");
    EXPECT_FALSE(BundleSeal::write(bundle));
}

// An install seals what it put there: another program's files in the same folder stay
// out of the seal, and the check then finds them.
TEST(BundleSeal, ASealOfTheInstalledFilesLeavesOthersOutAndTheirFolderFailsItsCheck) {
    TempDir dir;
    const auto prefix = dir.path() / "prefix";
    test::makeBundle(prefix, test::appInfo(7));
    AtomicFile::write(prefix / "share/other/history.db", "another program's");
    // Some paths are spelled in a roundabout way on purpose; the seal must hold the plain form, as
    // the search for the web extension's line below shows.
    const std::vector<std::string> installed = {"./app-info.json", "bin/ZezezIR",
                                                "lib/zezezir/web-extensions/../web-extensions/"
                                                "libzezezir-web-extension.so",
                                                "share/zezezir/adhosts.txt"};
    const auto sealed = BundleSeal::write(prefix, installed);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(*sealed, 4u);
    const auto text = *AtomicFile::read(prefix / BundleSeal::kFileName);
    EXPECT_EQ(text.find("other"), std::string::npos) << text;
    EXPECT_NE(text.find("  lib/zezezir/web-extensions/libzezezir-web-extension.so\n"),
              std::string::npos)
        << text;
    const auto checked = BundleSeal::check(prefix);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "not sealed: share/other/history.db");
    // With the other program's folder gone, the same seal passes, so that folder was the sole
    // reason for the failure.
    fs::remove_all(prefix / "share/other");
    EXPECT_TRUE(BundleSeal::check(prefix));

    struct Case {
        std::string file;
        std::string why;
    };
    // The link leads to a folder inside the prefix, so "linked/ZezezIR" reaches a real file. It is
    // refused for the link on the way, and the error names the link, not the file.
    fs::create_symlink(prefix / "bin", prefix / "linked");
    const std::vector<Case> refused = {
        {"../outside", "outside the folder: ../outside"},
        {"/etc/passwd", "outside the folder: /etc/passwd"},
        {"bin/../..", "outside the folder: bin/../.."},
        {"missing.txt", "can't read missing.txt"},
        {"linked/ZezezIR", "a link: linked"},
        {"share/zezezir", "not a regular file: share/zezezir"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.file);
        // The first file can be sealed, so the refusal comes from the second: one bad entry fails
        // the whole call.
        const auto refusal = BundleSeal::write(prefix, {"bin/ZezezIR", c.file});
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error(), c.why);
    }
}

} // namespace
} // namespace oblet
