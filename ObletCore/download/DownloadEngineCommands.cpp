#include "ObletCore/download/DownloadEngine.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/FileName.h"

#include <glib.h>
#include <sys/stat.h>

// The commands the interface sends. Each public call queues its work; the do*
// functions run on the engine queue.
namespace oblet {

namespace {

std::string lowerCase(const std::string& text) {
    gchar* down = g_utf8_strdown(text.c_str(), -1);
    std::string out(down);
    g_free(down);
    return out;
}

// Points the file job's resume state at the renamed part file. False when the
// state exists but could not be rewritten.
bool renameInState(const std::filesystem::path& stateFile, const std::string& name) {
    auto text = AtomicFile::read(stateFile);
    if (!text) {
        return true; // no state: the next job starts from the record's name
    }
    auto state = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
        return true; // unreadable state: the job will start over anyway
    }
    state["name"] = name;
    return AtomicFile::write(stateFile, state.dump());
}

} // namespace

std::int64_t DownloadEngine::add(NewDownload request) {
    return queue.syncValue([this, &request] {
        std::int64_t id = nextId++;
        std::filesystem::path folder = request.folder ? *request.folder : settings().defaultFolder;
        Download d =
            Download::make(id, std::move(request.url), FileName::sanitize(request.fileName),
                           request.type, std::move(request.headers), std::move(request.pageUrl),
                           folder.string(), request.isPrivate, services.now());
        d.audioUrl = std::move(request.audioUrl);
        d.store = std::move(request.store);
        if (request.later) {
            d.status = DlStatus::paused;
            d.later = true;
        }
        list.insert(list.begin(), std::move(d));
        schedule(std::nullopt);
        // On disk before its job can claim a file (the job is made only once the
        // cookies are in, on this queue): after a crash a download is resumed, never
        // lost with its files left behind.
        saveAtOnce();
        notify();
        return id;
    });
}

void DownloadEngine::addCompleted(std::string path, std::string url,
                                  std::optional<std::string> pageUrl,
                                  std::optional<std::string> mime, bool isPrivate) {
    queue.async([this, path = std::move(path), url = std::move(url), pageUrl = std::move(pageUrl),
                 mime = std::move(mime), isPrivate]() mutable {
        std::int64_t id = nextId++;
        std::filesystem::path file(path);
        Download d = Download::make(id, std::move(url), file.filename().string(), DlType::file, {},
                                    std::move(pageUrl), file.parent_path().string(), isPrivate,
                                    services.now());
        d.mime = std::move(mime);
        d.savedPath = path;
        d.status = DlStatus::completed;
        d.finishedAt = d.createdAt;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            d.total = st.st_size;
            d.downloaded = st.st_size;
        }
        list.insert(list.begin(), std::move(d));
        notify();
        saveSoon(std::chrono::milliseconds(500));
    });
}

void DownloadEngine::pause(std::int64_t id) {
    queue.async([this, id] { doPause(id); });
}

void DownloadEngine::doPause(std::int64_t id) {
    Download* d = find(id);
    if (!d) {
        return;
    }
    switch (d->status) {
    case DlStatus::queued:
    case DlStatus::running:
    case DlStatus::waitingNetwork:
    case DlStatus::interrupted:
        break;
    default:
        return; // merging is never paused; the others are not going anywhere
    }
    d->status = DlStatus::paused;
    stopJob(id);
    notify();
    saveSoon(std::chrono::milliseconds(500));
    schedule(std::nullopt);
}

void DownloadEngine::resume(std::int64_t id, Resume how) {
    queue.async([this, id, how] { doResume(id, how); });
}

void DownloadEngine::doResume(std::int64_t id, Resume how) {
    Download* d = find(id);
    if (!d || isActive(d->status) || d->status == DlStatus::completed) {
        return;
    }
    d->status = DlStatus::queued;
    d->error.reset();
    d->later = false;
    d->retryAt.reset();
    if (how == Resume::now) {
        d->order = smallestOrder() - 1;
        schedule(id);
    } else {
        schedule(std::nullopt);
    }
    notify();
    saveSoon(std::chrono::milliseconds(500));
}

void DownloadEngine::pauseAll() {
    queue.async([this] {
        for (const Download& d : list) {
            if (isActive(d.status) || resumesByItself(d.status)) {
                pause(d.id);
            }
        }
    });
}

void DownloadEngine::resumeAll() {
    queue.async([this] {
        for (const Download& d : list) {
            if (isResumable(d.status) || d.status == DlStatus::failed) {
                resume(d.id, Resume::inTurn);
            }
        }
    });
}

void DownloadEngine::retryFailed() {
    queue.async([this] {
        for (const Download& d : list) {
            if (d.status == DlStatus::failed) {
                resume(d.id, Resume::inTurn);
            }
        }
    });
}

void DownloadEngine::moveToTop(std::int64_t id) {
    queue.async([this, id] {
        Download* d = find(id);
        if (!d) {
            return;
        }
        d->order = smallestOrder() - 1;
        notify();
        saveSoon(std::chrono::milliseconds(500));
    });
}

void DownloadEngine::remove(std::int64_t id, SavedFile savedFile) {
    queue.async([this, id, savedFile] { doRemove(id, savedFile); });
}

