/*
 * Starts child processes with posix_spawn and builds the shell script that swaps an installed
 * folder for a new one. run, endedProcess and startDetached each set up a Spawn, whose start()
 * does the launch; the first two then wait for the child, while startDetached returns at once.
 * text() only composes the script, passing every path through quoted() so that the shell reads it
 * as one word.
 */
#include "ObletCore/update/SwapScript.h"

#include "ObletCore/update/UpdateInstall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; start() hands it on, so children
// inherit our environment.
extern char** environ;

namespace oblet::SwapScript {

namespace {

struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    Spawn() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // The two members may own memory that the destructor releases, so a copy would release it
    // twice.
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    // The child's pid, or -1 with the error number in `error`.
    pid_t start(int& error, const std::string& path, const std::vector<std::string>& arguments) {
        std::vector<std::string> all{path};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // These pointers lead into the strings of `all`, which must not change or go away before
        // the spawn call. The path itself becomes argv[0].
        std::vector<char*> argv;
        for (auto& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn returns the error number instead of setting errno.
        error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
        return error == 0 ? pid : -1;
    }
};

} // namespace

std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Inside single quotes the shell has no escape, so the quote is closed, a literal one
        // added and the quote reopened: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string text(pid_t pid, const std::filesystem::path& target, const std::filesystem::path& fresh,
                 const std::filesystem::path& unpackFolder, Relaunch relaunch) {
    const std::string t = SwapScript::quoted(target.string());
    const std::string n = SwapScript::quoted(fresh.string());
    const std::string o = SwapScript::quoted(target.string() + ".old-update");
    // The leftover copy goes first, since mv would otherwise put the target inside that existing
    // folder. If the second mv fails, the target is gone and the old copy is moved back; if the
    // first fails, the target still stands and the restoring line does nothing.
    const std::string lines[] = {
        "#!/bin/sh",
        "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done",
        "rm -rf " + o,
        "if mv " + t + " " + o + " && mv " + n + " " + t + "; then",
        "  rm -rf " + o,
        "else",
        "  [ -d " + o + " ] && [ ! -d " + t + " ] && mv " + o + " " + t,
        "fi",
        "rm -rf " + SwapScript::quoted(unpackFolder.string()),
        relaunch == Relaunch::yes
            ? "exec " + SwapScript::quoted((target / UpdateInstall::kProgram).string())
            : std::string("true"),
    };
    std::string script;
    for (const auto& line : lines) {
        script += script.empty() ? line : "\n" + line;
    }
    return script;
}

int run(const std::string& path, const std::vector<std::string>& arguments) {
    Spawn spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int error = 0;
    const pid_t pid = spawn.start(error, path, arguments);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<pid_t> endedProcess() {
    Spawn spawn;
    int error = 0;
    const pid_t pid = spawn.start(error, "/bin/true", {});
    if (pid < 0) {
        return std::nullopt;
    }
    while (::waitpid(pid, nullptr, 0) < 0) {
        // ECHILD: reaped by the system (SIGCHLD ignored), which waits for the end too.
        if (errno != EINTR) {
            return errno == ECHILD ? std::optional<pid_t>(pid) : std::nullopt;
        }
    }
    return pid;
}

Result<pid_t, std::string> startDetached(const std::string& path,
                                         const std::vector<std::string>& arguments) {
    Spawn spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Closes descriptors from 3 up in the child, so it holds none of our files or sockets open.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    // A new session has no controlling terminal, so closing ours doesn't hang up the child.
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSID);
    int error = 0;
    const pid_t pid = spawn.start(error, path, arguments);
    if (pid < 0) {
        return std::string(std::strerror(error));
    }
    return pid;
}

} // namespace oblet::SwapScript
