// The "Check for updates automatically" switch starts and stops the updater's schedule
// at once, not at the next launch.
#include "ZezezIR/settings/SettingsWindow.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/update/Updater.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/settings/SettingsTestEnvironment.h"
#include "tests/support/ManifestSigner.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>

namespace {

using namespace oblet::test;
using oblet::Prefs;
using zezezir::SettingsWindow;
using zezezir::Updater;
using namespace std::chrono_literals;

class SettingsAutoUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        // A feed the checks can read at once: a file holding this build, signed.
        const ManifestSigner signer;
        const auto feed = dir.write("latest.json",
                                    signer
                                        .signedManifest(oblet::UpdateManifest(
                                            "1", Updater::currentBuild(), "https://127.0.0.1/u.zip",
                                            std::string(64, 'a'), 1, "2.0", "", "", ""))
                                        .encode());
        char* uri = g_filename_to_uri(feed.c_str(), nullptr, nullptr);
        Updater::testFeed = uri;
        g_free(uri);
        Updater::testKey = oblet::Ed25519PublicKey::fromBase64(signer.publicKeyBase64());
        Updater::shared().useSchedule(1s, 1s);
    }

    void TearDown() override {
        Prefs::shared().d().set(Prefs::kAutoUpdate, false);
        Updater::shared().start(); // stops what the test started
        Updater::shared().useSchedule(Updater::kFirstCheckDelay, Updater::kCheckInterval);
        Updater::testFeed.reset();
        Updater::testKey.reset();
        Prefs::shared().d().remove(Prefs::kAutoUpdate);
        SettingsWindow::shared().set_visible(false);
    }

    TempDir dir;
};

TEST_F(SettingsAutoUpdate, TheSwitchStartsAndStopsTheAutomaticChecks) {
    auto& prefs = Prefs::shared();
    prefs.d().set(Prefs::kAutoUpdate, false);
    Updater::shared().start(); // the launch's, with the switch off: nothing is scheduled
    SettingsWindow::shared().show();
    Gtk::CheckButton* box = SettingsWindow::shared().checkbox(SettingsWindow::autoUpdate);
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->get_active());
    prefs.setLastUpdateCheck(std::nullopt);

    box->activate(); // on, as a click does
    EXPECT_TRUE(prefs.d().boolean(Prefs::kAutoUpdate));
    // The first check, then the repeating one.
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        ASSERT_TRUE(runUntil([&] { return prefs.lastUpdateCheck().has_value(); }));
        ASSERT_TRUE(runUntil([] { return !Updater::shared().busy(); }));
        prefs.setLastUpdateCheck(std::nullopt);
    }

    box->activate(); // off
    EXPECT_FALSE(prefs.d().boolean(Prefs::kAutoUpdate));
    ASSERT_TRUE(runUntil([] { return !Updater::shared().busy(); }));
    prefs.setLastUpdateCheck(std::nullopt);
    runFor(3500ms); // more than three intervals
    EXPECT_FALSE(prefs.lastUpdateCheck().has_value());
}

} // namespace
