/*
 * Fetches an update archive over HTTP into a newly created file and reports progress on the way.
 * run() gives HttpFetch two callbacks: one notes the status and length from the answer's head, the
 * other writes each chunk and works out the fraction. When the transfer is over it closes the
 * file, picks one failure message at most, and deletes the file if there was one.
 */
#include "ObletCore/update/UpdateDownload.h"

#include "ObletCore/base/WriteAll.h"
#include "ObletCore/download/FileAnswer.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/HttpFetch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace oblet {

UpdateDownload::UpdateDownload(HttpRequest request, std::int64_t manifestSize)
    : request(std::move(request)), manifestSize(manifestSize) {}

std::optional<double> UpdateDownload::fraction(std::int64_t received,
                                               std::optional<std::int64_t> length,
                                               std::int64_t manifestSize) {
    // An answer's length of 0 counts as unknown, like a missing one. With 50 bytes received of 200
    // the result is 0.25; more bytes than expected are held at 1.
    const std::int64_t total = length && *length > 0 ? *length : manifestSize;
    if (total <= 0) {
        return std::nullopt;
    }
    return std::clamp(double(received) / double(total), 0.0, 1.0);
}

std::optional<std::string> UpdateDownload::run(const std::filesystem::path& file,
                                               const Progress& progress) {
    // O_EXCL makes the open fail if the path exists, so the removal at the end can only concern a
    // file created here. Mode 0600 keeps it to this user.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::string("The update couldn't be saved: ") + std::strerror(errno);
    }
    std::string writeError;
    std::optional<std::int64_t> length; // the answer's Content-Length
    std::int64_t received = 0;
    double shown = 0;
    HttpFetch::Watch watch;
    watch.stop = &stop;
    bool good = false; // a 2xx answer: only its body is the archive
    watch.head = [&](const HttpResponse& head) {
        good = head.status >= 200 && head.status <= 299;
        length = FileAnswer::contentLength(head);
    };
    const auto answer = HttpFetch::get(
        request, {},
        [&](std::string_view chunk) {
            if (!writeAll(fd, chunk)) {
                writeError = std::strerror(errno);
                return false;
            }
            received += std::int64_t(chunk.size());
            const auto now = fraction(received, length, manifestSize);
            // After 0.25 was shown, 0.255 is held back and 0.27 goes out. The second condition
            // lets the final 1 through even when the last shown value was 0.995, and only once.
            if (good && now && progress && (*now - shown >= 0.01 || (*now == 1 && shown < 1))) {
                shown = *now;
                progress(*now);
            }
            return true;
        },
        watch);
    // Some file systems report a failed write only at close. An earlier write error is kept, being
    // the first cause.
    if (::close(fd) != 0 && writeError.empty()) {
        writeError = std::strerror(errno);
    }
    std::optional<std::string> failure;
    // A file that could not be written is that failure, never a wrong archive.
    if (!writeError.empty()) {
        // The stop is tested before the answer, so a cancelled transfer is reported as cancelled
        // and not as a connection failure.
        failure = "The update couldn't be saved: " + writeError;
    } else if (stop.stopped()) {
        failure = std::string(kCancelled);
    } else if (!answer) {
        failure = FileJob::map(answer.error()).message();
    } else if (answer->status < 200 || answer->status > 299) {
        failure = std::string(kServerSaidNo);
    }
    if (failure) {
        // A failed removal is ignored, so the caller still gets the original reason.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    return failure;
}

} // namespace oblet
