#pragma once

#include "ObletCore/download/Download.h"
#include "ZezezIR/selftest/SelfTestReport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The self-test's rules that need no window: where its output goes, where its test server
// is, and the closing checks of a run.
namespace zezezir::SelfTestChecks {

// The test file's exact size.
constexpr std::int64_t kTestFileSize = 52'428'800;

// This process's arguments, the program path first.
std::vector<std::string> processArguments();

// The argument after the first "--selftest" (the program path included in `args`); none
// without "--selftest" or when it is the last argument.
std::optional<std::string> outputDir(const std::vector<std::string>& args);

// "OBLET_TEST_SERVER" as it stands, else plain http on the loopback address at port 8765.
std::string serverBase(const char* variable);

// The closing checks: several connections seen, the test download's file whole (the file
// is deleted either way), the rule lists compiled.
void finalChecks(SelfTestReport& report, const std::optional<oblet::Download>& downloaded,
                 int maxThreads, std::size_t compiledLists);

} // namespace zezezir::SelfTestChecks
