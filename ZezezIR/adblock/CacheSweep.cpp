#include "ZezezIR/adblock/CacheSweep.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Log.h"

#include <glib.h>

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

} // namespace

CacheSweep::CacheSweep(std::filesystem::path generationFile)
    : generationFile(std::move(generationFile)) {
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
    if (waitLimit) {
        g_source_remove(waitLimit);
    }
}

void CacheSweep::track(const std::filesystem::path& cacheFolder) {
    folders.push_back(cacheFolder);
    sweep(cacheFolder);
}

void CacheSweep::sweep(const std::filesystem::path& cacheFolder) {
    ++pending;
    watch.add(cacheFolder, [this] {
        if (--pending == 0) {
            runWaiting();
        }
    });
}

void CacheSweep::rulesGrew() {
    ++count;
    if (!oblet::AtomicFile::write(generationFile, Count{count, lineage}.text())) {
        oblet::log("could not save the rules' generation to " + generationFile.string());
    }
}

void CacheSweep::whenIdle(std::function<void()> work) {
    if (idle() && !watch.watching()) {
        // A record written since the last listing would be read as the load starts.
        for (const auto& folder : folders) {
            sweep(folder);
        }
    }
    if (idle()) {
        work();
        return;
    }
    waiting.push_back(std::move(work));
    if (!waitLimit) {
        waitLimit = g_timeout_add(
            static_cast<guint>(longestWait.count()),
            [](gpointer data) {
                auto* self = static_cast<CacheSweep*>(data);
                self->waitLimit = 0;
                oblet::log("sweeping a disk cache's records takes over " +
                           std::to_string(self->longestWait.count()) + " ms: loading pages anyway");
                self->runWaiting();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void CacheSweep::runWaiting() {
    if (waitLimit) {
        g_source_remove(waitLimit);
        waitLimit = 0;
    }
    auto queued = std::move(waiting);
    waiting.clear();
    for (auto& work : queued) {
        work();
    }
}

} // namespace zezezir
