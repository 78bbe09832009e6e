#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// A test whose machine lacks what it needs (a mount, the Trash, a test package) skips on a
// developer's machine, but fails under CI, which installs and allows all of it: a skip there
// would hide a test that no longer runs.
#define ZEZEZIR_SKIP_OUTSIDE_CI(reason)                                                            \
    do {                                                                                           \
        if (std::getenv("CI")) {                                                                   \
            FAIL() << "needed under CI: " << (reason);                                             \
        }                                                                                          \
        GTEST_SKIP() << "this machine lacks what the test needs (CI fails instead): " << (reason); \
    } while (false)
