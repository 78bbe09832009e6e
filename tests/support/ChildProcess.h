#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace oblet::test {

// This process's environment without the variables whose "NAME=value" line starts with
// one of `dropped`, followed by the lines of `added`.
std::vector<std::string> environmentWith(const std::vector<std::string>& added,
                                         const std::vector<std::string_view>& dropped);

// Starts the program `argv[0]` with that environment, its output and errors to `log`;
// its pid, or -1 when it could not be started.
pid_t spawnLogged(std::vector<std::string> argv, std::vector<std::string> env,
                  const std::filesystem::path& log);

// The whole file as bytes; empty when it can't be read.
std::string readAll(const std::filesystem::path& path);

} // namespace oblet::test
