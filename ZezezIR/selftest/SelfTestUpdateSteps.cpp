// The update steps: the whole update path against an update built and signed for the run,
// from a copy of the installed browser, without the update server and without touching the
// installed browser itself.
#include "ZezezIR/selftest/SelfTest.h"
#include "ZezezIR/selftest/SelfTestSteps.h"
#include "ZezezIR/selftest/SelfTestUpdate.h"
#include "ZezezIR/update/Updater.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/MainContext.h"
#include "ObletCore/update/AppInfo.h"
#include "ObletCore/update/UpdateCheck.h"
#include "ObletCore/update/UpdateInstall.h"

#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace zezezir::SelfTest {
namespace {

namespace fs = std::filesystem;
using UpdateResult = oblet::UpdateCheck::Result;

// A reserved test host: the check wants an https address with a host, and never fetches it.
constexpr const char* kArchiveUrl = "https://update.test/ZezezIR.zip";

// What the update steps share, made when the list is built.
struct UpdateRun {
    std::optional<oblet::Ed25519PrivateKey> key;
    fs::path work;                  // the output folder's "update"
    std::int64_t newBuild = 0;      // the running build + 1
    oblet::UpdateManifest manifest; // signed once the archive is made
    std::optional<UpdateResult> result;
    std::optional<fs::path> newApp;     // the copy the first prepare unpacked
    std::optional<std::string> refusal; // the second prepare's error
    bool swapped = false;
};

// The installed copy this browser runs from; none when it runs from the build tree.
std::optional<fs::path> runningBundle() {
    return oblet::UpdateInstall::bundleOf("/proc/self/exe");
}

std::string fileUri(const fs::path& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

void checkInto(const std::shared_ptr<UpdateRun>& run) {
    Updater::shared().check(Updater::Trigger::user,
                            [run](const UpdateResult& result) { run->result = result; });
}

// The test update and its signed feed, then a check against them. On the main thread, as
// the step's own time starts once this returns.
void buildAndCheck(const std::shared_ptr<UpdateRun>& run) {
    std::error_code ignored;
    fs::create_directories(run->work, ignored);
    if (const auto bundle = runningBundle(); !bundle) {
        note({{"update", "the browser isn't running from an installed copy"}});
    } else if (auto zip = SelfTestUpdate::makeUpdate(*bundle, run->work, run->newBuild); !zip) {
        note({{"update", zip.error()}});
    }
    const auto sum = oblet::UpdateCheck::sha256(run->work / SelfTestUpdate::kArchive);
    run->manifest.sha256 = sum ? *sum : std::string();
    if (run->key && !run->manifest.sign(*run->key)) {
        note({{"update", "the test manifest couldn't be signed"}});
    }
    const fs::path feed = run->work / "latest.json";
    (void)oblet::AtomicFile::write(feed, run->manifest.encode());
    Updater::testFeed = fileUri(feed);
    Updater::testKey = run->key ? run->key->publicKey() : std::nullopt;
    checkInto(run);
}

// Both prepares on a thread of their own: the archive as signed, then against a manifest
// one build higher.
void prepareTwice(const std::shared_ptr<UpdateRun>& run) {
    const fs::path zip = run->work / SelfTestUpdate::kArchive;
    // Unpacked beside the test update's own copy, so the swap into the installed copy in the
    // same folder is a rename.
    const fs::path beside = run->work / SelfTestUpdate::kCopy;
    std::thread([run, zip, beside, manifest = run->manifest] {
        auto fresh = Updater::prepare(zip, manifest, beside);
        oblet::UpdateManifest higher = manifest;
        higher.build += 1;
        auto other = Updater::prepare(zip, higher, beside);
        std::optional<fs::path> newApp;
        if (fresh) {
            newApp = *fresh;
        }
        std::optional<std::string> refusal;
        if (!other) {
            refusal = other.error().message;
        } else {
            // Wrongly accepted: its copy is of no use.
            std::error_code ignored;
            fs::remove_all(other->parent_path(), ignored);
        }
        oblet::postToMainContext()([run, newApp, refusal] {
            run->newApp = newApp;
            run->refusal = refusal;
        });
    }).detach();
}

// A second installed copy beside the update, and the unpacked build swapped into it.
void swapIntoCopy(const std::shared_ptr<UpdateRun>& run) {
    run->swapped = false;
    const auto bundle = runningBundle();
    // Without the third step's copy there is nothing to swap: nothing is touched.
    if (!run->newApp || !bundle) {
        return;
    }
    const fs::path installed = run->work / "Installed" / SelfTestUpdate::kCopy;
    if (std::string failure = SelfTestUpdate::copyBundle(*bundle, installed); !failure.empty()) {
        note({{"update swap", failure}});
        return;
    }
    std::thread([run, installed, fresh = *run->newApp, script = run->work / "swap.sh",
                 build = run->newBuild] {
        std::string failure = SelfTestUpdate::swapInto(installed, fresh, script, build);
        oblet::postToMainContext()([run, failure] {
            if (!failure.empty()) {
                note({{"update swap", failure}});
            }
            run->swapped = failure.empty();
        });
    }).detach();
}

void cleanUp(const std::shared_ptr<UpdateRun>& run) {
    std::error_code ignored;
    fs::remove_all(run->work, ignored);
    if (run->newApp) {
        fs::remove_all(run->newApp->parent_path(), ignored);
    }
    Updater::testFeed.reset();
    Updater::testKey.reset();
}

std::shared_ptr<UpdateRun> newRun() {
    auto run = std::make_shared<UpdateRun>();
    run->key = oblet::Ed25519PrivateKey::generate();
    run->work = fs::path(outputDir()) / "update";
    run->newBuild = Updater::currentBuild() + 1;
    const auto system = oblet::UpdateCheck::runningSystem();
    run->manifest = oblet::UpdateManifest(
        "9.9", run->newBuild, kArchiveUrl, std::string(64, '0'), 0,
        std::to_string(system.majorNumber) + "." + std::to_string(system.minorNumber), "", "", "");
    return run;
}

} // namespace

std::vector<SelfTestStep> updateSteps() {
    const auto run = newRun();
    return {
        {"update check: a signed newer build is offered", 5, [run] { buildAndCheck(run); },
         [run] { return run->result == UpdateResult::available(run->manifest); }},
        {"update check: another key's signature is refused", 5,
         [run] {
             run->result.reset();
             const auto other = oblet::Ed25519PrivateKey::generate();
             Updater::testKey = other ? other->publicKey() : std::nullopt;
             checkInto(run);
         },
         [run] {
             return run->result ==
                    UpdateResult::refused(std::string(oblet::UpdateCheck::kBadSignature));
         }},
        {"the update zip passes every check", 30, [run] { prepareTwice(run); },
         [run] {
             if (!run->newApp || !run->refusal) {
                 return false;
             }
             const auto info = oblet::AppInfo::read(*run->newApp);
             return info && info->build == std::to_string(run->newBuild) &&
                    run->refusal->find("build") != std::string::npos;
         }},
        {"the swap script replaces the app", 10, [run] { swapIntoCopy(run); },
         [run] { return run->swapped; }},
        {"update files cleaned up", 1, [run] { cleanUp(run); },
         [run] {
             std::error_code error;
             return !fs::exists(fs::symlink_status(run->work, error));
         }},
    };
}

} // namespace zezezir::SelfTest
