#include "ZezezIR/update/Updater.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/update/BundleSeal.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/update/UpdateProgress.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/downloads/Widgets.h"
#include "tests/ZezezIR/update/UpdateTestSupport.h"
#include "tests/support/Pattern.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <sys/resource.h>

namespace {

using namespace oblet::test;
using zezezir::Updater;
using zezezir::test::dialogDetail;
using zezezir::test::findDialog;
using zezezir::test::press;
using Result = oblet::UpdateCheck::Result;
using Trigger = oblet::UpdateCheck::Trigger;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The update's own temporary files go to a folder of this run, so the tests can see
// that none is left.
class PrivateTmpEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<TempDir>("zezezir-update-tmp");
        g_setenv("TMPDIR", folder->path().c_str(), TRUE);
    }

private:
    std::unique_ptr<TempDir> folder;
};
::testing::Environment* const kPrivateTmp =
    ::testing::AddGlobalTestEnvironment(new PrivateTmpEnvironment);

fs::path testFolder() {
    return g_getenv(oblet::kTestDirVariable);
}

// Presses `button` on the visible alert `message` once it shows; its detail text, or
// "(no alert)" when none came.
std::string answerAlert(const std::string& message, const std::string& button = "OK") {
    GtkWidget* dialog = nullptr;
    runUntil([&] { return (dialog = findDialog(message)) != nullptr; });
    if (!dialog) {
        return "(no alert)";
    }
    const std::string detail = dialogDetail(dialog);
    press(dialog, button);
    runUntil([&] { return findDialog(message) == nullptr; });
    return detail;
}

