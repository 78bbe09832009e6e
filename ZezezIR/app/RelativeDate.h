#pragma once

#include <chrono>
#include <string>

namespace zezezir::RelativeDate {

// `when` relative to `now` in short units: "just now" (also up to a minute ahead),
// "5 min ago", "3 h ago", "yesterday", "4 days ago", else (a week or more ago, or
// ahead) the date in the system's zone and locale. The downloads list and the
// library's archive share it.
std::string text(std::chrono::system_clock::time_point when,
                 std::chrono::system_clock::time_point now);

} // namespace zezezir::RelativeDate
