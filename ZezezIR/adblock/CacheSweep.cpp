#include "ZezezIR/adblock/CacheSweep.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Log.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace zezezir {

namespace {

// The counter: "<count> <lineage>"; a file from before the lineage holds the count alone.
struct Count {
    std::uint64_t value = 0;
    std::string lineage;

    std::string text() const {
        return lineage.empty() ? std::to_string(value) : std::to_string(value) + " " + lineage;
    }
};

// None when the file is missing or holds no number.
std::optional<Count> readCount(const std::filesystem::path& file) {
    auto text = oblet::AtomicFile::read(file);
    if (!text) {
        return std::nullopt;
    }
    Count count;
    const char* end = text->data() + text->size();
    auto [at, error] = std::from_chars(text->data(), end, count.value);
    if (error != std::errc() || at == text->data()) {
        return std::nullopt;
    }
    if (at != end && *at == ' ') {
        count.lineage.assign(at + 1, end);
    }
    return count;
}

// The address as the engine names a record: without its fragment.
std::string withoutFragment(const std::string& url) {
    return url.substr(0, url.find('#'));
}

// The loads of one view whose records are waited for at most.
constexpr std::ptrdiff_t kLoadsPerView = 32;

} // namespace

CacheSweep::CacheSweep(std::filesystem::path generationFile)
    : generationFile(std::move(generationFile)),
      watch([this](const std::filesystem::path& file, const std::string& page) {
          recordTaken(file, page);
      }) {
    const auto saved = readCount(this->generationFile);
    if (saved) {
        count = saved->value;
        lineage = saved->lineage;
        return;
    }
    char* fresh = g_uuid_string_random();
    lineage = fresh;
    g_free(fresh);
    if (!oblet::AtomicFile::write(this->generationFile, Count{count, lineage}.text())) {
        oblet::log("could not save the rules' generation to " + this->generationFile.string());
    }
}

CacheSweep::~CacheSweep() {
    for (unsigned source : {waitLimit, recordLimit}) {
        if (source) {
            g_source_remove(source);
        }
    }
}

void CacheSweep::track(const std::filesystem::path& cacheFolder) {
    if (std::find(folders.begin(), folders.end(), cacheFolder) == folders.end()) {
        folders.push_back(cacheFolder);
    }
    sweep(cacheFolder);
}

void CacheSweep::sweep(const std::filesystem::path& cacheFolder) {
    ++pending[cacheFolder];
    watch.add(cacheFolder, [this, cacheFolder] {
        if (--pending[cacheFolder] == 0 && idle()) {
            tookLong = false;
        }
        runWaiting();
    });
}

bool CacheSweep::idle() const {
    return std::all_of(pending.begin(), pending.end(),
                       [](const auto& entry) { return entry.second == 0; });
}

void CacheSweep::rulesGrew() {
    ++count;
    if (!oblet::AtomicFile::write(generationFile, Count{count, lineage}.text())) {
        oblet::log("could not save the rules' generation to " + generationFile.string());
    }
}

void CacheSweep::loadBegan(const Load& load) {
    forgetWritten();
    Unwritten made{load, count, Clock::now()};
    made.load.url = withoutFragment(load.url);
    // A view that goes on asking keeps its loads' windows open; its oldest ones made their
    // records long ago.
    const auto ofView = std::count_if(unwritten.begin(), unwritten.end(), [&](const auto& each) {
        return each.load.view == load.view;
    });
    if (ofView >= kLoadsPerView) {
        unwritten.erase(std::find_if(unwritten.begin(), unwritten.end(), [&](const auto& each) {
            return each.load.view == load.view;
        }));
    }
    unwritten.push_back(std::move(made));
}

void CacheSweep::requested(std::uint64_t view) {
    forgetWritten(); // a window that closed stays closed
    const auto now = Clock::now();
    for (auto& each : unwritten) {
        if (each.load.view == view) {
            each.lastRequest = now;
            ++each.requests;
        }
    }
}

void CacheSweep::forgetWritten() {
    const auto now = Clock::now();
    std::erase_if(unwritten,
                  [&](const Unwritten& each) { return now >= each.lastRequest + kRecordWindow; });
}

