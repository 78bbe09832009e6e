/*
 * Checks the shell script that replaces an installed folder with an unpacked one, first as text
 * and then by running it under /bin/sh on real folders. The script waits for a pid to vanish,
 * moves the target to a ".old-update" sibling, moves the new copy in, and puts the old one back if
 * that second move fails. A test that needs no waiting takes its pid from endedProcess(); the
 * waiting test forks a child that lives until a byte comes through a pipe. The build number found
 * at the target afterwards tells which copy is there: 7 is the installed one, 8 the new one.
 */
#include "ObletCore/update/SwapScript.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/update/AppInfo.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using SwapScript::Relaunch;
using test::TempDir;

// Gives "none" for a bundle whose info cannot be read, so a missing folder fails the comparison
// with a readable value instead of dereferencing an empty result.
std::string buildOf(const fs::path& bundle) {
    const auto info = AppInfo::read(bundle);
    return info ? info->build : "none";
}

TEST(SwapScript, QuotesEveryPathForTheShell) {
    EXPECT_EQ(SwapScript::quoted("/opt/ZezezIR"), "'/opt/ZezezIR'");
    // Nothing can be escaped inside single quotes, so an inner quote closes the string, adds \'
    // and opens it again.
    EXPECT_EQ(SwapScript::quoted("/home/o'neil/my apps"), "'/home/o'\\''neil/my apps'");
    EXPECT_EQ(SwapScript::quoted("$(rm -rf /)`x`"), "'$(rm -rf /)`x`'");
}

TEST(SwapScript, HasTheLinesOfTheSwapAndEndsWithTheRelaunch) {
    const std::string script =
        SwapScript::text(4242, "/opt/ZezezIR", "/opt/ZezezIR-update-A/ZezezIR",
                         "/opt/ZezezIR-update-A", Relaunch::no);
    // The step order matters: the old copy is deleted only after both moves succeed, and it is
    // moved back only if no target exists, because mv onto an existing folder would put it inside.
    // The closing "true" gives status 0 even after a failed swap.
    EXPECT_EQ(script, "#!/bin/sh\n"
                      "while kill -0 4242 2>/dev/null; do sleep 0.2; done\n"
                      "rm -rf '/opt/ZezezIR.old-update'\n"
                      "if mv '/opt/ZezezIR' '/opt/ZezezIR.old-update' && "
                      "mv '/opt/ZezezIR-update-A/ZezezIR' '/opt/ZezezIR'; then\n"
                      "  rm -rf '/opt/ZezezIR.old-update'\n"
                      "else\n"
                      "  [ -d '/opt/ZezezIR.old-update' ] && [ ! -d '/opt/ZezezIR' ] && "
                      "mv '/opt/ZezezIR.old-update' '/opt/ZezezIR'\n"
                      "fi\n"
                      "rm -rf '/opt/ZezezIR-update-A'\n"
                      "true");
    const std::string relaunching = SwapScript::text(1, "/opt/ZezezIR", "/n", "/u", Relaunch::yes);
    EXPECT_TRUE(relaunching.ends_with("\nexec '/opt/ZezezIR/bin/ZezezIR'")) << relaunching;
}

