// The updater's schedule, checks, results and offer; the install is in UpdaterInstall.cpp.
#include "ZezezIR/update/Updater.h"

#include "ObletCore/base/MainContext.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ObletCore/update/AppInfo.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/downloads/DownloadText.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/update/UpdateProgress.h"

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>

#include <algorithm>
#include <thread>

namespace zezezir {

namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20; // a manifest is a few hundred bytes

// The running copy's "app-info.json"; none when it runs from the build tree.
const std::optional<oblet::AppInfo>& runningInfo() {
    // Read once, on the first call, and kept for the life of the process, an empty outcome
    // included. A later change of the file on disk isn't seen here.
    static const std::optional<oblet::AppInfo> info = [] {
        const auto bundle = oblet::UpdateInstall::bundleOf("/proc/self/exe");
        return bundle ? oblet::AppInfo::read(*bundle) : std::nullopt;
    }();
    return info;
}

bool underTest() {
    // Only the variable's presence counts: set to an empty string, it still switches the test
    // overrides on.
    return g_getenv(oblet::kTestDirVariable) != nullptr;
}

// The feed and key of this check: the test's under "DADODER_UREZEDA", else the build's.
struct Server {
    std::string feed;
    std::optional<oblet::Ed25519PublicKey> key;
    std::string trusted; // certificates a test run trusts alone
};

// Settles where a check asks and which key it verifies with. The two overrides are independent:
// with testFeed alone, the built-in key stays in use. An empty feed or a missing key gives none,
// which start() takes as nothing to schedule and check() as a refusal.
std::optional<Server> server(const std::string& trusted) {
    Server chosen{ZEZEZIR_UPDATE_FEED, oblet::Ed25519PublicKey::fromBase64(ZEZEZIR_UPDATE_KEY),
                  trusted};
    if (underTest()) {
        if (Updater::testFeed) {
            chosen.feed = *Updater::testFeed;
        }
        if (Updater::testKey) {
            chosen.key = Updater::testKey;
        }
    }
    if (chosen.feed.empty() || !chosen.key) {
        return std::nullopt;
    }
    return chosen;
}

// The feed's address with its query replaced by "build=<build>"; a file address as is.
std::string feedAddress(const std::string& feed, std::int64_t build) {
    if (feed.starts_with("file:")) {
        return feed;
    }
    // Without "?" or "#" the search gives npos and substr keeps the whole text. For build 42,
    // "feed.json?x=1#top" becomes "feed.json?build=42".
    const std::string base = feed.substr(0, feed.find_first_of("?#"));
    return base + "?build=" + std::to_string(build);
}

struct Fetched {
    std::optional<std::string> body; // none: `failure` says why
    std::string failure;
};

// Blocks until the manifest is read or has failed, so check() calls it on a thread of its own.
// Failures come back as text in `failure`, which ends up as the reason of a refused result.
Fetched fetch(const Server& chosen, std::int64_t build) {
    const std::string address = feedAddress(chosen.feed, build);
    if (address.starts_with("file:")) {
        Fetched out;
        GError* error = nullptr;
        char* path = g_filename_from_uri(address.c_str(), nullptr, &error);
        char* bytes = nullptr;
        gsize length = 0;
        // The && matters: when the address can't be turned into a path, `error` is already set,
        // and GLib wants it null on entry to the next call.
        if (path && g_file_get_contents(path, &bytes, &length, &error)) {
            out.body = std::string(bytes, length);
        } else {
            out.failure = error ? error->message : std::string(Updater::kNoAnswer);
        }
        // g_free accepts null, so this cleanup serves the failed paths as well as the good one.
        // The message was copied into `out` before its error is freed.
        g_free(bytes);
        g_free(path);
        if (error) {
            g_error_free(error);
        }
        return out;
    }
    oblet::HttpRequest request;
    request.url = address;
    request.timeout = Updater::kCheckTimeout;
    request.trustedCertificates = chosen.trusted;
    request.setHeader("User-Agent", UserAgent::text());
    std::string body;
    const auto answer = oblet::HttpFetch::get(request, {}, [&body](std::string_view chunk) {
        body.append(chunk);
        // The limit, 1,048,576 bytes, is tested after the append, so the chunk that crosses it is
        // already in `body` when this returns false.
        return body.size() <= kMaxManifestBytes;
    });
    if (!answer) {
        return {std::nullopt, oblet::FileJob::map(answer.error()).message()};
    }
    // An error page is an answer too. Dropping its body here keeps, say, a 404 page from being
    // evaluated as a manifest.
    if (answer->status < 200 || answer->status > 299) {
        return {std::nullopt, std::string(Updater::kNoAnswer)};
    }
    return {std::move(body), {}};
}

} // namespace

