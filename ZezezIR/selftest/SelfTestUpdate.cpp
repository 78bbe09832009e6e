/*
 * Turns a browser bundle into a zipped update with a chosen build number, and puts an unpacked
 * bundle in the place of an installed one. makeUpdate copies, renumbers, seals and zips in that
 * order, stopping at the first failure; swapInto runs the swap script and then judges the result
 * from what is on disk. Failures travel as text, with an empty string for success, and nothing is
 * rolled back, so a failed call can leave partial files behind.
 */
#include "ZezezIR/selftest/SelfTestUpdate.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/update/AppInfo.h"
#include "ObletCore/update/BundleSeal.h"
#include "ObletCore/update/SwapScript.h"
#include "ObletCore/update/ZipPack.h"

#include <system_error>

namespace zezezir::SelfTestUpdate {

namespace fs = std::filesystem;

std::string copyBundle(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // A missing target is no error here. An existing one has to go first, or files absent from the
    // source would survive in the copy.
    fs::remove_all(to, error);
    if (!error) {
        fs::create_directories(to.parent_path(), error);
    }
    if (!error) {
        fs::copy(from, to, fs::copy_options::recursive, error);
    }
    return error ? "copying " + from.string() + ": " + error.message() : std::string();
}

std::string setBuild(const fs::path& bundle, std::int64_t build) {
    auto info = oblet::AppInfo::read(bundle);
    if (!info) {
        return "no readable " + std::string(oblet::AppInfo::kFileName) + " in " + bundle.string();
    }
    info->build = std::to_string(build);
    return info->write(bundle) ? std::string()
                               : "couldn't write " + std::string(oblet::AppInfo::kFileName);
}

oblet::Result<fs::path, std::string> makeUpdate(const fs::path& bundle, const fs::path& work,
                                                std::int64_t build) {
    const fs::path copy = work / kCopy;
    const fs::path zip = work / kArchive;
    std::string failure = copyBundle(bundle, copy);
    if (failure.empty()) {
        failure = setBuild(copy, build);
    }
    if (failure.empty()) {
        // Sealed only after the build number is written, because setBuild changes a file in the
        // bundle without renewing the seal.
        if (auto sealed = oblet::BundleSeal::write(copy); !sealed) {
            failure = "seal: " + sealed.error();
        }
    }
    if (failure.empty()) {
        std::error_code ignored;
        // An archive from an earlier run is removed first; failing to do so is left for the
        // packing to report.
        fs::remove(zip, ignored);
        if (auto packed = oblet::ZipPack::pack(copy, zip); !packed) {
            failure = "zip: " + packed.error();
        }
    }
    if (!failure.empty()) {
        return failure;
    }
    return zip;
}

std::string swapInto(const fs::path& installed, const fs::path& fresh, const fs::path& script,
                     std::int64_t build) {
    // Never a fixed pid: whatever process has it would be waited for.
    const auto ended = oblet::SwapScript::endedProcess();
    if (!ended) {
        return "no ended process for the swap to wait for";
    }
    if (!oblet::AtomicFile::write(
            script, oblet::SwapScript::text(*ended, installed, fresh, fresh.parent_path(),
                                            oblet::SwapScript::Relaunch::no))) {
        return "the swap script couldn't be written";
    }
    // Waits for the script to finish, so the checks below see its final result.
    if (const int status = oblet::SwapScript::run("/bin/sh", {script.string()}); status != 0) {
        return "the swap script ended with " + std::to_string(status);
    }
    const auto info = oblet::AppInfo::read(installed);
    // A zero exit status isn't taken as proof: the installed copy must itself report the new
    // build.
    if (!info || info->build != std::to_string(build)) {
        return "the installed copy's build is " + (info ? info->build : std::string("unreadable"));
    }
    if (fs::exists(installed.string() + ".old-update")) {
        return "the old copy is still there";
    }
    if (auto sealed = oblet::BundleSeal::check(installed); !sealed) {
        return "seal: " + sealed.error();
    }
    return {};
}

} // namespace zezezir::SelfTestUpdate
