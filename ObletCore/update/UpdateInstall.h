#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/update/UpdateManifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The widget-free steps of installing an update: finding the installed copy to
// replace, and checking and unpacking a downloaded archive beside it.
namespace oblet::UpdateInstall {

// A failure of an install step; `message` is the text the user sees.
struct Failure {
    std::string message;
    bool operator==(const Failure&) const = default;
};

inline constexpr std::string_view kAppFolder = "ZezezIR"; // the archive's top folder
inline constexpr std::string_view kProgram = "bin/ZezezIR";
inline constexpr std::string_view kUnpackPrefix = "ZezezIR-update-";

inline constexpr std::string_view kNotInstalled =
    "ZezezIR isn't running from an installed copy. Install it, open it from there, and "
    "update again.";
inline constexpr std::string_view kNotSigned = "The file downloaded isn't the one that was signed.";
inline constexpr std::string_view kNotUnpacked = "The update couldn't be unpacked.";
inline constexpr std::string_view kNoApp = "The update has no ZezezIR in it.";
inline constexpr std::string_view kOtherApp = "The update is a different app.";
inline constexpr std::string_view kOtherBuild = "The update's build isn't the one that was signed.";
inline constexpr std::string_view kBrokenSeal = "The update's code signature is broken.";

// "ZezezIR can't replace itself in <folder>. Download the new version ...".
std::string cannotReplaceIn(const std::filesystem::path& folder);
// The refusal of an installed copy whose folder isn't named "ZezezIR": a shared prefix
// such as ~/.local.
std::string notItsOwnFolder(const std::filesystem::path& bundle);
// The refusal of an installed copy whose folder holds files its seal doesn't list (another
// program's) or whose own files changed.
std::string notOnlyZezezIR(const std::filesystem::path& bundle);

// The installed copy that holds `program`: the folder above its "bin/" once links are
// resolved, when that folder holds "app-info.json"; none otherwise.
std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& program);

// The installed copy of `program`, when it can be swapped for a new one. The swap moves
// the whole folder aside and deletes it, so the folder must hold this program alone: it
// is named "ZezezIR" (notItsOwnFolder otherwise), and its seal, written at install over
// the installed files only, lists every file in it unchanged (notOnlyZezezIR otherwise).
// It and its parent are writable by this process and on one file system, so that both
// moves of the swap are renames (cannotReplaceIn otherwise). kNotInstalled without an
// installed copy.
Result<std::filesystem::path, Failure> replaceableTarget(const std::filesystem::path& program);

// A fresh name for an update's files: a random UUID in upper case.
std::string freshId();

// Checks `zip` against the manifest, unpacks it into "ZezezIR-update-<UUID>" beside
// `target` and checks the copy inside: its app-info identifier is `identifier`, its
// build the manifest's, its seal sound. The new copy's path ("<folder>/ZezezIR"), or
// the failure; after a failure no unpack folder is left. The zip stays: the caller
// removes it.
Result<std::filesystem::path, Failure> prepare(const std::filesystem::path& zip,
                                               const UpdateManifest& manifest,
                                               const std::filesystem::path& target,
                                               std::string_view identifier);

} // namespace oblet::UpdateInstall
