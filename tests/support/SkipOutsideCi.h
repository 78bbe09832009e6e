#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace oblet::test {

// A test whose machine lacks what it needs (a mount, the Trash, a test package) skips on a
// developer's machine, but fails under CI, which installs and allows all of it: a skip there
// would hide a test that no longer runs. Used as
//     GTEST_SKIP() << skipOutsideCi("nginx not installed");
// so every skip names its reason where it is written. Under CI the failure is recorded
// here and the skip that follows ends the test, which gtest reports as failed. `detail` is
// what the machine answered (a refused mount's error), printed beside the reason.
template <std::size_t N>
std::string skipOutsideCi(const char (&reason)[N], const std::string& detail = "") {
    const std::string text = detail.empty() ? std::string(reason) : reason + (": " + detail);
    if (std::getenv("CI")) {
        ADD_FAILURE() << "needed under CI: " << text;
    }
    return "this machine lacks what the test needs (CI fails instead): " + text;
}

} // namespace oblet::test
