#pragma once

#include "ZezezIR/selftest/SelfTestRunner.h"

#include <string>
#include <vector>

// The built-in end-to-end test: started with "--selftest DIR", it drives the real windows,
// tabs, downloads and ad blocker one step after another, takes a picture of the window and
// of the page after every step, writes "selftest.json" into DIR and quits.
namespace zezezir::SelfTest {

// Called once when launching has finished: with "--selftest DIR" among the process's
// arguments, creates DIR and runs; otherwise nothing happens.
void runIfAsked();
// Builds the step list and starts the connection sampler and the runner once the ad
// blocker has compiled its rule lists.
void run(const std::string& dir);

// One check of a step list's own (see SelfTestReport::check).
void check(const std::string& name, bool ok, const std::string& detail);
// The window and page pictures after a step, and its state entry.
void record(const std::string& name);

// The test site's host, whose page has the title "Example Domain".
inline constexpr const char* kSiteHost = "example.com";

} // namespace zezezir::SelfTest
