/*
 * Starts a helper program for a test with a chosen environment and one log for both output
 * streams, then leaves it running: whoever gets the pid must wait for it.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <unistd.h>

extern char** environ;

namespace oblet::test {

std::vector<std::string> environmentWith(const std::vector<std::string>& added,
                                         const std::vector<std::string_view>& dropped) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view line = *entry;
        bool drop = false;
        for (std::string_view prefix : dropped) {
            // A prefix without '=' can match several names: "LC_" drops LC_ALL and LC_TIME alike.
            drop = drop || line.starts_with(prefix);
        }
        if (!drop) {
            env.emplace_back(line);
        }
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

pid_t spawnLogged(std::vector<std::string> argv, std::vector<std::string> env,
                  const std::filesystem::path& log) {
    // These pointers lead into env and argv, taken by value so that the strings outlive the spawn.
    std::vector<char*> envp, args;
    for (auto& item : env) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    for (auto& item : argv) {
        args.push_back(item.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open: stderr then shares stdout's file offset, so neither stream overwrites
    // the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace oblet::test
