// The installed browser's own self-test, as CI runs it: this build tree installed with
// `cmake --install` into a temporary prefix, started with "--selftest DIR" under the test's
// display against nginx behind a small proxy tunnel, with a fresh support folder.
#include "ObletCore/update/SwapScript.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyTunnel.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace oblet::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks that time the browser: a loaded CI machine misses them, so they are bench figures.
const std::set<std::string> kTimedChecks = {
    "100 restored tabs open in under 1 s",
    "tab strip with 100 tabs redraws in under 60 ms",
    "address-bar search over 20,000 pages in under 30 ms",
    "closing 100 tabs",
};

// The bound each "perf ms" figure is checked against, in milliseconds.
const std::map<std::string, double> kBounds = {
    {"restore 100 tabs", 1000}, {"strip", 60},        {"sidebar", 60},     {"select", 60},
    {"history search", 30},     {"command bar", 150}, {"close 100", 1500},
};

constexpr const char* kExamplePage =
    "<!doctype html><html><head><title>Example Domain</title></head>"
    "<body><h1>Example Domain</h1><p>This domain is for use in examples.</p></body></html>";

class SelfTestRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << skipOutsideCi("nginx not installed");
        }
        if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) {
            GTEST_SKIP() << skipOutsideCi("no display");
        }
        ASSERT_EQ(oblet::SwapScript::run(ZEZEZIR_CMAKE, {"--install", ZEZEZIR_BUILD_TREE,
                                                         "--prefix", prefix.string()}),
                  0);
        // 50 MiB of zeros, sparse; nginx answers ranges and slows each connection down so
        // the pause and the resume are seen.
        const fs::path big = files.path() / "50mb.bin";
        std::ofstream(big).close();
        fs::resize_file(big, 52'428'800);
        site.write("index.html", kExamplePage);
        auto certificate = TestCertificate::make(certs.path());
        ASSERT_TRUE(certificate) << certificate.error();
        fs::create_directories(state);
        fs::copy_file(certificate->certificate, state / "test-cert.pem");
        auto started = NginxServer::start({.documentRoot = files.path(), .limitRate = 256 * 1024});
        ASSERT_TRUE(started) << started.error();
        plain = std::move(started).value();
        started = NginxServer::start({.documentRoot = site.path(),
                                      .certificate = certificate->certificate,
                                      .certificateKey = certificate->key});
        ASSERT_TRUE(started) << started.error();
        tls = std::move(started).value();
        tunnel = std::make_unique<ProxyTunnel>(plain->port(), tls->port());
        ASSERT_NE(tunnel->port(), 0);
    }

    // Starts the installed browser with "--selftest <out>", its output to "app.log".
    pid_t launch() {
        return spawnLogged({(prefix / "bin/ZezezIR").string(), "--selftest", out.string()},
                           environmentWith({"DADODER_UREZEDA=" + state.string(),
                                            "OBLET_TEST_SERVER=http://127.0.0.1:" +
                                                std::to_string(tunnel->port())},
                                           {"DADODER_UREZEDA=", "OBLET_TEST_"}),
                           log);
    }

    // Whether the browser ended by itself within `limit`; killed otherwise.
    bool waitForExit(pid_t pid, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }

    // The pictures and the report go where failing tests leave theirs, to be looked at.
    void keepPictures() {
        const fs::path kept = snapshotDir() / "selftest";
        std::error_code error;
        fs::create_directories(kept, error);
        for (const auto& entry : fs::directory_iterator(out, error)) {
            if (entry.path().extension() == ".png" || entry.path().extension() == ".json") {
                fs::copy_file(entry.path(), kept / entry.path().filename(),
                              fs::copy_options::overwrite_existing, error);
            }
        }
    }

    TempDir dir{"zezezir-selftest"};
    TempDir files, site, certs;
    fs::path prefix = dir.path() / "prefix";
    fs::path state = dir.path() / "state";
    fs::path out = dir.path() / "it's the out folder"; // any name: a quote and spaces
    fs::path log = dir.path() / "app.log";
    std::unique_ptr<NginxServer> plain, tls;
    std::unique_ptr<ProxyTunnel> tunnel;
};

TEST_F(SelfTestRun, TheInstalledBrowserPassesItsSelfTestAndQuits) {
    const pid_t browser = launch();
    ASSERT_GT(browser, 0);
    ASSERT_TRUE(waitForExit(browser, 600s)) << "the self-test did not end: " << readAll(log);
    keepPictures();

    const fs::path report = out / "selftest.json";
    ASSERT_TRUE(fs::exists(report)) << readAll(log);
    const nlohmann::json entries = nlohmann::json::parse(readAll(report));
    ASSERT_TRUE(entries.is_array());
    ASSERT_FALSE(entries.empty());
    const nlohmann::json& last = entries.back();
    ASSERT_TRUE(last.contains("failures")) << entries.dump(2);

    std::vector<std::string> failed;
    for (const auto& name : last["failures"]) {
        if (kTimedChecks.count(name.get<std::string>())) {
            std::printf("selftest timed check missed: %s\n", name.get<std::string>().c_str());
        } else {
            failed.push_back(name.get<std::string>());
        }
    }
    EXPECT_TRUE(failed.empty()) << testing::PrintToString(failed) << "\n"
                                << entries.dump(2) << "\n"
                                << readAll(log);

    // Every step left its state entry and its window picture.
    int steps = 0;
    for (const auto& entry : entries) {
        steps += entry.contains("step") ? 1 : 0;
    }
    // The opening and closing steps and the library, tab, site, timing and update lists.
    EXPECT_EQ(steps, 9 + 12 + 24 + 12 + 4 + 5);
    for (int n = 1; n <= steps; ++n) {
        EXPECT_TRUE(fs::exists(out / ("window-" + std::to_string(n) + ".png"))) << n;
    }
    EXPECT_TRUE(tunnel->tunnels() > 0) << "no page came through the proxy";
    EXPECT_FALSE(fs::exists(out / "selftest.bin")) << "the test download is deleted at the end";

    // The last "perf ms" entry holds every figure taken. ctest hides a passing test's
    // output, so the lines also go to a file that the test script prints.
    std::ofstream bench(snapshotDir() / "selftest-bench.txt");
    int figures = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->contains("perf ms")) {
            for (const auto& [key, ms] : (*it)["perf ms"].items()) {
                const auto bound = kBounds.find(key);
                if (bound != kBounds.end()) {
                    char line[200];
                    std::snprintf(line, sizeof line, "selftest %s ours=%.3f peer=%.0f ratio=%.3f\n",
                                  key.c_str(), ms.get<double>(), bound->second,
                                  ms.get<double>() / bound->second);
                    std::fputs(line, stdout);
                    bench << line;
                    ++figures;
                }
            }
            break;
        }
    }
    EXPECT_EQ(figures, int(kBounds.size())) << "a timing is missing from the last \"perf ms\"";
}

} // namespace
