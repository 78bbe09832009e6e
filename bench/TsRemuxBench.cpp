// Remux throughput. With "--remux IN OUT" it converts one file and exits, so that
// TsRemuxBench.sh can time it as a process beside ffmpeg.
#include "ObletCore/hls/TsRemuxer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Makes the test video on the first run and reuses it later. An empty path means that ffmpeg or
// the rename failed.
std::filesystem::path cachedInput() {
    const char* home = std::getenv("HOME");
    std::filesystem::path dir =
        std::filesystem::path(home ? home : "/tmp") / ".cache/zezezir-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / "remux-64m.ts";
    if (!std::filesystem::exists(file)) {
        // ffmpeg writes to a ".part" file that is renamed only after success, so an interrupted
        // run can't leave a half-written file that the exists test accepts; -y lets the next run
        // overwrite the leftover. Twelve seconds at 40 Mbit/s aim at about 60 MB of video, and
        // B-frames make decoding order differ from display order.
        std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 12 -c:v libx264 "
                          "-preset ultrafast -b:v 40M -bf 2 -pix_fmt yuv420p -c:a aac -f mpegts '" +
                          file.string() + ".part' && mv '" + file.string() + ".part' '" +
                          file.string() + "'";
        if (std::system(cmd.c_str()) != 0) {
            return {};
        }
    }
    return file;
}

void remuxTs(benchmark::State& state) {
    std::filesystem::path in = cachedInput();
    if (in.empty()) {
        state.SkipWithError("ffmpeg could not make the input");
        return;
    }
    std::filesystem::path out = std::filesystem::temp_directory_path() / "zezezir-bench-out.mp4";
    for (auto _ : state) {
        auto result = oblet::TsRemuxer::remux({in}, out);
        if (!result.ok()) {
            state.SkipWithError(result.error().description.c_str());
            break;
        }
    }
    // Throughput is counted in bytes of input, not of the MP4 written.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(in)));
    // Also reached after a failed remux; removing a file that doesn't exist is no error.
    std::filesystem::remove(out);
}
BENCHMARK(remuxTs)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Tested before the benchmark library starts, so the process timed by the script does only the
    // remux. The four arguments are the program, the flag, the input and the output.
    if (argc == 4 && std::strcmp(argv[1], "--remux") == 0) {
        auto result = oblet::TsRemuxer::remux({argv[2]}, argv[3]);
        if (!result.ok()) {
            std::fprintf(stderr, "%s\n", result.error().description.c_str());
            // A nonzero status lets the calling script tell a failed conversion from a fast one.
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
