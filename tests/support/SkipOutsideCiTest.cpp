#include "tests/support/SkipOutsideCi.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace oblet::test {
namespace {

// Sets or clears CI while this lives.
class CiVariable final {
public:
    explicit CiVariable(const char* value) {
        if (const char* old = std::getenv("CI")) {
            before = old;
        }
        value ? ::setenv("CI", value, 1) : ::unsetenv("CI");
    }
    ~CiVariable() { before ? ::setenv("CI", before->c_str(), 1) : ::unsetenv("CI"); }

private:
    std::optional<std::string> before;
};

// Under CI the failure is fatal: a fixture's SetUp() that skips ends the test there, and
// GoogleTest runs no body without what it needs.
TEST(SkipOutsideCi, FailsFatallyUnderCiAndOnlyGivesTheReasonElsewhere) {
    {
        const CiVariable ci("true");
        EXPECT_FATAL_FAILURE((void)skipOutsideCi("no tmpfs", "refused"),
                             "needed under CI: no tmpfs: refused");
    }
    const CiVariable ci(nullptr);
    EXPECT_EQ(skipOutsideCi("no tmpfs", "refused"),
              "this machine lacks what the test needs (CI fails instead): no tmpfs: refused");
    EXPECT_FALSE(HasFailure());
}

} // namespace
} // namespace oblet::test
