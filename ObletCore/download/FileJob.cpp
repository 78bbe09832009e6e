/*
 * Wraps a FileJobRun and the serial queue it works on. start() and cancel() return at once and
 * leave the work to queued steps, which hold the run weakly and do nothing once it is gone. The
 * static helpers read the saved state afresh from the work folder, so they need no running job.
 */
#include "ObletCore/download/FileJob.h"

#include "ObletCore/base/SerialQueue.h"
#include "ObletCore/download/FileJobRun.h"
#include "ObletCore/download/PartFile.h"

#include <algorithm>
#include <cmath>

namespace oblet {

FileJob::FileJob(JobStart start, Timing timing)
    : queue(std::make_unique<SerialQueue>("zezezir.filejob")) {
    // The run keeps a reference to the queue, so it is made here, after the queue, although its
    // member is declared first.
    run = std::make_shared<FileJobRun>(std::move(start), timing, *queue);
}

FileJob::~FileJob() {
    // Must come before the join: once closing is set, the pump no longer queues itself again.
    run->close();
    queue.reset(); // runs what is queued (each step sees `closing`) and joins
}

void FileJob::start() {
    queue->async([weak = std::weak_ptr<FileJobRun>(run)] {
        if (auto self = weak.lock()) {
            self->begin();
        }
    });
}

void FileJob::cancel() {
    queue->async([weak = std::weak_ptr<FileJobRun>(run)] {
        if (auto self = weak.lock()) {
            self->cancel();
        }
    });
    // The step queued above has to wait until the pump's current network wait ends, hence the
    // wake.
    run->wakeNetwork();
}

JobFactory FileJob::factory(Timing timing) {
    return [timing](JobStart start) -> std::unique_ptr<Job> {
        return std::make_unique<FileJob>(std::move(start), timing);
    };
}

double FileJob::retryDelay(int n, std::optional<double> retryAfter) {
    if (retryAfter) {
        return std::clamp(*retryAfter, 1.0, 60.0);
    }
    // n = 6 gives 32, cut to 30; an n below 1 counts as 1.
    return std::min(std::ldexp(1.0, std::max(n, 1) - 1), 30.0);
}

std::vector<FilePart> FileJob::split(std::int64_t total, bool resumable, int connections) {
    return FileJobState::split(total, resumable, connections);
}

std::optional<std::filesystem::path> FileJob::partFileOf(const std::filesystem::path& workDir,
                                                         const std::filesystem::path& destDir) {
    auto state = FileJobState::read(workDir);
    if (!state) {
        return std::nullopt;
    }
    return PartFile::pathFor(destDir, state->name);
}

bool FileJob::ownsPartFile(const std::filesystem::path& workDir,
                           const std::filesystem::path& partFile) {
    auto state = FileJobState::read(workDir);
    return state && state->ownsPartFile(partFile);
}

} // namespace oblet