void saveSnapshot(GtkWidget* widget, const std::string& name) {
    runFor(300ms); // let it lay out and paint once
    GdkTexture* texture = snapshotWidget(widget);
    ASSERT_NE(texture, nullptr);
    EXPECT_GT(distinctColours(texture), 2);
    fs::create_directories(snapshotDir());
    EXPECT_TRUE(savePng(texture, snapshotDir() / (name + ".png")));
    g_object_unref(texture);
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << skipOutsideCi("nginx not installed");
        }
        ASSERT_TRUE(initGtk());
        oblet::Prefs::shared().d().remove(oblet::Prefs::kSkippedBuild);
        build = Updater::currentBuild();
        makeBundle(target, appInfo(build));
        Updater::shared().useProgram(target / "bin/ZezezIR");
    }

    void TearDown() override {
        Updater::shared().useArchiveTimeout(Updater::kArchiveTimeout);
        Updater::testFeed.reset();
        Updater::testKey.reset();
        fs::remove(testFolder() / "test-cert.pem");
        runUntil([] { return !Updater::shared().busy() && !Updater::shared().installing(); });
    }

    // Serves through `server`, trusting its certificate and key for this run.
    void use(UpdateServer& server) {
        ASSERT_TRUE(server.running());
        fs::copy_file(server.certificate.certificate, testFolder() / "test-cert.pem",
                      fs::copy_options::overwrite_existing);
        Updater::testFeed = server.feed();
        Updater::testKey = oblet::Ed25519PublicKey::fromBase64(server.signer.publicKeyBase64());
    }

    // One check with `done`; its result.
    Result checkAndWait(Trigger trigger = Trigger::user) {
        std::optional<Result> answer;
        Updater::shared().check(trigger, [&answer](const Result& result) { answer = result; });
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
        return answer.value_or(Result::refused("no answer"));
    }

    // A new copy of build+1 at "<dir>/source/ZezezIR".
    fs::path newBuild() {
        const fs::path source = dir.path() / "source/ZezezIR";
        makeBundle(source, appInfo(build + 1));
        return source;
    }

    void expectTargetUntouched() {
        EXPECT_EQ(oblet::AppInfo::read(target)->build, std::to_string(build));
        EXPECT_TRUE(oblet::BundleSeal::check(target));
        EXPECT_EQ(updateLeftovers(target.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(updateLeftovers(g_get_tmp_dir()), std::vector<std::string>{});
    }

    std::int64_t build = 0;
    TempDir dir;
    fs::path target = dir.path() / "opt/ZezezIR";
};

TEST_F(UpdaterTest, AnswersEachFeedAsItStands) {
    UpdateServer server;
    use(server);
    const ManifestSigner stranger;
    oblet::UpdateManifest newer("9.9", build + 1, server.url("/update.zip"), std::string(64, 'a'),
                                1000, "2.0", "", "", "");
    struct Case {
        std::string name;
        std::function<void()> publish;
        Result expected;
    };
    const std::vector<Case> cases = {
        {"no feed on the server", [&] { fs::remove(server.root.path() / "linux/latest.json"); },
         Result::refused(std::string(Updater::kNoAnswer))},
        {"signed by another key",
         [&] {
             oblet::AtomicFile::write(server.root.path() / "linux/latest.json",
                                      stranger.signedManifest(newer).encode());
         },
         Result::refused("bad signature")},
        {"the running build",
         [&] {
             auto same = newer;
             same.build = build;
             server.publish(same);
         },
         Result::upToDate()},
        {"a newer build", [&] { server.publish(newer); },
         Result::available(server.signer.signedManifest(newer))},
        {"a build for a newer C library",
         [&] {
             auto later = newer;
             later.minimumSystem = "99.0";
             server.publish(later);
         },
         [&] {
             auto later = newer;
             later.minimumSystem = "99.0";
             return Result::needsNewerSystem(server.signer.signedManifest(later));
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.publish();
        EXPECT_EQ(checkAndWait().text(), c.expected.text());
    }
    // No feed and key of its own and none from a test: no server to ask.
    Updater::testFeed.reset();
    EXPECT_EQ(checkAndWait(), Result::refused(std::string(Updater::kNoServer)));
}

// The check and the archive's download both tell the agent of the browser's pages; the
// check names the build alone.
TEST_F(UpdaterTest, EveryRequestTellsTheBrowsersUserAgentAndTheCheckItsBuildOnly) {
    UpdateServer server;
    use(server);
    const auto manifest = server.publishArchive(newBuild(), "/update.zip");
    Updater::testFeed = server.feed() + "?channel=beta&build=77";
    EXPECT_EQ(checkAndWait().kind(), Result::Kind::available);
    // The install fetches the archive, then stops short of the swap: its script can't be
    // written below a plain file.
    Updater::shared().useScriptFolder(dir.write("blocker", "a file") / "scripts");
    Updater::shared().install(manifest, Updater::Relaunch::no);
    EXPECT_NE(answerAlert("Couldn't update ZezezIR"), "(no alert)");
    Updater::shared().useScriptFolder({});

    const std::string log = server.accessLog();
    EXPECT_NE(log.find("\"GET /linux/latest.json?build=" + std::to_string(build) + " HTTP/1.1\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("channel"), std::string::npos) << log;
    std::istringstream lines(log);
    std::size_t requests = 0;
    for (std::string line; std::getline(lines, line); ++requests) {
        EXPECT_NE(line.find("\"" + zezezir::UserAgent::text() + "\""), std::string::npos)
            << "the agent of the browser's pages: " << line;
    }
    EXPECT_EQ(requests, 2u) << log;
}

// A caller that waits for its answer (the update-now launch) must get one even when a
// check was already in flight.
TEST_F(UpdaterTest, TwoChecksInARowAreBothAnswered) {
    UpdateServer server;
    use(server);
    server.publish(oblet::UpdateManifest("1", build, server.url("/u.zip"), std::string(64, 'a'), 1,
                                         "2.0", "", "", ""));
    std::vector<Result> answers;
    for (int i = 0; i < 2; ++i) {
        Updater::shared().check(Trigger::user,
                                [&answers](const Result& r) { answers.push_back(r); });
    }
    ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<Result>{Result::upToDate(), Result::upToDate()}));
}

TEST_F(UpdaterTest, ShowsAskedResultsAndSkipHidesTheBuildFromAutomaticChecksOnly) {
    UpdateServer server;
    use(server);
    Updater::shared().checkNow();
    EXPECT_EQ(answerAlert("Couldn't check for updates"), Updater::kNoAnswer);

    const auto manifest = server.publishArchive(newBuild(), "/update.zip");
    Updater::shared().checkNow();
    const std::string offer = "ZezezIR " + manifest.version + " is available";
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = findDialog(offer)) != nullptr; }));
    const std::string detail = dialogDetail(dialog);
    EXPECT_TRUE(detail.starts_with("You have " + Updater::currentVersion() + ". ")) << detail;
    EXPECT_NE(detail.find("\n\nFaster downloads.\n\nZezezIR quits and opens again to finish."),
              std::string::npos)
        << detail;
    saveSnapshot(dialog, "update-offer");
    EXPECT_EQ(answerAlert(offer, "Skip This Version"), detail);
    EXPECT_EQ(oblet::Prefs::shared().skippedBuild(), manifest.build);

    Updater::shared().check(Trigger::automatic);
    ASSERT_TRUE(runUntil([] { return !Updater::shared().busy(); }));
    runFor(200ms);
    EXPECT_EQ(findDialog(offer), nullptr);

    Updater::shared().checkNow();
    EXPECT_EQ(answerAlert(offer, "Later"), detail);
    EXPECT_EQ(oblet::Prefs::shared().skippedBuild(), manifest.build);
    expectTargetUntouched();
}

