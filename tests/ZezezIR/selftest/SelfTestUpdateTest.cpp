/*
 * Builds small app bundles with known build numbers in temporary folders, runs them through
 * setBuild, makeUpdate or swapInto, and reads the result back with AppInfo and BundleSeal, so
 * success is judged by what is on disk as well as by the returned value. setBuild and swapInto
 * answer with an empty string on success and with a text on failure, while makeUpdate gives a zip
 * path or an error. The last test drives the self-test's step list, whose steps share the "update"
 * folder and the Updater's static test feed and key.
 */
#include "ZezezIR/selftest/SelfTestUpdate.h"

#include "ZezezIR/selftest/SelfTestSteps.h"
#include "ZezezIR/update/Updater.h"

#include "ObletCore/update/AppInfo.h"
#include "ObletCore/update/BundleSeal.h"
#include "ObletCore/update/UpdateCheck.h"
#include "ObletCore/update/UpdateInstall.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace zezezir {
namespace {

namespace fs = std::filesystem;
using oblet::test::TempDir;

// The self-test's output folder may have any name: a space and a quote here.
constexpr const char* kOddFolder = "it's a self test";

// An unreadable bundle gives "none", which equals no build number, so a missing copy shows up as a
// plain mismatch in EXPECT_EQ.
std::string buildOf(const fs::path& bundle) {
    const auto info = oblet::AppInfo::read(bundle);
    return info ? info->build : "none";
}

// The hash is taken from the zip as it lies on disk, so it fits by construction and a test can
// vary the build alone. The other manifest fields keep their defaults.
oblet::UpdateManifest manifestFor(const fs::path& zip, std::int64_t build) {
    oblet::UpdateManifest manifest;
    manifest.build = build;
    manifest.sha256 = oblet::UpdateCheck::sha256(zip).value();
    return manifest;
}

TEST(SelfTestUpdate, SettingTheBuildChangesOnlyTheBuildInAppInfo) {
    TempDir dir;
    const fs::path bundle = dir.path() / kOddFolder / "ZezezIR";
    oblet::test::makeBundle(bundle, oblet::test::appInfo(41));
    EXPECT_EQ(SelfTestUpdate::setBuild(bundle, 42), "");
    const auto info = oblet::AppInfo::read(bundle);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->build, "42");
    EXPECT_EQ(info->buildNumber(), 42);
    EXPECT_EQ(info->identifier, oblet::test::appInfo(41).identifier);
    // The fixture derived this version from build 41. That it still reads 1.41 after the build
    // became 42 shows that setBuild leaves the version alone.
    EXPECT_EQ(info->version, "1.41");
    // The seal still holds the old file: a copy edited this way needs sealing again.
    EXPECT_FALSE(oblet::BundleSeal::check(bundle));

    // A missing bundle must give an error text, and the attempt must not create the folder or an
    // app-info.json in it.
    EXPECT_NE(SelfTestUpdate::setBuild(dir.path() / "nothing here", 42), "");
    EXPECT_FALSE(fs::exists(dir.path() / "nothing here" / "app-info.json"));
}

TEST(SelfTestUpdate, TheTestUpdateIsANewerSealedCopyThatPrepareAcceptsForItsBuildOnly) {
    TempDir dir;
    const fs::path installed = dir.path() / "prefix" / "ZezezIR";
    oblet::test::makeBundle(installed, oblet::test::appInfo(7));
    const fs::path work = dir.path() / kOddFolder / "update";
    auto zip = SelfTestUpdate::makeUpdate(installed, work, 8);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(*zip, work / "update.zip");
    EXPECT_EQ(buildOf(installed), "7") << "the installed copy is never touched";
    EXPECT_TRUE(oblet::BundleSeal::check(installed));

    const std::string identifier = oblet::test::appInfo(7).identifier;
    auto fresh =
        oblet::UpdateInstall::prepare(*zip, manifestFor(*zip, 8), work / "ZezezIR", identifier);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(buildOf(*fresh), "8");
    // The prepared copy sits two levels below work, as work/<unpack folder>/ZezezIR, so its
    // grandparent is work itself. Being next to the target path is what this line pins down.
    EXPECT_EQ(fresh->parent_path().parent_path(), work);

    // Same zip and a correct hash, but the manifest promises build 9 while the bundle inside says
    // 8. The refusal must therefore come from comparing builds, which the exact message confirms.
    auto higher =
        oblet::UpdateInstall::prepare(*zip, manifestFor(*zip, 9), work / "ZezezIR", identifier);
    ASSERT_FALSE(higher);
    EXPECT_EQ(higher.error().message, oblet::UpdateInstall::kOtherBuild);

    // Made again over the first one, as a second run in the same folder would.
    auto again = SelfTestUpdate::makeUpdate(installed, work, 8);
    EXPECT_TRUE(again) << again.error();
}

TEST(SelfTestUpdate, WithoutAnInstalledCopyThereIsNoUpdate) {
    TempDir dir;
    auto zip = SelfTestUpdate::makeUpdate(dir.path() / "no copy", dir.path() / "work", 8);
    EXPECT_FALSE(zip);
    // A failed makeUpdate must not leave a zip behind that a later step could take for a finished
    // update.
    EXPECT_FALSE(fs::exists(dir.path() / "work" / "update.zip"));
}