void CacheSweep::recordTaken(const std::filesystem::path& file, const std::string& page) {
    const auto under = [&](const std::filesystem::path& folder) {
        auto [left, right] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
        return left == folder.end() || (left->empty() && std::next(left) == folder.end());
    };
    // The oldest load of the page: the engine makes its records in the order its loads went
    // quiet, and the loads after it waited for it.
    const auto found = std::find_if(unwritten.begin(), unwritten.end(), [&](const auto& each) {
        return each.load.url == page && under(each.load.cacheFolder);
    });
    if (found == unwritten.end()) {
        return;
    }
    unwritten.erase(found);
    if (!waiting.empty()) {
        runWaiting();
    }
}

std::optional<CacheSweep::Clock::time_point> CacheSweep::heldUntil(const Load& load,
                                                                   Clock::time_point since) const {
    const auto url = withoutFragment(load.url);
    std::optional<Clock::time_point> until;
    for (const auto& each : unwritten) {
        if (each.growths < count && each.requests > 1 && each.load.view != load.view &&
            each.load.url == url && each.load.cacheFolder == load.cacheFolder) {
            until = std::max(until.value_or(each.lastRequest), each.lastRequest + kRecordWindow);
        }
    }
    // A view that never stops asking puts its record off for as long: after a window of its
    // own, the load goes.
    if (until) {
        until = std::min(*until, since + kRecordWindow);
    }
    if (until && Clock::now() >= *until) {
        return std::nullopt;
    }
    return until;
}

bool CacheSweep::mayGo(const Waiting& waiting) const {
    if (!waiting.load) {
        return idle() || tookLong;
    }
    const auto sweeping = pending.find(waiting.load->cacheFolder);
    return (sweeping == pending.end() || sweeping->second == 0) &&
           !heldUntil(*waiting.load, waiting.since);
}

void CacheSweep::whenIdle(std::function<void()> work) {
    if (idle() && !watch.watching()) {
        // A record written since the last listing would be read as the load starts.
        for (const auto& folder : folders) {
            sweep(folder);
        }
    }
    waiting.push_back({std::nullopt, std::move(work), Clock::now()});
    runWaiting();
}

void CacheSweep::whenIdle(const Load& load, std::function<void()> work) {
    const auto sweeping = pending.find(load.cacheFolder);
    const bool tracked =
        std::find(folders.begin(), folders.end(), load.cacheFolder) != folders.end();
    if (tracked && (sweeping == pending.end() || sweeping->second == 0) && !watch.watching()) {
        // A record written since the last listing would be read as the load starts.
        sweep(load.cacheFolder);
    }
    forgetWritten();
    waiting.push_back({load, std::move(work), Clock::now()});
    runWaiting();
}

void CacheSweep::runWaiting() {
    forgetWritten();
    std::vector<Waiting> ready;
    std::erase_if(waiting, [&](Waiting& each) {
        if (!mayGo(each)) {
            return false;
        }
        ready.push_back(std::move(each));
        return true;
    });
    // Held by records to come: looked at again as their windows close, unless the watch
    // takes them first.
    std::optional<Clock::time_point> next;
    bool sweeping = false;
    for (const auto& each : waiting) {
        if (each.load) {
            if (auto until = heldUntil(*each.load, each.since)) {
                next = std::min(next.value_or(*until), *until);
            }
        }
        const auto folder = each.load ? pending.find(each.load->cacheFolder) : pending.end();
        sweeping = sweeping || !each.load || (folder != pending.end() && folder->second > 0);
    }
    if (recordLimit) {
        g_source_remove(recordLimit);
        recordLimit = 0;
    }
    if (next) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        recordLimit = g_timeout_add(
            guint(std::max<std::int64_t>(wait.count(), 0)),
            [](gpointer data) {
                auto* self = static_cast<CacheSweep*>(data);
                self->recordLimit = 0;
                self->runWaiting();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    if (idle() && waitLimit) {
        g_source_remove(waitLimit);
        waitLimit = 0;
    }
    if (!idle() && sweeping && !waitLimit && !tookLong) {
        waitLimit = g_timeout_add(
            static_cast<guint>(longestWait.count()),
            [](gpointer data) {
                auto* self = static_cast<CacheSweep*>(data);
                self->waitLimit = 0;
                self->tookLong = true;
                oblet::log("sweeping a disk cache's records takes over " +
                           std::to_string(self->longestWait.count()) +
                           " ms: its session's pages wait on");
                self->runWaiting();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    for (auto& each : ready) {
        each.work();
    }
}

} // namespace zezezir