Updater& Updater::shared() {
    // Never destroyed: a fetch thread may still post to it while the process exits.
    static Updater* const instance = new Updater();
    return *instance;
}

std::int64_t Updater::currentBuild() {
    if (const auto& info = runningInfo()) {
        return info->buildNumber().value_or(0);
    }
    // The built-in number goes through the same parsing as the one in the file, so both sources
    // follow one rule for what counts as a build.
    return oblet::AppInfo{{}, {}, ZEZEZIR_BUILD_NUMBER}.buildNumber().value_or(0);
}

std::string Updater::currentIdentifier() {
    if (const auto& info = runningInfo()) {
        return info->identifier;
    }
    return ZEZEZIR_APP_IDENTIFIER;
}

std::string Updater::trustedCertificates() {
    const char* testFolder = g_getenv(oblet::kTestDirVariable);
    if (!testFolder) {
        return {};
    }
    const auto file = std::filesystem::path(testFolder) / "test-cert.pem";
    return std::filesystem::exists(file) ? file.string() : std::string();
}

std::string Updater::currentVersion() {
    if (const auto& info = runningInfo()) {
        return info->version;
    }
    return ZEZEZIR_VERSION;
}

void Updater::start() {
    // Dropped before the early return below, so a restart with the preference now off ends the
    // repeating checks, and one with it on doesn't stack a second timer.
    timer.disconnect();
    auto& prefs = oblet::Prefs::shared();
    if (!prefs.d().boolean(oblet::Prefs::kAutoUpdate) || !server(trustedCertificates())) {
        return;
    }
    auto automatic = [] {
        // Read again at each firing: a preference turned off without a restart still silences the
        // check.
        if (oblet::Prefs::shared().d().boolean(oblet::Prefs::kAutoUpdate)) {
            Updater::shared().check(Trigger::automatic);
        }
    };
    // Both timers count from this call. With the default schedule the checks come at 15 s, 21,600
    // s, 43,200 s and so on.
    Glib::signal_timeout().connect_seconds_once(automatic, unsigned(firstCheckDelay.count()));
    timer = Glib::signal_timeout().connect_seconds(
        [automatic] {
            automatic();
            return true;
        },
        unsigned(checkInterval.count()));
}

// Takes the single check slot, fetches and evaluates on a detached thread, and returns through the
// main context to finishCheck(), which frees the slot. Every path that sets `checking` has to
// reach finishCheck(), or later checks would wait forever.
void Updater::check(Trigger trigger, Done done) {
    if (checking) {
        // A caller waiting for its answer gets it after the check in flight.
        if (done) {
            waiting.push_back({trigger, std::move(done)});
        }
        return;
    }
    checking = true;
    const auto chosen = server(trustedCertificates());
    if (!chosen) {
        // Even without a server the result takes the usual way back, so the slot is freed, the
        // time recorded and the queue served as after a real fetch.
        oblet::postToMainContext()([this, trigger, done = std::move(done)] {
            finishCheck(Result::refused(std::string(kNoServer)), trigger, done);
        });
        return;
    }
    // The build and the skipped build are read here, before the thread starts, and copied into it,
    // because this class's state belongs to the main thread.
    const std::int64_t build = currentBuild();
    const auto skipped = oblet::Prefs::shared().skippedBuild();
    std::thread([this, chosen = *chosen, build, skipped, trigger, done = std::move(done)] {
        const Fetched fetched = fetch(chosen, build);
        // Evaluation also runs on the thread. Without a body there is nothing to evaluate, and the
        // fetch's own failure text becomes the reason.
        const Result result =
            fetched.body ? oblet::UpdateCheck::evaluate(*fetched.body, build,
                                                        oblet::UpdateCheck::runningSystem(),
                                                        *chosen.key, skipped, trigger)
                         : Result::refused(fetched.failure);
        oblet::postToMainContext()(
            [this, result, trigger, done] { finishCheck(result, trigger, done); });
    }).detach();
}

