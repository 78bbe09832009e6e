/*
 * Decides whether the running program's folder may be replaced, and turns a downloaded archive
 * into a checked copy ready to take its place. replaceableTarget() finds the folder from the
 * program's path and tests its name, seal, write access and file system. prepare() then compares
 * the archive with the manifest, unpacks it next to that target and checks the result's identity,
 * build and seal. Neither moves the installed copy. Seal and unpack errors go to the log in
 * detail, while the caller gets a general message.
 */
#include "ObletCore/update/UpdateInstall.h"

#include "ObletCore/library/Log.h"
#include "ObletCore/update/AppInfo.h"
#include "ObletCore/update/BundleSeal.h"
#include "ObletCore/update/UpdateCheck.h"
#include "ObletCore/update/ZipUnpack.h"

#include <algorithm>
#include <cctype>
#include <glib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace oblet::UpdateInstall {

namespace fs = std::filesystem;

namespace {

std::optional<dev_t> deviceOf(const fs::path& path) {
    // lstat doesn't follow a link at the end of the path, so it is the link's own device that
    // counts.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_dev;
}

Failure fail(std::string_view text) {
    return Failure{std::string(text)};
}

} // namespace

std::string cannotReplaceIn(const fs::path& folder) {
    return "ZezezIR can't replace itself in " + folder.string() +
           ". Download the new version from the ZezezIR page instead.";
}

std::string notItsOwnFolder(const fs::path& bundle) {
    return "ZezezIR updates itself only in a folder of its own named ZezezIR, and it runs "
           "from " +
           bundle.string() + ". Install it in such a folder, open it from there, and update again.";
}

std::string notOnlyZezezIR(const fs::path& bundle) {
    return bundle.string() +
           " holds files that aren't ZezezIR's, or ZezezIR's own files have changed since it "
           "was installed, so ZezezIR won't replace it. Install it in a folder of its own, open "
           "it from there, and update again.";
}

std::optional<fs::path> bundleOf(const fs::path& program) {
    std::error_code error;
    // Links are resolved first, so a program started through a link elsewhere is still traced to
    // its real folder: /opt/x/bin/prog gives /opt/x.
    const fs::path real = fs::canonical(program, error);
    if (error || real.parent_path().filename() != "bin") {
        return std::nullopt;
    }
    fs::path bundle = real.parent_path().parent_path();
    if (!fs::is_regular_file(bundle / AppInfo::kFileName, error)) {
        return std::nullopt;
    }
    return bundle;
}

Result<fs::path, Failure> replaceableTarget(const fs::path& program) {
    const auto bundle = bundleOf(program);
    if (!bundle) {
        return fail(kNotInstalled);
    }
    if (bundle->filename() != kAppFolder) {
        return Failure{notItsOwnFolder(*bundle)};
    }
    // Every file in the folder is one the install sealed, unchanged: nothing of another
    // program's goes with the old copy.
    if (auto sealed = BundleSeal::check(*bundle); !sealed) {
        log("update target: " + sealed.error());
        return Failure{notOnlyZezezIR(*bundle)};
    }
    const fs::path folder = bundle->parent_path();
    const auto bundleDevice = deviceOf(*bundle);
    // Renaming the bundle needs write access to its parent, and emptying the old copy needs it to
    // the bundle. Differing devices mean the bundle is a mount point, which can't be renamed.
    if (::access(folder.c_str(), W_OK) != 0 || ::access(bundle->c_str(), W_OK) != 0 ||
        !bundleDevice || bundleDevice != deviceOf(folder)) {
        return Failure{cannotReplaceIn(folder)};
    }
    return *bundle;
}

std::string freshId() {
    char* uuid = g_uuid_string_random();
    std::string id = uuid;
    g_free(uuid);
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF.
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return id;
}

Result<fs::path, Failure> prepare(const fs::path& zip, const UpdateManifest& manifest,
                                  const fs::path& target, std::string_view identifier) {
    // The hash is compared before anything is unpacked, so an archive that differs from the
    // manifest leaves no folder behind.
    if (!UpdateCheck::fileMatches(zip, manifest)) {
        return fail(kNotSigned);
    }
    // Beside the target, so the swap's moves stay on one file system and are renames.
    const fs::path folder = target.parent_path() / (std::string(kUnpackPrefix) + freshId());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return Failure{error.message()};
    }
    // Every failure after the folder exists must return through this, or the partly unpacked copy
    // would stay beside the target.
    auto failAndClean = [&folder](std::string_view text) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return fail(text);
    };
    // The target may itself be a mount point, so being neighbours doesn't prove that both are on
    // one file system.
    if (deviceOf(folder) != deviceOf(target)) {
        return failAndClean(cannotReplaceIn(target.parent_path()));
    }
    if (auto unpacked = ZipUnpack::unpack(zip, folder); !unpacked) {
        log("update unpack: " + unpacked.error());
        return failAndClean(kNotUnpacked);
    }
    // The archive must hold the program under this folder name at its top level; otherwise the
    // read below finds no information and the result is kNoApp.
    const fs::path fresh = folder / kAppFolder;
    const auto info = AppInfo::read(fresh);
    if (!info) {
        return failAndClean(kNoApp);
    }
    if (info->identifier != identifier) {
        return failAndClean(kOtherApp);
    }
    // Ties the unpacked program to the build the manifest announced, so an archive holding another
    // build is refused.
    if (info->buildNumber() != manifest.build) {
        return failAndClean(kOtherBuild);
    }
    if (auto sealed = BundleSeal::check(fresh); !sealed) {
        log("update seal: " + sealed.error());
        return failAndClean(kBrokenSeal);
    }
    // On success the unpack folder stays, as the parent of the returned path; removing it after
    // the swap is left to the caller.
    return fresh;
}

} // namespace oblet::UpdateInstall