TEST(SwapScript, SwapsRealFoldersOrPutsTheOldCopyBack) {
    using Setup = std::function<void(const fs::path& target, const fs::path& fresh)>;
    // Runs once both bundles exist, so that a case can add a folder or take one away.
    struct Case {
        std::string name;
        std::string folder; // where target and unpack folder live
        Setup setup;
        std::string expectedBuild;
    };
    const Setup none = [](const fs::path&, const fs::path&) {};
    const std::vector<Case> cases = {
        {"plain swap", "opt", none, "8"},
        {"a quote and a space in the path", "o'neil's apps", none, "8"},
        {"a leftover old copy", "opt",
         [](const fs::path& target, const fs::path&) {
             // Without the script's first rm -rf, mv would put the target inside this leftover
             // folder instead of renaming it.
             test::makeBundle(target.string() + ".old-update", test::appInfo(3));
         },
         "8"},
        {"the second move fails", "opt",
         [](const fs::path&, const fs::path& fresh) { fs::remove_all(fresh); }, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.path() / c.folder;
        const fs::path target = folder / "ZezezIR";
        const fs::path unpack = folder / "ZezezIR-update-TEST";
        const fs::path fresh = unpack / "ZezezIR";
        test::makeBundle(target, test::appInfo(7));
        test::makeBundle(fresh, test::appInfo(8));
        c.setup(target, fresh);
        const fs::path script = dir.path() / "swap.sh";
        // A pid that is already gone makes "kill -0" fail at once, so the script goes straight to
        // the swap.
        const auto gone = SwapScript::endedProcess();
        ASSERT_TRUE(gone);
        ASSERT_TRUE(AtomicFile::write(
            script, SwapScript::text(*gone, target, fresh, unpack, Relaunch::no)));
        EXPECT_EQ(SwapScript::run("/bin/sh", {script.string()}), 0);
        EXPECT_EQ(buildOf(target), c.expectedBuild);
        // When the second move fails, the old copy has already been renamed; its absence here
        // shows that it was moved back and not left under the spare name.
        EXPECT_FALSE(fs::exists(target.string() + ".old-update"));
        EXPECT_FALSE(fs::exists(unpack));
    }
}

TEST(SwapScript, EndedProcessIsAChildAlreadyReapedSoTheScriptNeverWaitsOnIt) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto gone = SwapScript::endedProcess();
        ASSERT_TRUE(gone);
        // Zero or a negative number would make kill address a process group instead of one
        // process.
        EXPECT_GT(*gone, 0);
        EXPECT_NE(*gone, ::getpid());
        // Not running, and not a zombie either: "kill -0" would succeed on one.
        errno = 0;
        EXPECT_EQ(::kill(*gone, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        // Reaped: no child of ours by that id is left to wait for.
        errno = 0;
        EXPECT_EQ(::waitpid(*gone, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(SwapScript, WaitsForTheProcessToEndBeforeSwapping) {
    TempDir dir;
    const fs::path target = dir.path() / "ZezezIR";
    const fs::path unpack = dir.path() / "ZezezIR-update-TEST";
    test::makeBundle(target, test::appInfo(7));
    test::makeBundle(unpack / "ZezezIR", test::appInfo(8));
    // The browser stand-in: alive until it reads a line from us.
    int toBrowser[2];
    ASSERT_EQ(::pipe(toBrowser), 0);
    const pid_t browser = ::fork();
    ASSERT_GE(browser, 0);
    // The child blocks in read until a byte comes or the last write end closes, which is why it
    // first closes its own copy of that end. It leaves through _exit so that it runs none of the
    // test program's exit handlers.
    if (browser == 0) {
        ::close(toBrowser[1]);
        char byte;
        (void)::read(toBrowser[0], &byte, 1);
        ::_exit(0);
    }
    ::close(toBrowser[0]);
    const fs::path script = dir.path() / "swap.sh";
    // The script writes "waiting" once it has started, so the check below comes after
    // its first test of the pid.
    std::string text = SwapScript::text(browser, target, unpack / "ZezezIR", unpack, Relaunch::no);
    // The position after the first newline is the start of the second line, just below "#!/bin/sh"
    // and above the waiting loop.
    text.insert(text.find('\n') + 1,
                "echo waiting > '" + (dir.path() / "started").string() + "'\n");
    ASSERT_TRUE(AtomicFile::write(script, text));
    const auto swapper = SwapScript::startDetached("/bin/sh", {script.string()});
    ASSERT_TRUE(swapper) << swapper.error();
    while (!fs::exists(dir.path() / "started")) {
        ::usleep(10000);
    }
    // The browser still lives: the script must not have touched anything.
    EXPECT_EQ(buildOf(target), "7");
    EXPECT_TRUE(fs::exists(unpack / "ZezezIR"));
    EXPECT_EQ(::getsid(*swapper), *swapper); // a session of its own
    (void)::write(toBrowser[1], "q", 1);
    ::close(toBrowser[1]);
    ::waitpid(browser, nullptr, 0);
    // The browser has to be reaped before this wait: as a zombie it would still answer "kill -0",
    // and the script would loop without end.
    int status = 0;
    ASSERT_EQ(::waitpid(*swapper, &status, 0), *swapper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(buildOf(target), "8");
    EXPECT_FALSE(fs::exists(unpack));
}

} // namespace
} // namespace oblet
