/*
 * Tests packing an installed copy into a zip archive, by unpacking the result again and checking
 * the copy's seal, build and executable bit. Copies holding something other than files and
 * folders, or missing altogether, must be refused without leaving an archive behind.
 */
#include "ObletCore/update/ZipPack.h"

#include "ObletCore/update/AppInfo.h"
#include "ObletCore/update/BundleSeal.h"
#include "ObletCore/update/ZipUnpack.h"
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

TEST(ZipPack, PacksAnInstalledCopyWithItsFolderSoUnpackingGivesItBackSound) {
    // The spaces and apostrophes in these paths would break any step that passed them on without
    // proper quoting.
    TempDir dir{"zezezir it's packed"};
    const fs::path bundle = dir.path() / "copy's folder" / "ZezezIR";
    test::makeBundle(bundle, test::appInfo(12));
    const fs::path zip = dir.path() / "update.zip";
    auto packed = ZipPack::pack(bundle, zip);
    ASSERT_TRUE(packed) << packed.error();
    // Seven folders (the top one, bin/, lib/ with two, share/ with one) and five files.
    EXPECT_EQ(*packed, 12u);

    const fs::path unpack = dir.path() / "unpacked";
    fs::create_directories(unpack);
    auto unpacked = ZipUnpack::unpack(zip, unpack);
    ASSERT_TRUE(unpacked) << unpacked.error();
    // Packing and unpacking count entries alike, folders included, so a lost entry shows up here.
    EXPECT_EQ(*unpacked, *packed);
    const fs::path back = unpack / "ZezezIR";
    auto sealed = BundleSeal::check(back);
    EXPECT_TRUE(sealed) << sealed.error(); // every byte, and bin/ executable
    EXPECT_EQ(AppInfo::read(back)->build, "12");
    EXPECT_EQ(::access((back / "bin/ZezezIR").c_str(), X_OK), 0);
}

TEST(ZipPack, RefusesWhatAnInstalledCopyNeverHoldsAndLeavesNoArchive) {
    struct Case {
        std::string name;
        // Runs on a complete, freshly made bundle, so the damage it does is the only reason for
        // the refusal.
        std::function<void(const fs::path& bundle)> spoil;
    };
    // Following the link would pull in files from outside the bundle, and opening the FIFO for
    // reading would block with no writer, so both have to be recognised by type.
    const std::vector<Case> cases = {
        {"a symbolic link", [](const fs::path& b) { fs::create_symlink("/etc", b / "share/etc"); }},
        {"a FIFO", [](const fs::path& b) { ::mkfifo((b / "bin/pipe").c_str(), 0600); }},
        {"no folder at all", [](const fs::path& b) { fs::remove_all(b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so an archive found below cannot stem from an earlier one.
        TempDir dir;
        const fs::path bundle = dir.path() / "ZezezIR";
        test::makeBundle(bundle, test::appInfo(3));
        c.spoil(bundle);
        const fs::path zip = dir.path() / "update.zip";
        auto packed = ZipPack::pack(bundle, zip);
        EXPECT_FALSE(packed);
        // A refusal may come after some entries have been read, and even then no partial archive
        // may remain.
        EXPECT_FALSE(fs::exists(zip));
    }
}

} // namespace
} // namespace oblet
