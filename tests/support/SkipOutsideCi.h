#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

// A test whose machine lacks what it needs (a mount, the Trash, a test package) skips on a
// developer's machine, but fails under CI, which installs and allows all of it: a skip there
// would hide a test that no longer runs. `reason` is a string literal, so every skip says
// why in its own words.
#define ZEZEZIR_SKIP_OUTSIDE_CI(reason) ZEZEZIR_SKIP_OUTSIDE_CI_SAYING(reason, "")

// The same, with what the machine answered (a refused mount's error) as `detail`.
#define ZEZEZIR_SKIP_OUTSIDE_CI_SAYING(reason, detail)                                             \
    do {                                                                                           \
        if (std::getenv("CI")) {                                                                   \
            FAIL() << "needed under CI: " reason " " << (detail);                                  \
        }                                                                                          \
        std::cerr << (detail) << '\n';                                                             \
        GTEST_SKIP() << "this machine lacks what the test needs (CI fails instead): " reason;      \
    } while (false)
