#pragma once

// A name lookup that never returns, for tests of what waits on one. The library
// tests/support/lookup/HangingLookup.cpp replaces getaddrinfo in any process that links
// it (before libc) or preloads it: a lookup of kHost, or of a name under it, blocks its
// thread for good; every other lookup goes on to the system's.

#include <chrono>
#include <string_view>

namespace oblet::test::HangingLookup {

inline constexpr std::string_view kHost = "lookup-hangs.test";

// The environment variable naming a file to which a process that preloads the library
// appends its pid, one line for each lookup that starts to hang.
inline constexpr std::string_view kMarksVariable = "OBLET_HANGING_LOOKUP_MARKS";

// Lookups in this process that started to hang so far.
int count();

// Waits until count() reaches `atLeast`; false when `within` passed first.
bool waitFor(int atLeast, std::chrono::milliseconds within);

} // namespace oblet::test::HangingLookup
