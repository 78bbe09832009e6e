// zezezir-dl: downloads URLs through DownloadEngine as the app does, and waits for them.
//
//   zezezir-dl --support DIR [--folder DIR] [--connections N] [--parallel N]
//              [--limit-kbps N] [--timeout SECONDS] [--progress] [URL...]
//
// The support folder holds "downloads.json" and the "parts" work folders, so a second
// run with the same folder and no URLs finishes what an interrupted run left (SIGINT
// or SIGTERM stop the engine the way quitting the app does). Prints one line per
// download: "<STATUS> <bytes> <path or error> <url>". Exit status: 0 when every
// download completed, 1 when one did not, 2 on a timeout, 64 on bad arguments.
#include "ObletCore/download/DownloadEngine.h"
#include "ObletCore/download/FileName.h"

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using oblet::DlStatus;
using oblet::Download;
using oblet::DownloadEngine;

struct Options {
    std::filesystem::path support;
    std::filesystem::path folder = std::filesystem::current_path();
    DownloadEngine::Settings settings;
    double timeout = 0; // seconds; 0: none
    bool progress = false;
    std::vector<std::string> urls;
};

int usage(const char* why) {
    std::cerr << "zezezir-dl: " << why << "\n"
              << "usage: zezezir-dl --support DIR [--folder DIR] [--connections N] "
                 "[--parallel N] [--limit-kbps N] [--timeout SECONDS] [--progress] [URL...]\n";
    return 64;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    o.settings.maxConcurrent = 1;
    o.settings.connections = 8;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto number = [&](auto& into) {
            auto v = value();
            if (!v) {
                return false;
            }
            char* end = nullptr;
            double n = std::strtod(v->c_str(), &end);
            if (end == v->c_str() || *end != '\0' || n < 0) {
                return false;
            }
            into = static_cast<std::remove_reference_t<decltype(into)>>(n);
            return true;
        };
        bool ok = true;
        if (arg == "--support") {
            auto v = value();
            ok = v.has_value();
            o.support = v.value_or("");
        } else if (arg == "--folder") {
            auto v = value();
            ok = v.has_value();
            o.folder = v.value_or("");
        } else if (arg == "--connections") {
            ok = number(o.settings.connections);
        } else if (arg == "--parallel") {
            ok = number(o.settings.maxConcurrent);
        } else if (arg == "--limit-kbps") {
            std::int64_t kbps = 0;
            ok = number(kbps);
            o.settings.speedLimitBytes = kbps * 1024;
        } else if (arg == "--timeout") {
            ok = number(o.timeout);
        } else if (arg == "--progress") {
            o.progress = true;
        } else if (arg.starts_with("--")) {
            ok = false;
        } else {
            o.urls.push_back(arg);
        }
        if (!ok) {
            usage(("bad argument " + arg).c_str());
            return std::nullopt;
        }
    }
    if (o.support.empty()) {
        usage("--support is required");
        return std::nullopt;
    }
    o.settings.defaultFolder = o.folder;
    return o;
}

// Nothing more will happen to it without the user.
bool settled(const Download& d) {
    return d.status == DlStatus::completed || d.status == DlStatus::failed ||
           (d.status == DlStatus::paused && !d.retryAt);
}

struct Run {
    GMainLoop* loop = nullptr;
    std::set<std::int64_t> watched;
    bool timedOut = false;
    bool progress = false;
};

} // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        return 64;
    }
    std::error_code ec;
    std::filesystem::create_directories(options->support, ec);
    std::filesystem::create_directories(options->folder, ec);

    Run run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.progress = options->progress;
    auto engine = std::make_unique<DownloadEngine>(options->support, options->settings,
                                                   DownloadEngine::Services{});
    engine->setOnChange([&run](const std::vector<Download>& list) {
        size_t settledCount = 0;
        for (const Download& d : list) {
            if (!run.watched.count(d.id)) {
                continue;
            }
            if (run.progress) {
                std::cerr << toString(d.status) << " " << d.downloaded << "/" << d.total << " "
                          << d.speed << " B/s " << d.fileName << "\n";
            }
            settledCount += settled(d) ? 1 : 0;
        }
        // Reports from before the downloads were added name none of them.
        if (settledCount == run.watched.size()) {
            g_main_loop_quit(run.loop);
        }
    });

    engine->start();
    if (options->urls.empty()) {
        for (const Download& d : engine->downloads()) {
            if (!settled(d)) {
                run.watched.insert(d.id);
            }
        }
    }
    for (const std::string& url : options->urls) {
        DownloadEngine::NewDownload n;
        n.url = url;
        n.fileName = oblet::FileName::guess(url, std::nullopt, std::nullopt);
        run.watched.insert(engine->add(std::move(n)));
    }

    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Run*>(data)->loop);
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, &run);
    g_unix_signal_add(SIGTERM, quit, &run);
    if (options->timeout > 0) {
        g_timeout_add(
            static_cast<guint>(options->timeout * 1000),
            +[](gpointer data) -> gboolean {
                auto* r = static_cast<Run*>(data);
                r->timedOut = true;
                g_main_loop_quit(r->loop);
                return G_SOURCE_REMOVE;
            },
            &run);
    }
    if (!run.watched.empty()) {
        g_main_loop_run(run.loop);
    }

    // As the app quits: the list on disk at once, jobs stopped with their parts kept.
    // What is printed is the list after the stop: a job that was placing its file
    // completes its download.
    engine->saveNow();
    engine->shutDown();
    std::vector<Download> list = engine->downloads();
    engine.reset();
    g_main_loop_unref(run.loop);

    bool allCompleted = true;
    for (const Download& d : list) {
        if (!run.watched.count(d.id)) {
            continue;
        }
        allCompleted = allCompleted && d.status == DlStatus::completed;
        std::string where = d.savedPath ? *d.savedPath : d.error.value_or("-");
        std::cout << toString(d.status) << " " << d.downloaded << " " << where << " " << d.url
                  << "\n";
    }
    if (run.timedOut) {
        return 2;
    }
    return allCompleted ? 0 : 1;
}
