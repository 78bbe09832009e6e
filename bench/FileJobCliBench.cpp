// A command-line downloader around one file job, timed by FileJobBench.sh beside a
// peer: FileJobCliBench <url> <folder> <connections>. Exit status 0 when saved.
#include "ObletCore/download/FileJob.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

// Exits with 2 for wrong usage and 1 for a failed download.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <url> <folder> <connections>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[2];
    oblet::JobStart start;
    start.download.id = 1;
    start.download.url = argv[1];
    // Takes what follows the last slash, query included: "/a/b.zip?x=1" gives "b.zip?x=1", and a
    // trailing slash gives an empty name.
    start.download.fileName = std::filesystem::path(argv[1]).filename().string();
    start.workDir = folder / ".work";
    start.destDir = folder;
    // Text that is not a number becomes 0 and is passed on as it is.
    start.connections = std::atoi(argv[3]);
    start.progress = std::make_shared<oblet::JobProgress>();
    // Declared before the job, so it outlives it; the callback holds a reference. A promise takes
    // one value, so finish may run only once.
    std::promise<oblet::JobOutcome> done;
    start.finish = [&done](oblet::JobOutcome o) { done.set_value(std::move(o)); };
    oblet::FileJob job(std::move(start));
    job.start();
    // Blocks the main thread until the job reports its outcome.
    const oblet::JobOutcome outcome = done.get_future().get();
    if (!outcome.ok()) {
        std::fprintf(stderr, "failed: %s\n", outcome.error().message().c_str());
        return 1;
    }
    std::printf("%s\n", outcome->path.c_str());
    return 0;
}
