/*
 * Checks that the user agent changes only in its machine name, and that text() uses the name uname
 * reports.
 */
#include "ZezezIR/profile/UserAgent.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

namespace UserAgent = zezezir::UserAgent;

std::string machine() {
    utsname name{};
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and compiles only
    // in void functions.
    EXPECT_EQ(uname(&name), 0);
    return name.machine;
}

TEST(UserAgentTest, NamesTheMachineItRunsOn) {
    for (const char* m : {"x86_64", "aarch64", "riscv64"}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(UserAgent::forMachine(m), std::string("Mozilla/5.0 (X11; Linux ") + m +
                                                ") AppleWebKit/605.1.15 (KHTML, like Gecko) "
                                                "Version/26.0 Safari/605.1.15");
    }
    EXPECT_EQ(UserAgent::text(), UserAgent::forMachine(machine()));
}

} // namespace
