// The install: download the archive, check and unpack it, write and start the swap
// script, quit.
#include "ZezezIR/update/Updater.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/MainContext.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/update/UpdateProgress.h"

#include <glib.h>
#include <gtkmm/application.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace zezezir {

namespace fs = std::filesystem;

struct Updater::Install {
    std::uint64_t id = 0;
    oblet::UpdateManifest manifest;
    fs::path target;
    Relaunch relaunch = Relaunch::yes;
    std::unique_ptr<UpdateProgress> panel;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

void quitApplication() {
    if (auto app = std::dynamic_pointer_cast<AppDelegate>(Gio::Application::get_default())) {
        app->quitNow();
    } else if (auto other = Gio::Application::get_default()) {
        other->quit();
    }
}

} // namespace

Updater::Updater() {
    if (g_getenv(oblet::kTestDirVariable)) {
        if (const char* feed = g_getenv("OBLET_TEST_FEED")) {
            testFeed = feed;
        }
        if (const char* key = g_getenv("OBLET_TEST_KEY")) {
            testKey = oblet::Ed25519PublicKey::fromBase64(key);
        }
    }
}

Updater::~Updater() = default;

void Updater::installFailed(const std::string& message, const std::string& detail) {
    oblet::log("update install: " + detail);
    tell(message, detail);
}

UpdateProgress* Updater::progressPanel() const {
    return running ? running->panel.get() : nullptr;
}

void Updater::install(const oblet::UpdateManifest& manifest, Relaunch relaunch) {
    if (running) {
        running->panel->present();
        return;
    }
    auto target = oblet::UpdateInstall::replaceableTarget(self);
    if (!target) {
        installFailed("Couldn't update ZezezIR", target.error().message);
        return;
    }
    if (manifest.url.empty()) {
        return; // evaluation refuses such manifests
    }
    running = std::make_unique<Install>();
    running->id = ++installs;
    running->manifest = manifest;
    running->target = *target;
    running->relaunch = relaunch;
    running->panel = std::make_unique<UpdateProgress>(manifest.version);
    running->panel->onCancel([this] { cancelInstall(); });
    running->panel->present();

    const fs::path zip =
        fs::path(g_get_tmp_dir()) / (std::string(oblet::UpdateInstall::kUnpackPrefix) +
                                     oblet::UpdateInstall::freshId() + ".zip");
    oblet::HttpRequest request;
    request.url = manifest.url;
    request.timeout = kArchiveTimeout;
    request.trustedCertificates = trustedCertificates();
    const std::uint64_t id = running->id;
    const std::int64_t size = manifest.size;
    std::thread([this, id, request, zip, size, cancelled = running->cancelled] {
        std::string failure;
        const int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            failure = std::string("The update couldn't be saved: ") + std::strerror(errno);
        } else {
            std::string writeError;
            std::int64_t received = 0;
            double shown = 0;
            const auto answer = oblet::HttpFetch::get(request, {}, [&](std::string_view chunk) {
                if (*cancelled) {
                    return false;
                }
                if (!writeAll(fd, chunk)) {
                    writeError = std::strerror(errno);
                    return false;
                }
                received += std::int64_t(chunk.size());
                const double fraction = size > 0 ? double(received) / double(size) : 0;
                if (fraction - shown >= 0.01) {
                    shown = fraction;
                    oblet::postToMainContext()([this, id, fraction] {
                        if (running && running->id == id) {
                            running->panel->setFraction(fraction);
                        }
                    });
                }
                return true;
            });
            if (::close(fd) != 0 && writeError.empty()) {
                writeError = std::strerror(errno);
            }
            // A file that could not be written is that failure, never a wrong archive.
            if (!writeError.empty()) {
                failure = "The update couldn't be saved: " + writeError;
            } else if (*cancelled) {
                failure = kCancelled;
            } else if (!answer) {
                failure = oblet::FileJob::map(answer.error()).message();
            } else if (answer->status < 200 || answer->status > 299) {
                failure = kServerSaidNo;
            }
        }
        std::optional<fs::path> archive;
        if (failure.empty()) {
            archive = zip;
        } else {
            std::error_code ignored;
            fs::remove(zip, ignored);
        }
        oblet::postToMainContext()(
            [this, id, archive, failure] { downloaded(id, archive, failure); });
    }).detach();
}

oblet::Result<fs::path, Updater::Failure> Updater::prepare(const fs::path& zip,
                                                           const oblet::UpdateManifest& manifest,
                                                           const fs::path& target) {
    return oblet::UpdateInstall::prepare(zip, manifest, target, currentIdentifier());
}

void Updater::cancelInstall() {
    if (!running) {
        return;
    }
    *running->cancelled = true;
    running->panel->hide();
}

void Updater::endInstall() {
    if (running) {
        running->panel->finish();
        running.reset();
    }
}

void Updater::downloaded(std::uint64_t id, std::optional<fs::path> zip, std::string failure) {
    if (!running || running->id != id) {
        return;
    }
    if (!zip) {
        endInstall();
        installFailed("Couldn't download the update", failure);
        return;
    }
    running->panel->showChecking();
    std::thread([this, id, zip = *zip, manifest = running->manifest, target = running->target] {
        auto fresh = prepare(zip, manifest, target);
        std::error_code ignored;
        fs::remove(zip, ignored);
        oblet::postToMainContext()(
            [this, id, fresh = std::move(fresh)]() mutable { prepared(id, std::move(fresh)); });
    }).detach();
}

void Updater::prepared(std::uint64_t id, oblet::Result<fs::path, Failure> fresh) {
    if (!running || running->id != id) {
        return;
    }
    const fs::path target = running->target;
    const Relaunch again = running->relaunch;
    endInstall();
    if (!fresh) {
        installFailed("The update wasn't installed", fresh.error().message);
        return;
    }
    relaunch(target, *fresh, again);
}

void Updater::relaunch(const fs::path& target, const fs::path& fresh, Relaunch again) {
    const fs::path unpack = fresh.parent_path();
    const fs::path script = (scriptFolder.empty() ? fs::path(g_get_tmp_dir()) : scriptFolder) /
                            ("zezezir-update-" + oblet::UpdateInstall::freshId() + ".sh");
    std::string failure;
    if (!oblet::AtomicFile::write(
            script, oblet::SwapScript::text(::getpid(), target, fresh, unpack, again))) {
        failure = "The update script couldn't be written to " + script.string() + ".";
    } else if (auto started = oblet::SwapScript::startDetached("/bin/sh", {script.string()});
               !started) {
        failure = "The update script couldn't be started: " + started.error();
    }
    if (!failure.empty()) {
        // The new copy is of no use without its script.
        std::error_code ignored;
        fs::remove_all(unpack, ignored);
        installFailed("Couldn't update ZezezIR", failure);
        return;
    }
    oblet::Prefs::shared().d().remove(oblet::Prefs::kSkippedBuild);
    quitApplication();
}

} // namespace zezezir
