#include "ObletCore/download/DownloadEngine.h"

#include "ObletCore/download/DownloadStore.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/download/RateLimiter.h"
#include "ObletCore/hls/HlsJob.h"
#include "ObletCore/hls/HlsPlaced.h"

#include <algorithm>
#include <charconv>
#include <gio/gio.h>

namespace oblet {

// Other threads (cookie answers, job results) reach the queue only through here,
// so that nothing is queued once the engine has begun to go away.
struct DownloadEngine::Gate {
    explicit Gate(SerialQueue& q) : queue(&q) {}

    void post(SerialQueue::Task task) {
        std::lock_guard guard(lock);
        if (queue) {
            queue->async(std::move(task));
        }
    }
    void close() {
        std::lock_guard guard(lock);
        queue = nullptr;
    }

    std::mutex lock;
    SerialQueue* queue; // guarded by lock; none once closed
};

struct DownloadEngine::Hooks {
    std::mutex lock;
    CookieSource cookies = [](const Download&, CookieAnswer answer) { answer({}); };
    ChangeHandler onChange;
    FinishHandler onFinish;

    // A copy of the handler as set now, so that it runs without the lock held.
    template <typename Handler> Handler get(Handler Hooks::*which) {
        std::lock_guard guard(lock);
        return this->*which;
    }
};

namespace {

std::int64_t millisSince1970(Download::Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace

DownloadEngine::DownloadEngine(std::filesystem::path folder, Settings settings, Services svc)
    : dir(std::move(folder)), listFile(dir / "downloads.json"), services(std::move(svc)),
      currentSettings(std::move(settings)), hooks(std::make_shared<Hooks>()),
      gate(std::make_shared<Gate>(queue)) {
    std::error_code ec;
    std::filesystem::create_directories(dir / "parts", ec);

    auto loaded = DownloadStore::read(listFile, services.now());
    if (loaded.damaged) {
        // The next save drops what could not be read: keep the original aside.
        std::filesystem::copy_file(listFile, dir / "downloads.json.damaged",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    list = std::move(loaded.downloads);
    std::int64_t largest = 0;
    bool settled = false;
    for (Download& d : list) {
        settled = settlePlaced(d) || settled;
        if (d.status == DlStatus::running || d.status == DlStatus::merging) {
            d.status = DlStatus::interrupted;
        }
        d.speed = 0;
        d.threads = 0;
        largest = std::max(largest, d.id);
    }
    // A damaged list lost records whose work folders and part files are still theirs:
    // kept, so the list kept aside can bring them back.
    if (!loaded.damaged) {
        removeOrphans();
    }
    // The list first: until it is on the disk the work folders are what tells it.
    if (settled && writeList()) {
        for (const Download& d : list) {
            if (d.status == DlStatus::completed) {
                std::filesystem::remove_all(workDir(d.id), ec);
            }
        }
    }
    // Ids follow the clock so that they keep growing even when the file is lost.
    nextId =
        std::max(list.empty() ? std::int64_t{1} : largest + 1, millisSince1970(services.now()));
    RateLimiter::shared().setRate(std::max<std::int64_t>(0, currentSettings.speedLimitBytes));
}

DownloadEngine::~DownloadEngine() {
    shutDown();
    queue.sync([this] {
        // Jobs that did not report in time: each joins its threads, so none writes
        // any more. One may have been placing its file all along (a slow sync, a
        // loaded machine): what it reports while it ends is queued behind this task
        // and applied below, since its success is the only record of that file.
        for (auto& [token, stopped] : stopping) {
            stopped.job.reset();
        }
    });
    // The late reports run first (they are queued ahead of this task).
    queue.sync([this] {
        stopping.clear(); // jobs that ended without a word: nothing to apply
    });
    gate->close();
    queue.sync([this] {
        // Removals and renames still owed to stopped jobs' downloads.
        auto owed = std::move(afterStopped);
        for (auto& [id, task] : owed) {
            task();
        }
        if (savePending) {
            savePending = false;
            writeList();
        }
    });
}

void DownloadEngine::shutDown() {
    bool first = queue.syncValue([this] {
        if (closing) {
            return false;
        }
        closing = true;
        std::vector<std::int64_t> running;
        for (const auto& [id, entry] : jobs) {
            running.push_back(id);
        }
        // The records keep their status: unless their job reports success they are
        // still running when the app goes, and load as interrupted.
        for (std::int64_t id : running) {
            stopJob(id);
        }
        tellWhenAllEnded();
        return true;
    });
    if (!first) {
        return; // shut down before: its wait is over
    }
    // Wait here, not on the queue: the results still need it. A job about to place
    // its file reports success, and that success is the only record of the file.
    {
        std::unique_lock lock(ended.lock);
        ended.signal.wait_for(lock, services.quitWait, [this] { return ended.all; });
    }
    queue.sync([this] {
        if (savePending) {
            saveAtOnce();
        }
    });
}

void DownloadEngine::tellWhenAllEnded() {
    if (!closing || !stopping.empty()) {
        return;
    }
    std::lock_guard guard(ended.lock);
    ended.all = true;
    ended.signal.notify_all();
}

void DownloadEngine::start() {
    queue.async([this] {
        for (Download& d : list) {
            if (resumesByItself(d.status)) {
                d.status = DlStatus::queued;
            }
        }
        schedule(std::nullopt);
        notify();
        saveSoon(std::chrono::milliseconds(500));
        if (sampling) {
            return;
        }
        sampling = true;
        if (services.sampler) {
            services.sampler([post = postFromAnyThread(), this] { post([this] { sample(); }); });
        } else {
            sampleEvery();
        }
    });
}

std::vector<Download> DownloadEngine::downloads() {
    return queue.syncValue([this] { return list; });
}

void DownloadEngine::saveNow() {
    queue.sync([this] { writeList(); });
}

DownloadEngine::Settings DownloadEngine::settings() const {
    std::lock_guard guard(settingsLock);
    return currentSettings;
}

void DownloadEngine::setSettings(Settings settings) {
    {
        std::lock_guard guard(settingsLock);
        currentSettings = std::move(settings);
        // Running jobs feel it at their next received block.
        RateLimiter::shared().setRate(std::max<std::int64_t>(0, currentSettings.speedLimitBytes));
    }
    queue.async([this] { schedule(std::nullopt); });
}

void DownloadEngine::setOnline(bool online) {
    bool was = isOnline.exchange(online);
    if (online && !was) {
        queue.async([this] { resumeWaiting(); });
    }
}

void DownloadEngine::setCookies(CookieSource source) {
    std::lock_guard guard(hooks->lock);
    hooks->cookies = std::move(source);
}

void DownloadEngine::setOnChange(ChangeHandler handler) {
    std::lock_guard guard(hooks->lock);
    hooks->onChange = std::move(handler);
}

void DownloadEngine::setOnFinish(FinishHandler handler) {
    std::lock_guard guard(hooks->lock);
    hooks->onFinish = std::move(handler);
}

JobFactory DownloadEngine::standardJobs() {
    return [files = FileJob::factory()](JobStart start) -> std::unique_ptr<Job> {
        if (start.download.type == DlType::hls) {
            return HlsJob::make(std::move(start)); // none for a url that is no URL
        }
        return files(std::move(start));
    };
}

bool DownloadEngine::moveToTrash(const std::filesystem::path& file) {
    GFile* gfile = g_file_new_for_path(file.c_str());
    gboolean ok = g_file_trash(gfile, nullptr, nullptr);
    g_object_unref(gfile);
    return ok;
}

std::function<void(SerialQueue::Task)> DownloadEngine::postFromAnyThread() const {
    return [gate = gate](SerialQueue::Task task) { gate->post(std::move(task)); };
}

DownloadEngine::CookieSource DownloadEngine::cookieSource() const {
    std::lock_guard guard(hooks->lock);
    if (!hooks->cookies) {
        return [](const Download&, CookieAnswer answer) { answer({}); };
    }
    return hooks->cookies;
}

void DownloadEngine::notify() {
    services.post([hooks = hooks, copy = list] {
        if (ChangeHandler handler = hooks->get(&Hooks::onChange)) {
            handler(copy);
        }
    });
}

void DownloadEngine::finished(const Download& d) {
    services.post([hooks = hooks, copy = d] {
        if (FinishHandler handler = hooks->get(&Hooks::onFinish)) {
            handler(copy);
        }
    });
}

void DownloadEngine::saveSoon(std::chrono::milliseconds delay) {
    // A newer save supersedes this one: only the last of a burst writes.
    std::uint64_t generation = ++saveGeneration;
    savePending = true;
    queue.asyncAfter(delay, [this, generation] {
        if (generation != saveGeneration) {
            return;
        }
        savePending = false;
        writeList();
    });
}

bool DownloadEngine::saveAtOnce() {
    ++saveGeneration; // a pending delayed save has nothing left to write
    savePending = false;
    return writeList();
}

bool DownloadEngine::settlePlaced(Download& d) {
    const std::filesystem::path work = workDir(d.id);
    std::error_code ec;
    if (!std::filesystem::is_directory(work, ec)) {
        return false;
    }
    if (d.status == DlStatus::completed) {
        return true; // the list was written, the folder's removal was not
    }
    const std::filesystem::path folder = destFolder(d);
    if (d.type == DlType::hls) {
        auto mark = HlsPlaced::read(work);
        auto result = mark ? mark->resultIn(folder) : std::nullopt;
        if (!result) {
            return false;
        }
        applySuccess(d, *result);
        return true;
    }
    auto state = FileJobState::read(work);
    auto placed = state ? state->placedIn(folder) : std::nullopt;
    if (!placed) {
        return false;
    }
    JobResult result;
    result.path = (folder / *placed).string();
    result.name = *placed;
    result.mime = state->mime;
    result.size = static_cast<std::int64_t>(std::filesystem::file_size(result.path, ec));
    if (ec) {
        return false;
    }
    applySuccess(d, result);
    return true;
}

void DownloadEngine::removeOrphans() {
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir / "parts", ec);
    if (ec) {
        return;
    }
    const std::filesystem::path folder = currentSettings.defaultFolder;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::int64_t id = 0;
        const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), id);
        if (failed != std::errc() || end != name.data() + name.size() || find(id) ||
            !entry.is_directory(ec)) {
            continue; // a record's, or not one of ours
        }
        // A record lost before this build wrote it at once: its part file goes too, but
        // only when its state says it is that very file (its record, and so its folder,
        // is gone: the default folder is where it most likely is).
        if (auto state = FileJobState::read(entry.path()); state && state->partIdentity) {
            const std::filesystem::path part = folder / FileName::partFileName(state->name);
            if (state->ownsPartFile(part)) {
                std::filesystem::remove(part, ec);
            }
        }
        std::filesystem::remove_all(entry.path(), ec);
    }
}

namespace {

bool isReferer(const std::string& name) {
    return name.size() == 7 && g_ascii_strcasecmp(name.c_str(), "Referer") == 0;
}

// Where a private download came from stays in memory only, whatever its end: a
// crash or a quit mid-download must not leave it in the file.
bool keepsItsOrigin(const Download& d) {
    return d.isPrivate &&
           (d.pageUrl || std::any_of(d.headers.begin(), d.headers.end(),
                                     [](const auto& h) { return isReferer(h.first); }));
}

} // namespace

bool DownloadEngine::writeList() const {
    if (std::none_of(list.begin(), list.end(), keepsItsOrigin)) {
        return DownloadStore::save(list, listFile);
    }
    std::vector<Download> copy = list;
    for (Download& d : copy) {
        if (d.isPrivate) {
            d.pageUrl.reset();
            std::erase_if(d.headers, [](const auto& h) { return isReferer(h.first); });
        }
    }
    return DownloadStore::save(copy, listFile);
}

void DownloadEngine::resumeWaiting() {
    for (Download& d : list) {
        if (d.status == DlStatus::waitingNetwork) {
            d.status = DlStatus::queued;
        }
    }
    schedule(std::nullopt);
    notify();
    saveSoon(std::chrono::milliseconds(500));
}

Download* DownloadEngine::find(std::int64_t id) {
    for (Download& d : list) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

std::filesystem::path DownloadEngine::workDir(std::int64_t id) const {
    return dir / "parts" / std::to_string(id);
}

std::filesystem::path DownloadEngine::destFolder(const Download& d) const {
    return d.folder ? std::filesystem::path(*d.folder) : settings().defaultFolder;
}

std::int64_t DownloadEngine::smallestOrder() const {
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (const Download& d : list) {
        smallest = std::min(smallest, d.order);
    }
    return smallest;
}

} // namespace oblet
