#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <source_location>
#include <string>

namespace oblet::test {

// A test whose machine lacks what it needs (a mount, the Trash, a test package) skips on a
// developer's machine, but fails under CI, which installs and allows all of it: a skip there
// would hide a test that no longer runs. Used as
//     GTEST_SKIP() << skipOutsideCi("nginx not installed");
// so every skip names its reason where it is written. Under CI a fatal failure is recorded
// here, at the caller's line: the skip that follows ends a test body, and after a
// fixture's SetUp() GoogleTest runs no body (a failed test never counts as skipped, so
// a non-fatal failure would let the body run without what it needs). `detail` is what the
// machine answered (a refused mount's error), printed beside the reason.
template <std::size_t N>
std::string skipOutsideCi(const char (&reason)[N], const std::string& detail = "",
                          std::source_location where = std::source_location::current()) {
    const std::string text = detail.empty() ? std::string(reason) : reason + (": " + detail);
    if (std::getenv("CI")) {
        GTEST_MESSAGE_AT_(where.file_name(), static_cast<int>(where.line()),
                          ("needed under CI: " + text).c_str(),
                          ::testing::TestPartResult::kFatalFailure);
    }
    return "this machine lacks what the test needs (CI fails instead): " + text;
}

} // namespace oblet::test
