#pragma once

#include <string>
#include <string_view>

namespace zezezir::UserAgent {

// The version pair every agent ends with.
inline constexpr const char* kVersionPair = "Version/26.0 Safari/605.1.15";

// A desktop WebKit agent naming `machine` (uname's processor name, such as "x86_64" or
// "aarch64") and ending in kVersionPair.
std::string forMachine(std::string_view machine);

// The one agent of every request the browser makes: its pages, downloads, media reads,
// icons and update checks. Made once from this machine's uname(); any thread.
const std::string& text();

} // namespace zezezir::UserAgent
