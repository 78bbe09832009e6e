// The install: download the archive, check and unpack it, write and start the swap
// script, quit.
#include "ZezezIR/update/Updater.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/update/UpdateProgress.h"

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>

#include <thread>
#include <unistd.h>

namespace zezezir {

namespace fs = std::filesystem;

// The state of the one install under way: `running` holds it from install() until endInstall(),
// and a null `running` means there is none. The worker threads work on copies and reach this
// struct only through calls posted to the main context.
struct Updater::Install {
    std::uint64_t id = 0;
    oblet::UpdateManifest manifest;
    fs::path target;
    Relaunch relaunch = Relaunch::yes;
    std::unique_ptr<UpdateProgress> panel;
    // Shared with the downloading thread, which may outlive the install after a Cancel.
    std::shared_ptr<oblet::UpdateDownload> download;
};

namespace {

// An application that isn't an AppDelegate gets the plain quit(); with no default application
// nothing happens.
void quitApplication() {
    if (auto app = std::dynamic_pointer_cast<AppDelegate>(Gio::Application::get_default())) {
        app->quitNow();
    } else if (auto other = Gio::Application::get_default()) {
        other->quit();
    }
}

} // namespace

Updater::Updater() {
    // The feed and key overrides are read only when the test directory variable is set; without it
    // both are ignored.
    if (g_getenv(oblet::kTestDirVariable)) {
        if (const char* feed = g_getenv("OBLET_TEST_FEED")) {
            testFeed = feed;
        }
        if (const char* key = g_getenv("OBLET_TEST_KEY")) {
            testKey = oblet::Ed25519PublicKey::fromBase64(key);
        }
    }
}

// Defaulted here, where Install is complete, as destroying `running` needs its full definition.
Updater::~Updater() = default;

void Updater::installFailed(const std::string& message, const std::string& detail) {
    oblet::log("update install: " + detail);
    tell(message, detail);
}

// Null when no install runs. The pointer is borrowed from the running install, so don't keep it
// past endInstall().
UpdateProgress* Updater::progressPanel() const {
    return running ? running->panel.get() : nullptr;
}

void Updater::install(const oblet::UpdateManifest& manifest, Relaunch relaunch) {
    // A second request only brings the panel forward; its manifest and relaunch choice are
    // dropped.
    if (running) {
        running->panel->present();
        return;
    }
    // Checked before the transfer, so a target that can't be replaced costs no download.
    auto target = oblet::UpdateInstall::replaceableTarget(self);
    if (!target) {
        installFailed("Couldn't update ZezezIR", target.error().message);
        return;
    }
    if (manifest.url.empty()) {
        return; // evaluation refuses such manifests
    }
    running = std::make_unique<Install>();
    // Posted calls carry this number. If install 1 is cancelled and install 2 begins, a late
    // fraction from 1 finds id 2 in `running` and is dropped.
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
    request.timeout = archiveTimeout;
    request.setHeader("User-Agent", UserAgent::text());
    request.trustedCertificates = trustedCertificates();
    running->download = std::make_shared<oblet::UpdateDownload>(request, manifest.size);
    const std::uint64_t id = running->id;
    // The thread holds its own reference to the download, so `running` can be reset while the
    // transfer is still winding up.
    std::thread([this, id, zip, download = running->download] {
        const auto failure = download->run(zip, [this, id](double fraction) {
            oblet::postToMainContext()([this, id, fraction] {
                if (running && running->id == id) {
                    running->panel->setFraction(fraction);
                }
            });
        });
        std::optional<fs::path> archive;
        // run() gives a failure text, or nothing on success. Only success passes the path on, and
        // downloaded() tells the two cases apart by that path, not by the text.
        if (!failure) {
            archive = zip;
        }
        oblet::postToMainContext()([this, id, archive, failure] {
            downloaded(id, archive, failure.value_or(std::string()));
        });
    }).detach();
}

// downloaded() calls this on a worker thread, so it takes its input as arguments and must not read
// `running`.
oblet::Result<fs::path, Updater::Failure> Updater::prepare(const fs::path& zip,
                                                           const oblet::UpdateManifest& manifest,
                                                           const fs::path& target) {
    return oblet::UpdateInstall::prepare(zip, manifest, target, currentIdentifier());
}

// The install ends here and now: its transfer is cut at once, also on a silent
// connection, and a later Install starts afresh. The thread's own end is then ignored.
void Updater::cancelInstall() {
    if (!running) {
        return;
    }
    // The cancel must come first: endInstall() resets `running`, and the way to the download goes
    // with it.
    running->download->cancel();
    endInstall();
    installFailed("Couldn't download the update", std::string(kCancelled));
}

// Once this returns, calls still posted under the old id no longer match and do nothing. Callers
// run it before they report a failure or relaunch; a repeated call has no effect.
void Updater::endInstall() {
    if (!running) {
        return;
    }
    running->panel->finish();
    // Destroyed on the next turn of the loop: Cancel ends the install from inside the
    // panel's own button.
    Glib::signal_idle().connect_once(
        [panel = std::shared_ptr<UpdateProgress>(std::move(running->panel))] {});
    running.reset();
}

void Updater::downloaded(std::uint64_t id, std::optional<fs::path> zip, std::string failure) {
    if (!running || running->id != id) {
        // Cancelled after the last byte came in: the archive is of no use now.
        if (zip) {
            std::error_code ignored;
            fs::remove(*zip, ignored);
        }
        return;
    }
    if (!zip) {
        endInstall();
        installFailed("Couldn't download the update", failure);
        return;
    }
    running->panel->showChecking();
    // Manifest and target are copied because a Cancel during the check destroys the Install they
    // come from.
    std::thread([this, id, zip = *zip, manifest = running->manifest, target = running->target] {
        auto fresh = prepare(zip, manifest, target);
        std::error_code ignored;
        // The archive goes whether or not prepare() succeeded; later steps use only the unpacked
        // copy.
        fs::remove(zip, ignored);
        oblet::postToMainContext()(
            [this, id, fresh = std::move(fresh)]() mutable { prepared(id, std::move(fresh)); });
    }).detach();
}

void Updater::prepared(std::uint64_t id, oblet::Result<fs::path, Failure> fresh) {
    if (!running || running->id != id) {
        return;
    }
    // Copied out before endInstall() destroys the Install that holds them.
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
    // The folder around the new copy: for a copy at /tmp/u1/App it is /tmp/u1. The script is given
    // both paths, and a failure below removes the whole folder.
    const fs::path unpack = fresh.parent_path();
    const fs::path script = (scriptFolder.empty() ? fs::path(g_get_tmp_dir()) : scriptFolder) /
                            ("zezezir-update-" + oblet::UpdateInstall::freshId() + ".sh");
    std::string failure;
    // The script is started only if it was written, so an empty `failure` afterwards means that
    // both steps worked.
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
    // Reached only with the script started; after a failure above, this preference stays and the
    // app keeps running.
    oblet::Prefs::shared().d().remove(oblet::Prefs::kSkippedBuild);
    quitApplication();
}

} // namespace zezezir
