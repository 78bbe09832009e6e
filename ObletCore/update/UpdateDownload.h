#pragma once

#include "ObletCore/download/FetchStop.h"
#include "ObletCore/download/HttpRequest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oblet {

// The download of an update's archive into a file. Its progress follows the answer's
// own length, and the manifest's size only when the answer has none; cancel() ends it
// at once from any thread, also while the connection is silent.
class UpdateDownload final {
public:
    // A fraction from 0 to 1 of the archive received, on the downloading thread; each
    // at least a hundredth above the one before, and 1 when the last byte is in.
    using Progress = std::function<void(double fraction)>;

    static constexpr std::string_view kServerSaidNo = "The server said no.";
    static constexpr std::string_view kCancelled = "The download was cancelled.";

    // `manifestSize`: the archive's size in bytes as the manifest gives it; 0 or less
    // when unknown.
    UpdateDownload(HttpRequest request, std::int64_t manifestSize);

    // Downloads into `file`, which must not exist yet; blocks. None once the whole
    // archive is there, else what the user is told (the file is then removed):
    // kCancelled, kServerSaidNo for a status outside 200-299, a file that couldn't be
    // written, or the transfer's failure.
    std::optional<std::string> run(const std::filesystem::path& file, const Progress& progress);

    // Ends run() at once; a run not yet started fails at once. Any thread.
    void cancel() { stop.stop(); }

    // The fraction of `received` bytes in an archive of `length` (the answer's), else
    // `manifestSize`; none when neither is known.
    static std::optional<double> fraction(std::int64_t received, std::optional<std::int64_t> length,
                                          std::int64_t manifestSize);

private:
    HttpRequest request;
    std::int64_t manifestSize; // bytes; 0 or less: unknown
    FetchStop stop;
};

} // namespace oblet
