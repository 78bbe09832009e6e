/*
 * Checks the steps before a swap: finding the installed folder, deciding whether it may be
 * replaced, and unpacking a downloaded archive beside it. The prepare tests build a bundle, zip
 * it, take the archive's real digest into a manifest and then spoil one thing, expecting the
 * matching refusal text and no unpack folder left behind. The target tests start from the path of
 * the running program, as bundleOf() and replaceableTarget() do, and go up to the folder above
 * bin. One of them asks in a forked child without root rights and gets the answer back through a
 * pipe.
 */
#include "ObletCore/update/UpdateInstall.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/update/AppInfo.h"
#include "ObletCore/update/BundleSeal.h"
#include "ObletCore/update/UpdateCheck.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBundle.h"
#include "tests/support/ZipFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using UpdateInstall::Failure;

// The same identifier that test::appInfo() writes, since a bundle made with it is accepted.
constexpr const char* kIdentifier = "org.zezezir.ZezezIR";

// Names in `folder` that start with the unpack folder's prefix.
std::vector<std::string> unpackFolders(const fs::path& folder) {
    // Looks at direct children only, which is enough because prepare() unpacks right beside the
    // target.
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        const auto name = item.path().filename().string();
        if (name.starts_with(UpdateInstall::kUnpackPrefix)) {
            found.push_back(name);
        }
    }
    return found;
}

// Every path below `folder` with its bytes (empty for a folder), in order.
std::map<std::string, std::string> everything(const fs::path& folder) {
    // The map sorts by path, so two listings compare equal whatever order the file system returns.
    // An unreadable file shows as "?" and so differs from an empty one.
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        found[item.path().string()] =
            item.is_regular_file() ? AtomicFile::read(item.path()).value_or("?") : "";
    }
    return found;
}

// An installed copy of build 7 at "<dir>/opt/ZezezIR" and an archive of build 8.
class UpdateInstallPrepare : public ::testing::Test {
protected:
    void SetUp() override {
        test::makeBundle(target, test::appInfo(7));
        test::makeBundle(source / "ZezezIR", test::appInfo(8));
    }

    // Zips the new copy (after `edit`) and returns a manifest of its real digest.
    UpdateManifest pack(const std::function<void(const fs::path&)>& edit = {}) {
        // The edit has to come before the zipping, so that the archive contains it and the digest
        // fits the edited copy.
        if (edit) {
            edit(source / "ZezezIR");
        }
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(test::writeZip(zip, test::entriesOf(source / "ZezezIR", "ZezezIR")));
        // The digest is taken from the finished archive, so an edited bundle gets past that check
        // and is judged on its content. The size of 1 and the empty signature do not stop a sound
        // archive: prepare() does not go by them.
        UpdateManifest manifest("1.8", 8, "https://127.0.0.1/u.zip", *UpdateCheck::sha256(zip), 1,
                                "2.36", "", "", "");
        return manifest;
    }

    // Has to be declared before the paths below, which are built from it, since members are
    // initialised in the order of their declaration.
    TempDir dir;
    fs::path target = dir.path() / "opt/ZezezIR";
    fs::path source = dir.path() / "source";
    fs::path zip = dir.path() / "update.zip";
};

TEST_F(UpdateInstallPrepare, UnpacksASoundBuildBesideTheTarget) {
    const UpdateManifest manifest = pack();
    const auto fresh = UpdateInstall::prepare(zip, manifest, target, kIdentifier);
    ASSERT_TRUE(fresh) << fresh.error().message;
    // Beside the target, so the swap's moves are renames on one file system.
    EXPECT_EQ(fresh->parent_path().parent_path(), target.parent_path());
    EXPECT_EQ(fresh->filename(), "ZezezIR");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(fresh->c_str(), &a), 0);
    ASSERT_EQ(::stat(target.c_str(), &b), 0);
    // Equal device numbers mean one file system. Across two, a rename fails and mv would have to
    // copy the whole folder.
    EXPECT_EQ(a.st_dev, b.st_dev);
    EXPECT_EQ(AppInfo::read(*fresh)->build, "8");
    EXPECT_TRUE(BundleSeal::check(*fresh));
    // Preparing leaves the installed copy as it was; replacing it is left to the swap.
    EXPECT_EQ(AppInfo::read(target)->build, "7");
}

