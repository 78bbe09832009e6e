// Filter-list conversion: time per list (Google Benchmark), then one figure line per
// list for the median time and for the peak memory of the conversion, side by side
// with the peer that bench/RuleConverterBench.sh installs: uBlock Origin's engine
// compiling the same list (RuleConverterPeer.mjs). The goal is under 250 ms a list.
#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/ObletCore/adblock/RealLists.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using oblet::RuleConverter::convert;

struct PeerFigures {
    double ms = -1;
    double peakMiB = -1;
};

// Runs the peer on the list file; it inherits this process's one-core affinity.
// Negative figures when the script doesn't tell where the peer is, or it fails.
PeerFigures runPeer(const std::filesystem::path& list) {
    const char* script = std::getenv("ZEZEZIR_PEER_SCRIPT");
    const char* modules = std::getenv("ZEZEZIR_PEER_MODULES");
    PeerFigures out;
    if (!script || !modules) {
        return out;
    }
    std::string command =
        "node '" + std::string(script) + "' '" + std::string(modules) + "' '" + list.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    if (std::fscanf(pipe, "%lf %lf", &out.ms, &out.peakMiB) != 2) {
        out = {};
    }
    pclose(pipe);
    return out;
}

std::filesystem::path listFile(const std::string& name) {
    for (const auto& list : oblet::test::realLists()) {
        if (list.name == name) {
            return list.file;
        }
    }
    return {};
}

std::string listText(const std::string& name) {
    return oblet::AtomicFile::read(listFile(name)).value_or("");
}

void convertList(benchmark::State& state, const std::string& name) {
    std::string text = listText(name);
    if (text.empty()) {
        state.SkipWithError("list missing");
        return;
    }
    for (auto _ : state) {
        auto result = convert(text, oblet::RuleConverter::Format::abp);
        benchmark::DoNotOptimize(result.json.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(convertList, EasyList, std::string("EasyList"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertList, EasyPrivacy, std::string("EasyPrivacy"))
    ->Unit(benchmark::kMillisecond);

long statusField(const char* field) { // kB
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

// Peak memory the conversion adds over the text it reads, measured in a child process
// whose high-water mark is reset just before it converts.
double peakMiB(const std::string& text) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        malloc_trim(0); // freed heap pages would hide the conversion's own growth
        std::ofstream("/proc/self/clear_refs") << "5"; // resets VmHWM
        long before = statusField("VmHWM:");
        auto result = convert(text, oblet::RuleConverter::Format::abp);
        benchmark::DoNotOptimize(result.json.data());
        long delta = statusField("VmHWM:") - before;
        (void)!write(pipeFds[1], &delta, sizeof delta);
        _exit(0);
    }
    close(pipeFds[1]);
    long delta = -1;
    (void)!read(pipeFds[0], &delta, sizeof delta);
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return static_cast<double>(delta) / 1024.0;
}

double medianMs(const std::string& text) {
    std::vector<double> runs;
    for (int k = 0; k < 9; ++k) {
        auto start = std::chrono::steady_clock::now();
        auto result = convert(text, oblet::RuleConverter::Format::abp);
        benchmark::DoNotOptimize(result.json.data());
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // One core, as the goal is stated: the first one this process may use, so that a
    // run under taskset stays off the cores it was kept away from.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int core = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) {
            ++core;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core < CPU_SETSIZE ? core : 0, &one);
    sched_setaffinity(0, sizeof one, &one);

    std::vector<std::string> lines;
    for (const char* name : {"EasyList", "EasyPrivacy"}) {
        std::string text = listText(name);
        if (text.empty()) {
            lines.push_back(std::string(name) + " missing");
            continue;
        }
        // Memory first, while the heap is fresh.
        double peak = peakMiB(text);
        double inputMiB = static_cast<double>(text.size()) / (1 << 20);
        double ms = medianMs(text);
        PeerFigures peer = runPeer(listFile(name));
        char line[256];
        std::snprintf(line, sizeof line, "convert_%s_ms ours=%.1f peer=%.1f ratio=%.2f", name, ms,
                      peer.ms, ms / peer.ms);
        lines.push_back(line);
        std::snprintf(line, sizeof line, "convert_%s_peak_MiB ours=%.1f peer=%.1f ratio=%.2f", name,
                      peak, peer.peakMiB, peak / peer.peakMiB);
        lines.push_back(line);
        std::snprintf(line, sizeof line, "(%s: %.1f MiB of text; goal under 250 ms)", name,
                      inputMiB);
        lines.push_back(line);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