TEST_F(UpdaterTest, AFailedInstallSaysWhyAndLeavesTheCopyUntouched) {
    UpdateServer server(64 * 1024); // slow enough to cancel while it downloads
    use(server);
    const fs::path source = newBuild();
    // Bytes that don't compress: the archive lasts several seconds at the server's rate.
    oblet::AtomicFile::write(source / "share/zezezir/big.bin", Pattern::bytes(29, 0, 2 << 20));
    ASSERT_TRUE(oblet::BundleSeal::write(source));
    const auto good = server.publishArchive(source, "/update.zip");
    struct Case {
        std::string name;
        std::function<oblet::UpdateManifest()> manifest;
        std::function<void()> during; // while the install runs
        std::string alert;
        std::string detail;
    };
    const auto nothing = [] {};
    const std::vector<Case> cases = {
        {"no archive on the server",
         [&] {
             auto missing = good;
             missing.url = server.url("/missing.zip");
             return missing;
         },
         nothing, "Couldn't download the update", std::string(Updater::kServerSaidNo)},
        {"an archive that isn't the signed one",
         [&] {
             // Small, so the slow server sends it at once.
             auto other = good;
             other.url = server.url("/other.zip");
             oblet::AtomicFile::write(server.root.path() / "other.zip", "another archive");
             return other;
         },
         nothing, "The update wasn't installed", std::string(oblet::UpdateInstall::kNotSigned)},
        {"cancelled", [&] { return good; },
         [] {
             ASSERT_TRUE(runUntil([] {
                 auto* panel = Updater::shared().progressPanel();
                 return panel && panel->bar().get_fraction() > 0;
             }));
             auto* panel = Updater::shared().progressPanel();
             // The window refuses to be closed; only Cancel ends the download.
             panel->close();
             runFor(100ms);
             EXPECT_TRUE(panel->is_visible());
             saveSnapshot(GTK_WIDGET(panel->gobj()), "update-panel");
             panel->cancelButton().activate();
         },
         "Couldn't download the update", std::string(Updater::kCancelled)},
        {"not from an installed copy",
         [&] {
             Updater::shared().useProgram("/proc/self/exe");
             return good;
         },
         nothing, "Couldn't update ZezezIR", std::string(oblet::UpdateInstall::kNotInstalled)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Updater::shared().install(c.manifest(), Updater::Relaunch::no);
        c.during();
        EXPECT_EQ(answerAlert(c.alert), c.detail);
        ASSERT_TRUE(runUntil([] { return !Updater::shared().installing(); }));
        expectTargetUntouched();
        Updater::shared().useProgram(target / "bin/ZezezIR");
    }
}

// A file that can't be written is that failure, not an archive that "isn't the one that
// was signed".
TEST_F(UpdaterTest, AnArchiveThatCannotBeWrittenFailsWithItsOwnText) {
    UpdateServer server;
    use(server);
    const fs::path source = newBuild();
    oblet::AtomicFile::write(source / "share/zezezir/big.bin", Pattern::bytes(29, 0, 1 << 20));
    ASSERT_TRUE(oblet::BundleSeal::write(source));
    const auto manifest = server.publishArchive(source, "/update.zip");
    // Files of this process may grow to 64 KiB only; writes past it fail with EFBIG.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Updater::shared().install(manifest, Updater::Relaunch::no);
    const std::string detail = answerAlert("Couldn't download the update");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(detail, "The update couldn't be saved: File too large");
    expectTargetUntouched();
}

TEST_F(UpdaterTest, ASecondInstallShowsTheRunningOneAndFetchesNothing) {
    UpdateServer server(64 * 1024);
    use(server);
    const fs::path source = newBuild();
    oblet::AtomicFile::write(source / "share/zezezir/big.bin", Pattern::bytes(29, 0, 2 << 20));
    ASSERT_TRUE(oblet::BundleSeal::write(source));
    const auto manifest = server.publishArchive(source, "/update.zip");
    Updater::shared().install(manifest, Updater::Relaunch::no);
    auto* panel = Updater::shared().progressPanel();
    ASSERT_NE(panel, nullptr);
    Updater::shared().install(manifest, Updater::Relaunch::no);
    EXPECT_EQ(Updater::shared().progressPanel(), panel);
    EXPECT_EQ(panel->get_title().raw(), "Updating ZezezIR to " + manifest.version);
    panel->cancelButton().activate();
    EXPECT_EQ(answerAlert("Couldn't download the update"), Updater::kCancelled);
    ASSERT_TRUE(runUntil([] { return !Updater::shared().installing(); }));
    // nginx logs a request when it ends; the cancelled one has ended by now.
    ASSERT_TRUE(
        runUntil([&] { return server.accessLog().find("/update.zip") != std::string::npos; }));
    std::string log = server.accessLog();
    std::size_t gets = 0;
    for (auto at = log.find("GET /update.zip"); at != std::string::npos;
         at = log.find("GET /update.zip", at + 1)) {
        ++gets;
    }
    EXPECT_EQ(gets, 1u) << log;
    expectTargetUntouched();
}

// A silent connection gives the body nothing to look at: Cancel still ends the transfer
// at once, the install is over, and Install again starts afresh. The bar follows the
// answer's length though the manifest gives no size.
TEST_F(UpdaterTest, CancelEndsAStalledDownloadAtOnceAndInstallStartsAfresh) {
    TestHttpServer server;
    Route route = Route::pattern(1 << 20, 6);
    route.stallAfterBodyBytes = 300000;
    server.setRoute("/update.zip", route);
    // The stall outlasts the test: only the cancel can end the transfer.
    Updater::shared().useArchiveTimeout(3600);
    const oblet::UpdateManifest manifest("9.9", build + 1, server.url("/update.zip"),
                                         std::string(64, 'a'), 0, "2.0", "", "", "");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Updater::shared().install(manifest, Updater::Relaunch::no);
        auto* panel = Updater::shared().progressPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->label().get_text(), "Downloading…");
        ASSERT_TRUE(runUntil([&] { return panel->bar().get_fraction() > 0.25; }));
        ASSERT_TRUE(runUntil([&] { return server.stats("/update.zip").stalled == attempt; }));
        g_signal_emit_by_name(panel->cancelButton().gobj(), "clicked");
        EXPECT_FALSE(Updater::shared().installing());
        EXPECT_EQ(Updater::shared().progressPanel(), nullptr);
        EXPECT_EQ(answerAlert("Couldn't download the update"), Updater::kCancelled);
        EXPECT_TRUE(runUntil([&] { return server.stats("/update.zip").stallsLeft == attempt; }))
            << "the cancelled transfer still holds its connection";
    }
    EXPECT_EQ(server.requests("/update.zip").size(), 2u);
    expectTargetUntouched();
}

// The unpacked copy is of no use without its script: a script that can't be written takes
// it away, and the archive is gone too.
TEST_F(UpdaterTest, ARelaunchThatFailsRemovesTheUnpackedCopy) {
    UpdateServer server;
    use(server);
    const auto manifest = server.publishArchive(newBuild(), "/update.zip");
    // A folder below a plain file can't be made, not even by root.
    const fs::path blocker = dir.write("blocker", "a file");
    Updater::shared().useScriptFolder(blocker / "scripts");
    Updater::shared().install(manifest, Updater::Relaunch::no);
    const std::string detail = answerAlert("Couldn't update ZezezIR");
    Updater::shared().useScriptFolder({});
    EXPECT_TRUE(detail.starts_with("The update script couldn't be written")) << detail;
    expectTargetUntouched();
}

} // namespace
