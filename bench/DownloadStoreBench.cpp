// Load and save of a 10,000-record "downloads.json": time and peak heap, beside
// the bare JSON parser and writer on the same bytes as the peer.
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/download/DownloadStore.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <unistd.h>

namespace {

// Atomic, because operator new and delete can run on any thread.
std::atomic<long long> heapNow{0};
std::atomic<long long> heapPeak{0};

// fetch_add returns the old value, so delta is added again to get the new level. If another thread
// moves the peak first, the failed exchange reloads it into peak and the loop tests again.
void track(long long delta) {
    long long now = heapNow.fetch_add(delta) + delta;
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

// Puts a 16-byte header before each block to remember its size, as delete may not be told it.
// Sixteen bytes keep the usual malloc alignment. A request for 100 bytes allocates 116, returns
// the address 16 bytes in and counts 100. Memory taken by malloc directly is not counted.
void* operator new(std::size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(p) = size;
    track(static_cast<long long>(size));
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (p) {
        // Steps back to the header to read the size and to free the address malloc gave out. This
        // works only for blocks from the operator new above.
        char* base = static_cast<char*>(p) - 16;
        track(-static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
        std::free(base);
    }
}
// The header already holds the size, so both forms share one path and the count stays balanced.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using namespace oblet;
namespace fs = std::filesystem;

// Every record differs in its id, addresses, name and times, so the file does not consist of equal
// rows.
std::vector<Download> makeList(int n) {
    std::vector<Download> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        Download d = Download::make(
            1'700'000'000'000 + i, "https://cdn.example.com/files/" + std::to_string(i) + ".zip",
            "Some rather long file name number " + std::to_string(i) + ".zip", DlType::file,
            {{"Referer", "https://example.com/page/" + std::to_string(i)}},
            "https://example.com/page/" + std::to_string(i), "/home/user/Downloads", false,
            Download::Time(std::chrono::milliseconds(1'700'000'000'000 + i)));
        // Every third record, from the first on, is paused: 3,334 paused and 6,666 completed.
        d.status = i % 3 ? DlStatus::completed : DlStatus::paused;
        d.total = 1'000'000 + i;
        d.downloaded = d.total;
        d.savedPath = "/home/user/Downloads/" + d.fileName;
        d.mime = "application/zip";
        d.finishedAt = d.createdAt;
        list.push_back(std::move(d));
    }
    return list;
}

fs::path benchDir() {
    static fs::path dir = [] {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/storebench-XXXXXX";
        return fs::path(mkdtemp(tmpl));
    }();
    return dir;
}

// Built once and kept. main uses it before measuring, so the list is part of the starting heap
// level and not of a measured peak.
const std::vector<Download>& list10k() {
    static const std::vector<Download> list = makeList(10'000);
    return list;
}

void BM_Save10k(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(DownloadStore::save(list10k(), benchDir() / "downloads.json"));
    }
}
BENCHMARK(BM_Save10k)->Unit(benchmark::kMillisecond);

void BM_Load10k(benchmark::State& state) {
    // Written here too, so the load has a file even when a filter leaves the save benchmark out.
    DownloadStore::save(list10k(), benchDir() / "downloads.json");
    for (auto _ : state) {
        benchmark::DoNotOptimize(DownloadStore::load(benchDir() / "downloads.json"));
    }
}
BENCHMARK(BM_Load10k)->Unit(benchmark::kMillisecond);

// Best of `runs`: milliseconds and the heap peak above the starting level (KiB).
template <typename F> std::pair<double, double> measure(F f, int runs = 7) {
    double best = 1e300;
    long long peak = 0;
    for (int i = 0; i < runs; ++i) {
        // Lowers the peak to the current level, so a higher one from earlier work cannot leak into
        // this run. With a base of 4,096 bytes and a peak of 1,052,672, the run reports 1,024 KiB.
        heapPeak = heapNow.load();
        long long base = heapNow.load();
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Time keeps the smallest run but heap the largest, as noise only adds time while the peak
        // should cover the worst case.
        peak = std::max(peak, heapPeak.load() - base);
    }
    return {best, static_cast<double>(peak) / 1024.0};
}

void line(const char* figure, double ours, double peer) {
    std::printf("%s ours=%.2f peer=%.2f ratio=%.2f\n", figure, ours, peer, ours / peer);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const fs::path file = benchDir() / "downloads.json";
    const fs::path peerFile = benchDir() / "peer.json";
    // Saved again so the bytes, the parsed peer document and the load below all come from the same
    // records.
    DownloadStore::save(list10k(), file);
    std::string bytes;
    {
        std::ifstream in(file);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Parsed ahead of the measurements, so the peer's save covers only dump and write.
    auto parsed = nlohmann::ordered_json::parse(bytes);

    auto ourSave = measure([&] { DownloadStore::save(list10k(), file); });
    // Same durable write for both: the difference is the encoding of the records.
    auto peerSave = measure([&] { AtomicFile::write(peerFile, parsed.dump()); });
    auto ourLoad = measure([&] { benchmark::DoNotOptimize(DownloadStore::load(file)); });
    // Reads the file that the peer's save wrote, so it must come after it.
    auto peerLoad = measure([&] {
        std::ifstream in(peerFile);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    });
    std::printf("# 10,000 records, %zu bytes; peer = bare nlohmann::json parse, or dump "
                "with the same atomic write\n",
                bytes.size());
    line("save_10k_ms", ourSave.first, peerSave.first);
    line("load_10k_ms", ourLoad.first, peerLoad.first);
    line("save_10k_peak_heap_kib", ourSave.second, peerSave.second);
    line("load_10k_peak_heap_kib", ourLoad.second, peerLoad.second);
    // Last, since every measurement above works inside this folder.
    fs::remove_all(benchDir());
    return 0;
}
