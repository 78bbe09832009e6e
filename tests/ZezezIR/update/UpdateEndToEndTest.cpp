// The whole update, as a user's installed copy lives it: this build tree installed by
// scripts/install.sh, started with "--update-now --no-relaunch" against a signed feed on
// nginx over https, swapped by its script after it quits. And the copies it must never
// replace: ones installed with `cmake --install` among another program's files.
#include "ObletCore/update/BundleSeal.h"
#include "ObletCore/update/SwapScript.h"
#include "ObletCore/update/UpdateInstall.h"
#include "tests/ZezezIR/update/UpdateTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace oblet::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processes whose program lies inside `folder`.
std::vector<std::string> processesIn(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code ignored;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ignored);
        if (!ignored && exe.string().starts_with(folder.string() + "/")) {
            found.push_back(entry.path().filename().string() + " " + exe.string());
        }
    }
    return found;
}

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << skipOutsideCi("nginx not installed");
        }
        ASSERT_TRUE(server.running());
        // As a user installs it; its desktop entry goes to a home of the test's own.
        ASSERT_EQ(
            oblet::SwapScript::run("/usr/bin/env",
                                   {"HOME=" + (dir.path() / "home").string(),
                                    "XDG_DATA_HOME=" + (dir.path() / "home/data").string(),
                                    std::string("ZEZEZIR_BUILD_TREE=") + ZEZEZIR_BUILD_TREE, "bash",
                                    std::string(ZEZEZIR_SOURCE_DIR) + "/scripts/install.sh",
                                    target.parent_path().string()}),
            0);
        const auto info = oblet::AppInfo::read(target);
        ASSERT_TRUE(info && info->buildNumber());
        build = *info->buildNumber();
        ASSERT_TRUE(oblet::BundleSeal::check(target));
        fs::create_directories(state);
        fs::create_directories(tmp);
        fs::copy_file(server.certificate.certificate, state / "test-cert.pem");
    }

    // The installed copy as build N+1: app-info edited, sealed again.
    fs::path nextBuild() {
        const fs::path next = dir.path() / "next/ZezezIR";
        fs::create_directories(next.parent_path());
        fs::copy(target, next, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        auto info = *oblet::AppInfo::read(target);
        info.build = std::to_string(build + 1);
        info.version += ".1";
        EXPECT_TRUE(oblet::AtomicFile::write(next / oblet::AppInfo::kFileName, info.encode()));
        EXPECT_TRUE(oblet::BundleSeal::write(next));
        return next;
    }

    // Starts the installed browser (or the one in `copy`) with `arguments`, its output to
    // "app.log".
    pid_t launch(const std::vector<std::string>& arguments, const fs::path& copy = {}) {
        std::vector<std::string> argv{((copy.empty() ? target : copy) / "bin/ZezezIR").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t pid = spawnLogged(
            std::move(argv),
            environmentWith({"DADODER_UREZEDA=" + state.string(), "TMPDIR=" + tmp.string(),
                             "OBLET_TEST_FEED=" + server.feed(),
                             "OBLET_TEST_KEY=" + server.signer.publicKeyBase64()},
                            {"DADODER_UREZEDA=", "TMPDIR=", "OBLET_TEST_"}),
            log);
        EXPECT_GT(pid, 0);
        return pid;
    }

    // The browser's exit status; -1 when it had to be killed.
    int waitForExit(pid_t pid) {
        int status = 0;
        const bool exited = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the browser did not end: " << readAll(log);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string installedBuild() const {
        const auto info = oblet::AppInfo::read(target);
        return info ? info->build : "none";
    }

    void expectNothingLeft() {
        EXPECT_TRUE(oblet::BundleSeal::check(target));
        EXPECT_EQ(updateLeftovers(target.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(updateLeftovers(tmp), std::vector<std::string>{});
        EXPECT_EQ(processesIn(target.parent_path()), std::vector<std::string>{});
    }

    UpdateServer server;
    TempDir dir;
    fs::path target = dir.path() / "opt/ZezezIR";
    fs::path state = dir.path() / "state";
    fs::path tmp = dir.path() / "tmp";
    fs::path log = dir.path() / "app.log";
    std::int64_t build = 0;
};

TEST_F(UpdateEndToEnd, UpdateNowInstallsTheNewBuildAndTheScriptSwapsItIn) {
    const auto manifest = server.publishArchive(nextBuild(), "/ZezezIR-next.zip");
    const pid_t browser = launch({"--update-now", "--no-relaunch"});
    ASSERT_GT(browser, 0);
    EXPECT_EQ(waitForExit(browser), 0) << readAll(log);
    // The detached script swaps once the browser is gone.
    EXPECT_TRUE(waitUntil([&] {
        return installedBuild() == std::to_string(build + 1) &&
               updateLeftovers(target.parent_path()).empty();
    })) << readAll(log);
    EXPECT_EQ(installedBuild(), std::to_string(manifest.build));
    EXPECT_NE(readAll(log).find("update-now: available("), std::string::npos) << readAll(log);
    expectNothingLeft();
    // Its one request for the archive, over https.
    EXPECT_NE(server.accessLog().find("GET /ZezezIR-next.zip"), std::string::npos);
}

TEST_F(UpdateEndToEnd, NothingToInstallOrABadArchiveLeavesTheInstalledCopy) {
    struct Case {
        std::string name;
        std::function<void()> publish;
        std::string logLine;
        bool quitsByItself;
    };
    const std::vector<Case> cases = {
        {"the running build",
         [&] {
             server.publish(oblet::UpdateManifest("1", build, server.url("/none.zip"),
                                                  std::string(64, 'a'), 1, "2.0", "", "", ""));
         },
         "update-now: upToDate", true},
        {"an archive that isn't the signed one",
         [&] {
             (void)server.publishArchive(nextBuild(), "/ZezezIR-next.zip");
             oblet::AtomicFile::write(server.root.path() / "ZezezIR-next.zip", "tampered");
         },
         "update install: The file downloaded isn't the one that was signed.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "next");
        c.publish();
        const pid_t browser = launch({"--update-now", "--no-relaunch"});
        ASSERT_GT(browser, 0);
        if (!c.quitsByItself) {
            // The failure's alert keeps the browser running; quit it as the user would.
            EXPECT_TRUE(
                waitUntil([&] { return readAll(log).find(c.logLine) != std::string::npos; }));
            ::kill(browser, SIGTERM);
        }
        EXPECT_EQ(waitForExit(browser), 0) << readAll(log);
        EXPECT_NE(readAll(log).find(c.logLine), std::string::npos) << readAll(log);
        EXPECT_EQ(installedBuild(), std::to_string(build));
        expectNothingLeft();
    }
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            found[item.path().lexically_relative(folder).string()] = readAll(item.path());
        }
    }
    return found;
}

// `cmake --install --prefix ~/.local` puts the browser among other programs' files; an
// update would move that whole folder aside and delete it. Refused, and nothing moves.
TEST_F(UpdateEndToEnd, AnInstallAmongAnotherProgramsFilesIsRefusedAndKeepsEveryFile) {
    (void)server.publishArchive(nextBuild(), "/ZezezIR-next.zip");
    struct Case {
        std::string name;
        fs::path prefix;
        std::function<std::string(const fs::path&)> refusal;
    };
    const std::vector<Case> cases = {
        {"a shared prefix", dir.path() / "home/.local", oblet::UpdateInstall::notItsOwnFolder},
        {"a folder named ZezezIR that held another program", dir.path() / "apps/ZezezIR",
         oblet::UpdateInstall::notOnlyZezezIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, bytes] : std::map<std::string, std::string>{
                 {"bin/other-tool", "#!/bin/sh\necho other\n"},
                 {"share/other/history.db", "another program's history"},
                 {"share/zezezir/history.db", "this browser's own history"}}) {
            ASSERT_TRUE(oblet::AtomicFile::write(c.prefix / name, bytes));
        }
        ASSERT_EQ(oblet::SwapScript::run(ZEZEZIR_CMAKE, {"--install", ZEZEZIR_BUILD_TREE,
                                                         "--prefix", c.prefix.string()}),
                  0);
        const auto before = filesIn(c.prefix);
        fs::remove(log);
        const pid_t browser = launch({"--update-now", "--no-relaunch"}, c.prefix);
        ASSERT_GT(browser, 0);
        const std::string line = "update install: " + c.refusal(c.prefix);
        EXPECT_TRUE(waitUntil([&] { return readAll(log).find(line) != std::string::npos; }))
            << readAll(log);
        // The refusal's alert keeps the browser running; quit it as the user would.
        ::kill(browser, SIGTERM);
        EXPECT_EQ(waitForExit(browser), 0) << readAll(log);
        EXPECT_EQ(filesIn(c.prefix), before);
        EXPECT_EQ(updateLeftovers(c.prefix.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(updateLeftovers(tmp), std::vector<std::string>{});
    }
    EXPECT_EQ(server.accessLog().find("GET /ZezezIR-next.zip"), std::string::npos);
}

} // namespace