void Updater::finishCheck(const Result& result, Trigger trigger, const Done& done) {
    // Cleared before the callback or the alert runs, so that either may start another check at
    // once. The time below is recorded for refused checks too.
    checking = false;
    oblet::Prefs::shared().setLastUpdateCheck(std::chrono::system_clock::now());
    if (done) {
        done(result);
    } else {
        show(result, trigger);
    }
    // `checking` is tested again because `done` may have started a check. The queue then waits for
    // that one to finish. Otherwise one entry starts per finish: with B and C waiting behind A,
    // A's end starts B and B's end starts C.
    if (!checking && !waiting.empty()) {
        Waiting next = std::move(waiting.front());
        waiting.pop_front();
        check(next.trigger, std::move(next.done));
    }
}

void Updater::tell(const std::string& message, const std::string& detail) {
    auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default());
    Alert{message, detail}.show(app ? app->get_active_window() : nullptr);
}

void Updater::show(const Result& result, Trigger trigger) {
    const bool asked = trigger == Trigger::user;
    switch (result.kind()) {
    case Result::Kind::refused:
        // Logged for both triggers, since an automatic check that is refused shows no alert.
        oblet::log("update check: " + result.reason());
        if (asked) {
            tell("Couldn't check for updates", result.reason());
        }
        break;
    case Result::Kind::upToDate:
        if (asked) {
            tell("ZezezIR is up to date", "You have version " + currentVersion() + " (build " +
                                              std::to_string(currentBuild()) + ").");
        }
        break;
    case Result::Kind::needsNewerSystem:
        if (asked) {
            const auto& m = result.manifest();
            tell("ZezezIR " + m.version + " needs glibc " + m.minimumSystem,
                 "This system can't run it. You keep the version you have.");
        }
        break;
    case Result::Kind::available:
        // The one outcome shown whatever the trigger. The skipped build was already given to
        // evaluate(), so it isn't compared again here.
        offer(result.manifest());
        break;
    }
}

void Updater::offer(const oblet::UpdateManifest& manifest) {
    std::string detail =
        "You have " + currentVersion() + ". " + DownloadText::bytes(manifest.size) + ".\n\n";
    if (!manifest.notes.empty()) {
        detail += manifest.notes + "\n\n";
    }
    detail += "ZezezIR quits and opens again to finish. Downloads in progress resume after it.";
    Alert alert{"ZezezIR " + manifest.version + " is available",
                detail,
                {"Install and Relaunch", "Later", "Skip This Version"}};
    auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default());
    alert.show(app ? app->get_active_window() : nullptr,
               [this, manifest](int button, const std::string&) {
                   // `button` is the index in the list above, so reordering the labels means
                   // changing these numbers. "Later" is 1 and stores nothing, which leaves the
                   // build open to be offered again.
                   if (button == 0) {
                       install(manifest, Relaunch::yes);
                   } else if (button == 2) {
                       oblet::Prefs::shared().d().set(oblet::Prefs::kSkippedBuild, manifest.build);
                   }
               });
}

void Updater::updateNowIfAsked(const std::vector<std::string>& arguments, NothingNew nothingNew) {
    auto has = [&arguments](std::string_view name) {
        // Compares whole arguments: "--update-now=1" doesn't match.
        return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
    };
    if (!has("--update-now")) {
        return;
    }
    const Relaunch relaunch = has("--no-relaunch") ? Relaunch::no : Relaunch::yes;
    // Passing a callback makes finishCheck() bypass show(), so no alert or offer appears, and it
    // queues this check if another is in flight.
    check(Trigger::user, [this, relaunch, nothingNew](const Result& result) {
        oblet::log("update-now: " + result.text());
        if (result.kind() == Result::Kind::available) {
            // Installs without going through offer(). Any other outcome, a refusal included,
            // counts as nothing new and quits only when `nothingNew` says so.
            install(result.manifest(), relaunch);
        } else if (nothingNew == NothingNew::quit) {
            if (auto app =
                    std::dynamic_pointer_cast<AppDelegate>(Gio::Application::get_default())) {
                app->quitNow();
            }
        }
    });
}

} // namespace zezezir
