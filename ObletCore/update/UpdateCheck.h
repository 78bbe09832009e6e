#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/update/Ed25519Key.h"
#include "ObletCore/update/UpdateManifest.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// What a fetched manifest means for the running build. Pure functions: no network,
// no files except the one `sha256` is asked to read.
namespace oblet::UpdateCheck {

// A dotted version as three numbers. On Linux the system version that decides
// whether a build runs is the C library's (a build needs the glibc it was linked
// against or newer), so `minimumSystem` is compared with it.
struct SystemVersion {
    std::int64_t majorNumber = 0;
    std::int64_t minorNumber = 0;
    std::int64_t patchNumber = 0;

    auto operator<=>(const SystemVersion&) const = default;
};

// The running C library's version ("2.36" gives 2.36.0).
SystemVersion runningSystem();

// The outcome of evaluating a manifest.
class Result final {
public:
    enum class Kind {
        available,        // newer, runs here, not skipped (or the user asked)
        needsNewerSystem, // newer, but its minimumSystem is above this system
        refused,          // not accepted; `reason()` says why
        upToDate,         // nothing to install
    };

    static Result available(UpdateManifest manifest) {
        return Result(Kind::available, std::move(manifest), {});
    }
    static Result needsNewerSystem(UpdateManifest manifest) {
        return Result(Kind::needsNewerSystem, std::move(manifest), {});
    }
    // `reason` is short, lower-case and has no final period.
    static Result refused(std::string reason) {
        return Result(Kind::refused, {}, std::move(reason));
    }
    static Result upToDate() { return Result(Kind::upToDate, {}, {}); }

    Kind kind() const { return resultKind; }
    // For available and needsNewerSystem; an empty manifest otherwise.
    const UpdateManifest& manifest() const { return resultManifest; }
    // For refused; empty otherwise.
    const std::string& reason() const { return refusal; }

    // The case name, then its payload in parentheses when it has one.
    std::string text() const;

    bool operator==(const Result&) const = default;

private:
    Result(Kind kind, UpdateManifest manifest, std::string reason)
        : resultKind(kind), resultManifest(std::move(manifest)), refusal(std::move(reason)) {}

    Kind resultKind;
    UpdateManifest resultManifest;
    std::string refusal;
};

inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::string_view kBadSignature = "bad signature";
inline constexpr std::string_view kNotHttps = "not https";
inline constexpr std::string_view kBadChecksum = "bad checksum";

// Who started the check: a build the user skipped is offered again only when asked.
enum class Trigger { automatic, user };

// Decodes `data` and judges it; the first failing test decides: unreadable, bad
// signature, not https, bad checksum; then available or needsNewerSystem for a
// build above `currentBuild` that is not skipped (or the user asked), else upToDate.
Result evaluate(std::string_view data, std::int64_t currentBuild, SystemVersion system,
                const Ed25519PublicKey& publicKey, std::optional<std::int64_t> skipped,
                Trigger trigger);

// Whether `system` is at least `minimum`: dotted numbers, empty pieces dropped, a
// piece that is not a base-10 integer counts as 0, missing pieces are 0 and pieces
// past the third are ignored; an empty `minimum` is always met.
bool systemAtLeast(std::string_view minimum, SystemVersion system);

// The file's SHA-256 as 64 lower-case hex digits, read 1 MiB at a time; the
// system's error when it can't be opened or read.
oblet::Result<std::string, std::error_code> sha256(const std::filesystem::path& file);

// Whether the file's SHA-256 equals the manifest's; false when it can't be read.
bool fileMatches(const std::filesystem::path& file, const UpdateManifest& manifest);

} // namespace oblet::UpdateCheck