TEST(SelfTestUpdate, TheSwapReplacesACopyInAFolderWithAQuoteAndASpace) {
    TempDir dir;
    const fs::path work = dir.path() / kOddFolder;
    const fs::path installed = work / "Installed" / "ZezezIR";
    oblet::test::makeBundle(installed, oblet::test::appInfo(7));
    const fs::path unpack = work / "ZezezIR-update-TEST";
    oblet::test::makeBundle(unpack / "ZezezIR", oblet::test::appInfo(8));

    // The last argument is the build expected after the swap. The installed copy starts at 7 and
    // the unpacked one at 8, so an empty answer means that the script ran and that build 8 was
    // found in place.
    EXPECT_EQ(SelfTestUpdate::swapInto(installed, unpack / "ZezezIR", work / "swap.sh", 8), "");
    EXPECT_EQ(buildOf(installed), "8");
    EXPECT_TRUE(oblet::BundleSeal::check(installed));
    // Neither the old copy set aside during the swap nor the unpack folder that held the new one
    // may remain.
    EXPECT_FALSE(fs::exists(installed.string() + ".old-update"));
    EXPECT_FALSE(fs::exists(unpack));
}

TEST(SelfTestUpdate, ASwapThatLeavesTheWrongBuildOrABrokenSealIsReported) {
    struct Case {
        std::string name;
        long freshBuild;      // the unpacked copy's build
        bool breakFresh;      // a file of the unpacked copy changed after sealing
        bool removeFresh;     // nothing to move in
        std::string expected; // the installed copy's build afterwards
    };
    // Each case asks for build 8 and must be reported. In the first two the new copy does get
    // moved in, so the installed build becomes 9, or 8 with a broken seal: an error from swapInto
    // does not mean that the old copy is back. In the third there is nothing to move in and build
    // 7 stays.
    const std::vector<Case> cases = {
        {"another build came in", 9, false, false, "9"},
        {"the new copy's seal is broken", 8, true, false, "8"},
        {"the new copy is gone: the old one stays", 8, false, true, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one swap's leftovers out of the next.
        TempDir dir;
        const fs::path work = dir.path() / kOddFolder;
        const fs::path installed = work / "Installed" / "ZezezIR";
        oblet::test::makeBundle(installed, oblet::test::appInfo(7));
        const fs::path fresh = work / "ZezezIR-update-TEST" / "ZezezIR";
        oblet::test::makeBundle(fresh, oblet::test::appInfo(c.freshBuild));
        if (c.breakFresh) {
            // Appending after makeBundle has sealed the copy leaves its build at 8, so the seal
            // check is what has to notice the change.
            std::ofstream(fresh / "share/zezezir/adhosts.txt", std::ios::app) << "changed\n";
        }
        if (c.removeFresh) {
            fs::remove_all(fresh);
        }
        EXPECT_NE(SelfTestUpdate::swapInto(installed, fresh, work / "swap.sh", 8), "");
        EXPECT_EQ(buildOf(installed), c.expected);
    }
}

// The steps work in the output folder's "update"; with none set (no run here) that is the
// current folder's, so the test runs in a temporary one.
TEST(SelfTestUpdateSteps, WithoutAnUnpackedCopyTheSwapTouchesNothingAndCleaningUnsetsTheFeed) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    std::vector<SelfTestStep> steps = SelfTest::updateSteps();
    std::vector<std::string> names;
    for (const SelfTestStep& step : steps) {
        names.push_back(step.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "update check: a signed newer build is offered",
                         "update check: another key's signature is refused",
                         "the update zip passes every check",
                         "the swap script replaces the app",
                         "update files cleaned up",
                     }));
    // Fatal on a mismatch, because steps[3] and steps[4] are indexed below.
    ASSERT_EQ(steps.size(), 5u);

    // The third step never ran: no unpacked copy, so no copy made and no script run.
    steps[3].run();
    EXPECT_FALSE(steps[3].until());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // Gives the cleaning step something to undo: a feed, a key and an unpacked copy. The feed's
    // address is not read here, it just has to be set.
    Updater::testFeed = "file:///nowhere/latest.json";
    Updater::testKey = oblet::Ed25519PrivateKey::generate()->publicKey();
    oblet::test::makeBundle(dir.path() / "update" / "ZezezIR", oblet::test::appInfo(2));
    // The condition must be false before the step runs. Otherwise the true result afterwards would
    // say nothing about what run() did.
    EXPECT_FALSE(steps[4].until());
    steps[4].run();
    EXPECT_TRUE(steps[4].until());
    EXPECT_FALSE(fs::exists(dir.path() / "update"));
    EXPECT_FALSE(Updater::testFeed);
    EXPECT_FALSE(Updater::testKey);
    // The current folder belongs to the whole process, so it is put back for later tests, and
    // before TempDir's destructor runs on the folder.
    fs::current_path(before);
}

} // namespace
} // namespace zezezir
