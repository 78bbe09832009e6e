#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oblet::bench {

// Runs the registered benchmarks and then prints one line per compared pair:
// "<figure> ours=<ms> peer=<ms> ratio=<ours/peer>", with each time per iteration.
class FigureReporter final : public benchmark::ConsoleReporter {
public:
    // Plain output, so the figure lines start clean for scripts that read them.
    FigureReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // "<figure>/<side>", without suffixes such as "/iterations:1".
                std::string name = run.benchmark_name();
                auto first = name.find('/');
                if (first != std::string::npos) {
                    name = name.substr(0, name.find('/', first + 1));
                }
                millis[name] =
                    run.GetAdjustedRealTime() / (run.time_unit == benchmark::kMillisecond   ? 1.0
                                                 : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                 : run.time_unit == benchmark::kNanosecond  ? 1e6
                                                                                            : 1e-3);
            }
        }
    }

    // Prints the figure for benchmarks named "<figure>/ours" and "<figure>/peer".
    void printFigures(const std::vector<std::string>& figures) const {
        for (const auto& figure : figures) {
            auto ours = millis.find(figure + "/ours");
            auto peer = millis.find(figure + "/peer");
            if (ours == millis.end() || peer == millis.end()) {
                continue;
            }
            std::printf("%s_ms ours=%.3f peer=%.3f ratio=%.3f\n", figure.c_str(), ours->second,
                        peer->second, ours->second / peer->second);
        }
    }

private:
    std::map<std::string, double> millis;
};

inline int runWithFigures(int argc, char** argv, const std::vector<std::string>& figures) {
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printFigures(figures);
    return 0;
}

} // namespace oblet::bench