TEST_F(UpdateInstallPrepare, RefusesEachBadArchiveWithItsTextAndLeavesNoFolder) {
    using Edit = std::function<void(const fs::path&)>;
    using Tamper = std::function<void(UpdateManifest&, const fs::path& zip)>;
    // The edit changes the folder before it is zipped, and the tamper step changes the manifest or
    // the archive after the digest was taken.
    struct Case {
        std::string name;
        Edit edit;
        Tamper tamper;
        std::string_view text;
    };
    // May stay an empty function, because pack() tests it before the call. The tamper step is
    // called without a test, so its neutral value is a real lambda.
    const Edit none;
    // The new copy with its app-info edited, sealed again so only the edit is wrong.
    const auto sealedInfo = [](std::function<void(AppInfo&)> edit) -> Edit {
        // Takes the inner edit by value, since this function outlives the call that made it. The
        // seal is written after the app-info so that it fits the edited file.
        return [edit](const fs::path& b) {
            auto info = test::appInfo(8);
            edit(info);
            AtomicFile::write(b / AppInfo::kFileName, info.encode());
            (void)BundleSeal::write(b);
        };
    };
    const Tamper keep = [](UpdateManifest&, const fs::path&) {};
    // A build of "8.0" is refused although the manifest says 8, so a dotted number does not pass
    // for the whole one. A program file without its execute bit gets the same text as a broken
    // seal.
    const std::vector<Case> cases = {
        {"tampered archive", none,
         [](UpdateManifest&, const fs::path& zip) {
             auto bytes = *AtomicFile::read(zip);
             // A single flipped bit in the middle byte already changes the digest.
             bytes[bytes.size() / 2] ^= 1;
             AtomicFile::write(zip, bytes);
         },
         UpdateInstall::kNotSigned},
        {"archive gone", none, [](UpdateManifest&, const fs::path& zip) { fs::remove(zip); },
         UpdateInstall::kNotSigned},
        {"signed as build 9", none, [](UpdateManifest& m, const fs::path&) { m.build = 9; },
         UpdateInstall::kOtherBuild},
        {"dotted build", sealedInfo([](AppInfo& info) { info.build = "8.0"; }), keep,
         UpdateInstall::kOtherBuild},
        {"foreign identifier",
         sealedInfo([](AppInfo& info) { info.identifier = "org.example.Other"; }), keep,
         UpdateInstall::kOtherApp},
        {"no app-info", [](const fs::path& b) { fs::remove(b / AppInfo::kFileName); }, keep,
         UpdateInstall::kNoApp},
        {"broken seal",
         [](const fs::path& b) { AtomicFile::write(b / "share/zezezir/adhosts.txt", "changed"); },
         keep, UpdateInstall::kBrokenSeal},
        {"not executable", [](const fs::path& b) { ::chmod((b / "bin/ZezezIR").c_str(), 0644); },
         keep, UpdateInstall::kBrokenSeal},
        {"hostile entry",
         [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "passwd"); }, keep,
         UpdateInstall::kNotUnpacked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is built anew for each case because the edits change it in place. The target
        // stays the same through all of them, so damage done by one refusal would show in the seal
        // check at the end.
        fs::remove_all(source);
        test::makeBundle(source / "ZezezIR", test::appInfo(8));
        UpdateManifest manifest = pack(c.edit);
        c.tamper(manifest, zip);
        const auto fresh = UpdateInstall::prepare(zip, manifest, target, kIdentifier);
        ASSERT_FALSE(fresh);
        EXPECT_EQ(fresh.error().message, c.text);
        EXPECT_EQ(unpackFolders(target.parent_path()), std::vector<std::string>{});
        EXPECT_TRUE(BundleSeal::check(target));
    }
}

TEST(UpdateInstallTarget, FindsTheInstalledCopyAboveBinOnlyWhenItHasAppInfo) {
    TempDir dir;
    const auto bundle = dir.path() / "opt/ZezezIR";
    test::makeBundle(bundle, test::appInfo(7));
    // Lies outside the bundle, so the folder above bin is found only if the link is resolved
    // first.
    fs::create_symlink(bundle / "bin/ZezezIR", dir.path() / "zezezir-link");
    EXPECT_EQ(UpdateInstall::bundleOf(bundle / "bin/ZezezIR"), bundle);
    EXPECT_EQ(UpdateInstall::bundleOf(dir.path() / "zezezir-link"), bundle);
    EXPECT_EQ(UpdateInstall::replaceableTarget(dir.path() / "zezezir-link").value(), bundle);

    fs::remove(bundle / AppInfo::kFileName);
    EXPECT_EQ(UpdateInstall::bundleOf(bundle / "bin/ZezezIR"), std::nullopt);
    const auto target = UpdateInstall::replaceableTarget(bundle / "bin/ZezezIR");
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message, UpdateInstall::kNotInstalled);
    // A path that does not exist gives no bundle, not an exception.
    EXPECT_EQ(UpdateInstall::bundleOf(dir.path() / "missing/bin/ZezezIR"), std::nullopt);
}

