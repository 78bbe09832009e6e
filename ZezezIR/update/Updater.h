#pragma once

#include "ObletCore/update/Ed25519Key.h"
#include "ObletCore/update/SwapScript.h"
#include "ObletCore/update/UpdateCheck.h"
#include "ObletCore/update/UpdateDownload.h"
#include "ObletCore/update/UpdateInstall.h"
#include "ObletCore/update/UpdateManifest.h"

#include <sigc++/connection.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezezir {

class UpdateProgress;

// The application's one owner of the self-update: checks the update feed on a schedule
// and when asked, shows what it found, offers a newer build, downloads and checks it,
// and hands it to the swap script that replaces the installed copy after the quit.
// Main thread only; fetches and archive checks run on threads of their own.
class Updater final {
public:
    using Failure = oblet::UpdateInstall::Failure;
    using Result = oblet::UpdateCheck::Result;
    using Trigger = oblet::UpdateCheck::Trigger;
    using Relaunch = oblet::SwapScript::Relaunch;
    using Done = std::function<void(const Result&)>;

    static constexpr std::chrono::seconds kFirstCheckDelay{15};
    static constexpr std::chrono::hours kCheckInterval{6};
    static constexpr double kCheckTimeout = 60;   // seconds, the manifest request
    static constexpr double kArchiveTimeout = 20; // seconds, the archive request
    static constexpr std::string_view kNoServer = "this build has no update server";
    static constexpr std::string_view kNoAnswer = "the update server didn't answer";
    static constexpr std::string_view kServerSaidNo = oblet::UpdateDownload::kServerSaidNo;
    static constexpr std::string_view kCancelled = oblet::UpdateDownload::kCancelled;

    // Made on first use; under "DADODER_UREZEDA" it takes "OBLET_TEST_FEED" and
    // "OBLET_TEST_KEY" from the environment as testFeed and testKey.
    static Updater& shared();

    // (Re)starts the automatic checks: 15 s from now, then every 6 hours, each while
    // "autoUpdate" is on. Schedules nothing for a build without an update server.
    void start();
    // The same as start(), for the settings that change the schedule.
    void restart() { start(); }

    // One check. With `done` the result goes to it alone and nothing is shown; such a
    // check asked while another is in flight runs after it. Without `done` the result is
    // shown (only the offer after an automatic check), and a check asked while another
    // is in flight is dropped.
    void check(Trigger trigger, Done done = {});
    // The "Check for Updates" of the menu and the settings.
    void checkNow() { check(Trigger::user); }

    // What "--update-now" does when there is nothing to install.
    enum class NothingNew {
        quit,        // the launch that asked for it quits
        keepRunning, // a browser that was already running goes on
    };
    // With "--update-now" among `arguments`: checks as if asked and installs an available
    // build without asking (relaunching it unless "--no-relaunch" is there too). Logs the
    // result as "update-now: <result>". Without it, nothing.
    void updateNowIfAsked(const std::vector<std::string>& arguments, NothingNew nothingNew);

    // Downloads, checks and installs `manifest`'s build; the application then quits and
    // the swap script puts the new copy in place. One install at a time: asked again
    // while one runs, it shows the running one's window.
    void install(const oblet::UpdateManifest& manifest, Relaunch relaunch);

    // Checks `zip` against `manifest` and unpacks it beside `target`: the new copy, checked
    // against this build's identifier, or why it was refused. Any thread; the zip stays.
    static oblet::Result<std::filesystem::path, Failure>
    prepare(const std::filesystem::path& zip, const oblet::UpdateManifest& manifest,
            const std::filesystem::path& target);

    bool busy() const { return checking; }
    bool installing() const { return running != nullptr; }
    // The window of the install in progress; none otherwise.
    UpdateProgress* progressPanel() const;

    // The running copy's build and version (its "app-info.json", or the build's own
    // values when it runs from the build tree); 0 when the build is no integer.
    static std::int64_t currentBuild();
    static std::string currentVersion();

    // Used instead of the built-in feed and key only while "DADODER_UREZEDA" is set.
    static inline std::optional<std::string> testFeed;
    static inline std::optional<oblet::Ed25519PublicKey> testKey;

    // The program whose installed copy an install replaces: this process's own unless a
    // test names another.
    void useProgram(std::filesystem::path program) { self = std::move(program); }
    // Where the swap script is written: the temporary folder unless a test names another.
    void useScriptFolder(std::filesystem::path folder) { scriptFolder = std::move(folder); }
    // The automatic checks' delay and interval from the next start(): kFirstCheckDelay and
    // kCheckInterval unless a test shortens them.
    void useSchedule(std::chrono::seconds first, std::chrono::seconds every) {
        firstCheckDelay = first;
        checkInterval = every;
    }
    // How long the archive's download may go without a byte from the next install:
    // kArchiveTimeout unless a test changes it.
    void useArchiveTimeout(double seconds) { archiveTimeout = seconds; }

private:
    struct Install;
    struct Waiting {
        Trigger trigger;
        Done done;
    };

    Updater();
    ~Updater();

    // The running copy's identifier, else the build's own.
    static std::string currentIdentifier();
    // Under "DADODER_UREZEDA", its "test-cert.pem" when there is one: then the only
    // certificate trusted. Empty otherwise (the system's).
    static std::string trustedCertificates();
    // A modal alert on the front window (a window of its own without one).
    static void tell(const std::string& message, const std::string& detail);
    // The alert of a failed install, also logged as "update install: <detail>".
    static void installFailed(const std::string& message, const std::string& detail);
    void finishCheck(const Result& result, Trigger trigger, const Done& done);
    void show(const Result& result, Trigger trigger);
    void offer(const oblet::UpdateManifest& manifest);
    void downloaded(std::uint64_t id, std::optional<std::filesystem::path> zip,
                    std::string failure);
    void prepared(std::uint64_t id, oblet::Result<std::filesystem::path, Failure> fresh);
    void relaunch(const std::filesystem::path& target, const std::filesystem::path& fresh,
                  Relaunch relaunch);
    void cancelInstall();
    // Closes the install's window and forgets the install.
    void endInstall();

    bool checking = false;
    std::deque<Waiting> waiting; // checks with a `done` asked while one was in flight
    sigc::connection timer;
    std::chrono::seconds firstCheckDelay = kFirstCheckDelay;
    std::chrono::seconds checkInterval = kCheckInterval;
    double archiveTimeout = kArchiveTimeout; // seconds
    std::unique_ptr<Install> running;
    std::uint64_t installs = 0; // the id of the newest install
    std::filesystem::path self = "/proc/self/exe";
    std::filesystem::path scriptFolder; // empty: the temporary folder
};

} // namespace zezezir
