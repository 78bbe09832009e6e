#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace oblet {

class SerialQueue;

// The untyped half of JSONFile: one file written whole and atomically, either after a
// delay that coalesces a burst of saves into one write, or at once. It never writes
// over a file it found unreadable: such a file is first kept aside.
class StoreFile final {
public:
    // Runs a task after a delay. Tests inject a manual clock; by default the file's own
    // serial queue "zezezir.store" runs it.
    using Scheduler = std::function<void(std::chrono::nanoseconds, std::function<void()>)>;
    // Produces the bytes to write; none means "nothing to write" (encoding failed).
    using Encode = std::function<std::optional<std::string>()>;

    explicit StoreFile(std::filesystem::path path, Scheduler scheduler = {});
    // Writes a save that is still waiting, so quitting loses nothing.
    ~StoreFile();

    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    const std::filesystem::path& path() const;

    // Replaces any waiting save; the last one given within the delay is written.
    void save(Encode encode, std::chrono::nanoseconds delay);
    // Writes on the calling thread. When it returns, no earlier save can still land. The
    // error when nothing was written (the file is then as it was): the write's own, or
    // operation_not_permitted while writes are refused (see writable()).
    std::error_code saveNow(const Encode& encode);
    // Writes a waiting save at once; does nothing when none waits.
    void flush();

    enum class Found {
        missing,    // no file: start empty
        contents,   // the bytes are in `bytes`
        unreadable, // exists but can't be read; already moved aside (or writes blocked)
    };
    struct Read {
        Found found = Found::missing;
        std::string bytes;
    };
    // Reads the file for its owner. An unreadable file is moved aside before this returns.
    // Temporary files that killed writes of this file left are removed first.
    Read read();

    // How keepAside() keeps the file.
    enum class Keep {
        moved,  // renamed: nothing of it will be written back
        linked, // a second name (a copy where the folder has no hard links), the file left
                // in place until a write replaces it, so a write-back that fails (a full
                // disk) leaves what was there
    };
    // Keeps the current file as "<name>.unreadable-<time>" and logs `why`. When it can't
    // be moved aside, later writes are refused, so the file is never overwritten; when no
    // copy can be linked or written, it stays in place and every write first tries again
    // to keep one, and is dropped while that fails.
    void keepAside(const std::string& why, Keep keep = Keep::moved);

    // False while writes are refused: a file could be neither read nor moved aside, or no
    // copy of it could be kept yet.
    bool writable() const;

private:
    struct State;
    std::shared_ptr<State> state;       // shared with scheduled tasks, which hold it weakly
    std::unique_ptr<SerialQueue> queue; // owned; only when no scheduler was injected
    Scheduler scheduler;
};

} // namespace oblet