// The swap deletes the whole folder it replaces: one that may hold anything but this
// program is refused, and nothing in it is touched.
TEST(UpdateInstallTarget, RefusesAFolderThatHoldsMoreThanThisProgram) {
    using Edit = std::function<void(const fs::path& bundle)>;
    struct Case {
        std::string name;
        std::string folder; // below the test's folder
        Edit edit;
        // A function, because the expected message is made from the bundle's path, which is known
        // only once the case has its temporary folder.
        std::function<std::string(const fs::path&)> text;
    };
    const auto seal = [](const std::vector<std::string>& files) {
        // ASSERT_TRUE on failure leaves only this lambda, not the test that called it.
        return [files](const fs::path& b) { ASSERT_TRUE(BundleSeal::write(b, files)); };
    };
    const std::vector<std::string> ours = {"app-info.json", "bin/ZezezIR",
                                           "lib/zezezir/web-extensions/libzezezir-web-extension.so",
                                           "share/zezezir/adhosts.txt"};
    const std::vector<Case> cases = {
        {"a shared prefix, the installed files alone sealed", "home/.local",
         [&](const fs::path& b) {
             // This file is written but not named in the seal, so it is the one thing the seal
             // cannot account for.
             AtomicFile::write(b / "share/other/history.db", "another program's");
             seal(ours)(b);
         },
         UpdateInstall::notItsOwnFolder},
        {"a shared prefix that sealed everything in it", "home/.local",
         [](const fs::path& b) { AtomicFile::write(b / "bin/other-tool", "#!/bin/sh\n"); },
         UpdateInstall::notItsOwnFolder},
        {"another program's file in a folder named ZezezIR", "opt/ZezezIR",
         [&](const fs::path& b) {
             // The same stray file and seal as in the first case, but the folder has the program's
             // own name, so the message is about what it contains and not about the folder.
             AtomicFile::write(b / "share/other/history.db", "another program's");
             seal(ours)(b);
         },
         UpdateInstall::notOnlyZezezIR},
        {"a file changed since the install", "opt/ZezezIR",
         [](const fs::path& b) { AtomicFile::write(b / "share/zezezir/adhosts.txt", "edited"); },
         UpdateInstall::notOnlyZezezIR},
        {"no seal", "opt/ZezezIR", [](const fs::path& b) { fs::remove(b / BundleSeal::kFileName); },
         UpdateInstall::notOnlyZezezIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path bundle = dir.path() / c.folder;
        test::makeBundle(bundle, test::appInfo(7));
        c.edit(bundle);
        // Taken from the whole temporary folder, so the comparison would also notice something
        // created beside the bundle.
        const auto before = everything(dir.path());
        const auto target = UpdateInstall::replaceableTarget(bundle / "bin/ZezezIR");
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().message, c.text(bundle));
        EXPECT_EQ(everything(dir.path()), before);
    }
}

// Root may write anywhere, so the refusal is checked in a child that gave root up.
TEST(UpdateInstallTarget, RefusesACopyThisUserCannotReplace) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        GTEST_SKIP() << test::skipOutsideCi("no user nobody");
    }
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto parent = dir.path() / "opt";
    const auto bundle = parent / "ZezezIR";
    test::makeBundle(bundle, test::appInfo(7));
    // Another user must be able to pass through these folders, or the answer would come from not
    // reaching the program instead of from the missing right to replace it.
    for (const auto& path : {parent, bundle, bundle / "bin"}) {
        ::chmod(path.c_str(), 0755);
    }
    // Renaming or deleting a folder needs write permission on the one that contains it, so the
    // parent's mode decides and not the bundle's.
    if (::geteuid() != 0) {
        ::chmod(parent.c_str(), 0555); // no root to give up: take the write bit away
    }
    const std::string expected = UpdateInstall::cannotReplaceIn(parent);
    // The child is a separate process, so a failed expectation in it would not reach this one; it
    // sends its answer as text instead.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Stays as the answer if root cannot be given up, so the comparison fails with the reason
        // in plain sight.
        std::string answer = "still root";
        // The group has to change first: once the user is no longer root, the process may not
        // switch its group. A process that never was root skips both calls.
        if (::geteuid() != 0 || (::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0)) {
            const auto target = UpdateInstall::replaceableTarget(bundle / "bin/ZezezIR");
            answer = target ? "replaceable" : target.error().message;
        }
        (void)::write(pipeFds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[512];
    // Reads until end of file, which comes only when no write end is open; that is why the parent
    // closes its own copy first.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    ::chmod(parent.c_str(), 0755);
    // The parent folder has its write bit back by now; without it a user other than root could not
    // remove the bundle from it.
    EXPECT_EQ(answer, expected);
}

} // namespace
} // namespace oblet
