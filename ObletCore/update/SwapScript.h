#pragma once

#include "ObletCore/base/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The last step of an update, done by a small shell script after the browser has
// quit: the running program never overwrites itself.
namespace oblet::SwapScript {

enum class Relaunch { no, yes };

// `text` in single quotes for the shell, every "'" written as '\''.
std::string quoted(std::string_view text);

// The script: wait until `pid` has exited (polling every 0.2 s), clear a leftover
// "<target>.old-update", move the target aside and `fresh` into its place, delete the old
// copy on success or move it back when the target is gone, remove `unpackFolder`, then
// exec the new program (or do nothing). Lines joined by "\n", none after the last.
std::string text(pid_t pid, const std::filesystem::path& target, const std::filesystem::path& fresh,
                 const std::filesystem::path& unpackFolder, Relaunch relaunch);

// Runs `path` with `arguments` (standard output and error to /dev/null) and waits for it:
// its exit status, or -1 when it can't be started or ends by a signal.
int run(const std::string& path, const std::vector<std::string>& arguments);

// The id of a process that has surely ended: a child of ours ("/bin/true") started and
// reaped just now, so it is neither running nor a zombie, and the system hands its id out
// again only after going round all the others. For a swap that need wait for nothing. None
// when it can't be started.
std::optional<pid_t> endedProcess();

// Starts `path` with `arguments` in a session of its own, its standard input on
// /dev/null and no other descriptor of ours, without waiting: it outlives us. Its
// process id, or the system's error text.
Result<pid_t, std::string> startDetached(const std::string& path,
                                         const std::vector<std::string>& arguments);

} // namespace oblet::SwapScript
