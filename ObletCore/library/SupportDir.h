#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace oblet {

// Where every JSON store, the filter lists and the favicons live: the folder named by
// the environment variable "DADODER_UREZEDA" when it is set (tests, self-test),
// otherwise "ZezezIR" in the XDG data directory. Computed and created once.
const std::filesystem::path& supportDir();

// The same rule for a given override; creates the folder, ignoring failure.
std::filesystem::path supportDirFor(const std::optional<std::string>& overrideDir);

inline constexpr const char* kTestDirVariable = "DADODER_UREZEDA";

} // namespace oblet
