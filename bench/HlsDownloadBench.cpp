// Stream download. With "--download URL FOLDER [CERTIFICATE]" it downloads one HLS
// stream into FOLDER as "out.mp4" and exits, so that HlsDownloadBench.sh and
// HlsHttpsBench.sh can time it as a process beside ffmpeg; CERTIFICATE (PEM) is then the
// one the https server is trusted by. Without it, measures parsing a long media playlist.
#include "ObletCore/hls/HlsJob.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>

namespace {

std::string longPlaylist(int segments) {
    std::string text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n";
    for (int i = 0; i < segments; ++i) {
        text += "#EXTINF:6.000000,\nsegment" + std::to_string(i) + ".ts?token=abcdef\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

void parseMediaPlaylist(benchmark::State& state) {
    const std::string text = longPlaylist(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto media = oblet::M3u8::parseMedia(text, "https://cdn.example/v/index.m3u8");
        benchmark::DoNotOptimize(media);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(parseMediaPlaylist)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

int download(const std::string& url, const std::filesystem::path& folder,
             const std::string& certificate) {
    oblet::JobStart start;
    start.download.id = 1;
    start.download.url = url;
    start.download.fileName = "out.mp4";
    start.download.type = oblet::DlType::hls;
    start.workDir = folder / "work";
    start.destDir = folder;
    start.progress = std::make_shared<oblet::JobProgress>();
    std::promise<oblet::JobOutcome> done;
    start.finish = [&done](oblet::JobOutcome outcome) { done.set_value(std::move(outcome)); };
    oblet::HlsJob::Options options;
    options.fetch.trustedCertificates = certificate;
    oblet::HlsJob job(std::move(start), {url, std::nullopt}, std::move(options));
    job.start();
    const oblet::JobOutcome outcome = done.get_future().get();
    if (!outcome.ok()) {
        std::fprintf(stderr, "%s\n", outcome.error().message().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--download") == 0) {
        return download(argv[2], argv[3], argc == 5 ? argv[4] : "");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