void DownloadEngine::doRemove(std::int64_t id, SavedFile savedFile) {
    if (!find(id)) {
        return;
    }
    stopJob(id);
    discardLateFile(id);
    auto it =
        std::find_if(list.begin(), list.end(), [id](const Download& d) { return d.id == id; });
    Download gone = std::move(*it);
    list.erase(it);
    // A stopped job may still be writing its state and part file: delete them after it.
    // Only the state tells which part file is the download's; a download without one
    // never claimed any, and a part file of its name is another download's.
    whenStopped(id, [this, id, folder = destFolder(gone)] { discardWork(id, folder); });
    if (savedFile == SavedFile::trash && gone.savedPath) {
        services.trash(*gone.savedPath);
    }
    notify();
    saveSoon(std::chrono::milliseconds(500));
    schedule(std::nullopt);
}

void DownloadEngine::clearFinished() {
    queue.async([this] {
        std::erase_if(list, [](const Download& d) { return d.status == DlStatus::completed; });
        notify();
        saveSoon(std::chrono::milliseconds(500));
    });
}

void DownloadEngine::clearFailed() {
    queue.async([this] {
        std::erase_if(list, [](const Download& d) { return d.status == DlStatus::failed; });
        notify();
        saveSoon(std::chrono::milliseconds(500));
    });
}

void DownloadEngine::restart(std::int64_t id) {
    queue.async([this, id] {
        if (!find(id)) {
            return;
        }
        stopJob(id);
        discardLateFile(id);
        // After the stopped job, which may still write its state, and before the next.
        whenStopped(id, [this, id, folder = destFolder(*find(id))] { discardWork(id, folder); });
        Download* d = find(id);
        d->downloaded = 0;
        d->segmentsDone = 0;
        d->status = DlStatus::queued;
        d->error.reset();
        schedule(std::nullopt);
        notify();
        saveSoon(std::chrono::milliseconds(500));
    });
}

void DownloadEngine::useLink(std::int64_t id, std::string url) {
    queue.async([this, id, url = std::move(url)]() mutable {
        if (!find(id)) {
            return;
        }
        stopJob(id);
        Download* d = find(id);
        d->url = std::move(url);
        d->status = DlStatus::queued;
        d->error.reset();
        schedule(std::nullopt);
        notify();
        saveSoon(std::chrono::milliseconds(500));
    });
}

// The part file that the download's state names is its own, even when it had to
// take a numbered name beside another download's, unless it was deleted and another
// download claimed the name since.
void DownloadEngine::discardWork(std::int64_t id, const std::filesystem::path& destDir) {
    std::error_code ec;
    auto part = FileJob::partFileOf(workDir(id), destDir);
    if (part && FileJob::ownsPartFile(workDir(id), *part)) {
        std::filesystem::remove(*part, ec);
    }
    std::filesystem::remove_all(workDir(id), ec);
}

void DownloadEngine::rename(std::int64_t id, std::string name) {
    queue.async([this, id, name = std::move(name)] { doRename(id, name); });
}

void DownloadEngine::doRename(std::int64_t id, const std::string& requested) {
    Download* d = find(id);
    if (!d) {
        return;
    }
    if (isStopping(id)) {
        // Its just-stopped job still writes the part file under the old name.
        afterStopped.emplace(id, [this, id, requested] { doRename(id, requested); });
        return;
    }
    std::string name = FileName::sanitize(requested);
    if (d->savedPath) {
        std::filesystem::path saved(*d->savedPath);
        if (saved.filename() == name) {
            return; // already so named: numbering it would surprise
        }
        std::filesystem::path folder = saved.parent_path();
        auto moved = FileName::moveToFree(saved, folder, name);
        if (!moved.ok()) {
            return;
        }
        d->savedPath = (folder / moved.value()).string();
        d->fileName = moved.value();
    } else if (!isActive(d->status)) {
        if (name != d->fileName && !renamePartFile(*d, name)) {
            return;
        }
    }
    notify();
    saveSoon(std::chrono::milliseconds(500));
}

// A paused download keeps what it fetched in ".<name>.zezezir-part" and names it in
// its resume state: both follow the new name, or the download would start over
// (or finish) under the old one. The name may get a number when another
// download's part file already has it.
bool DownloadEngine::renamePartFile(Download& d, const std::string& name) {
    std::filesystem::path folder = destFolder(d);
    // Only the state knows which part file is this download's: the job may have named
    // it with a number beside another download's, or with the extension the server's
    // type called for. Without a state the next job starts afresh under the new name,
    // and a part file of the record's name may well be someone else's.
    auto oldPart = FileJob::partFileOf(workDir(d.id), folder);
    std::error_code ec;
    // A file of the state's name that isn't the one the job claimed is another's.
    if (!oldPart || !std::filesystem::exists(std::filesystem::symlink_status(*oldPart, ec)) ||
        !FileJob::ownsPartFile(workDir(d.id), *oldPart)) {
        d.fileName = name;
        return true;
    }
    if (*oldPart == folder / FileName::partFileName(name)) {
        d.fileName = name; // the job already gave its part file this name
        return true;
    }
    std::set<std::string> taken;
    std::string candidate = name;
    for (int round = 0; round < 1000; ++round) {
        ec = FileName::moveNoReplace(*oldPart, folder / FileName::partFileName(candidate));
        if (!ec) {
            break;
        }
        if (ec != std::errc::file_exists) {
            return false;
        }
        taken.insert(lowerCase(candidate));
        candidate = FileName::free(name, folder, taken);
    }
    if (ec) {
        return false;
    }
    if (!renameInState(workDir(d.id) / "state.json", candidate)) {
        // Put the part file back so that the state and the file still agree.
        FileName::moveNoReplace(folder / FileName::partFileName(candidate), *oldPart);
        return false;
    }
    d.fileName = candidate;
    return true;
}

} // namespace oblet
