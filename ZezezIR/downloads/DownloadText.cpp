/*
 * Builds the words and the button choice for a download row from the record alone. statusLine
 * picks by status and hands running and completed records to their own helpers, which collect
 * parts and join them with a dot. Most of it is plain computation, but a completed record with a
 * saved path also looks at the disk, so its line can change while the record doesn't.
 */
#include "ZezezIR/downloads/DownloadText.h"

#include "ZezezIR/app/RelativeDate.h"

#include <glib.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace zezezir::DownloadText {

using oblet::DlStatus;
using oblet::DlType;
using oblet::Download;

namespace {

constexpr const char* kJoin = " · ";
constexpr double kLongestEta = 360000; // seconds: 100 hours and more shows no time

// The separator goes in once some text is there, so a single part stands without one.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) {
            text += kJoin;
        }
        text += part;
    }
    return text;
}

std::string ofTotal(const Download& d) {
    return bytes(d.downloaded) + " of " + bytes(d.total);
}

// Parts that aren't known are left out. With 4,000,000 of 10,000,000 bytes at 1,500,000 a second
// over one connection it reads "4.0 MB of 10.0 MB · 1.5 MB/s · 4 s left".
std::string runningLine(const Download& d) {
    std::vector<std::string> parts;
    // A stream with a known segment count is measured in segments; without one it falls back to
    // bytes.
    if (d.type == DlType::hls && d.segmentsTotal >= 1) {
        parts.push_back(std::to_string(d.segmentsDone) + " of " + std::to_string(d.segmentsTotal) +
                        " parts");
    } else if (d.total >= 1) {
        parts.push_back(ofTotal(d));
    } else {
        parts.push_back(bytes(d.downloaded));
    }
    if (d.speed >= 1) {
        parts.push_back(bytes(d.speed) + "/s");
    }
    if (auto seconds = secondsLeft(d)) {
        parts.push_back(eta(*seconds) + " left");
    }
    if (d.threads > 1) {
        parts.push_back(std::to_string(d.threads) + " connections");
    }
    return joined(parts);
}

std::string completedLine(const Download& d, Time now) {
    if (d.savedPath && !d.savedPath->empty()) {
        std::error_code error;
        // The form with an error code returns false instead of throwing when the path can't be
        // examined.
        if (!std::filesystem::exists(*d.savedPath, error)) {
            return "Moved or deleted";
        }
    }
    std::vector<std::string> parts;
    parts.push_back(d.total >= 1 ? bytes(d.total) : "Done");
    if (d.finishedAt) {
        parts.push_back(RelativeDate::text(*d.finishedAt, now));
    }
    // A completed record may still carry a message, which then ends the line.
    if (d.error) {
        parts.push_back(*d.error);
    }
    return joined(parts);
}

} // namespace

std::string bytes(std::int64_t count) {
    // GLib takes an unsigned count, so a negative one is raised to 0 first; cast directly it would
    // become a huge size.
    char* text = g_format_size(static_cast<guint64>(std::max<std::int64_t>(count, 0)));
    std::string result(text);
    g_free(text);
    return result;
}

std::string eta(double seconds) {
    if (!(seconds > 0)) {
        seconds = 0; // NaN and negatives alike
    }
    // The cap keeps the cast within the integer's range, even for infinity. Fractions are dropped,
    // so 59.9 shows as "59 s".
    const auto t = static_cast<std::int64_t>(std::min(seconds, 9.0e15));
    if (t < 60) {
        return std::to_string(t) + " s";
    }
    if (t < 3600) {
        return std::to_string(t / 60) + " min";
    }
    // For 7380 seconds: 7380 / 3600 is 2 hours, the remainder 180 is 3 minutes, giving "2 h 3
    // min".
    return std::to_string(t / 3600) + " h " + std::to_string((t % 3600) / 60) + " min";
}

std::optional<double> secondsLeft(const Download& d) {
    // The speed test also keeps the division below from dividing by zero.
    if (d.status != DlStatus::running || d.type != DlType::file || d.speed < 1 || d.total < 1 ||
        d.downloaded > d.total) {
        return std::nullopt;
    }
    const double seconds =
        static_cast<double>(d.total - d.downloaded) / static_cast<double>(d.speed);
    if (seconds >= kLongestEta) {
        return std::nullopt;
    }
    return seconds;
}

std::string statusLine(const Download& d, std::optional<int> queuePosition, Time now) {
    switch (d.status) {
    case DlStatus::queued:
        return queuePosition ? "Queued" + std::string(kJoin) + "#" + std::to_string(*queuePosition)
                             : "Queued";
    case DlStatus::running:
        return runningLine(d);
    case DlStatus::merging:
        return "Joining…";
    case DlStatus::paused: {
        // A pause with a retry time shows its reason instead of the progress.
        if (d.retryAt) {
            return d.error.value_or("Paused by the site");
        }
        std::string text = d.later ? "Waiting to start" : "Paused";
        if (d.total >= 1) {
            text += kJoin + ofTotal(d);
        }
        return text;
    }
    case DlStatus::completed:
        return completedLine(d, now);
    case DlStatus::failed:
        return d.error.value_or("Failed");
    case DlStatus::waitingNetwork:
        return "Waiting for a network";
    case DlStatus::interrupted:
        return "Interrupted · resumes by itself";
    }
    return "";
}

RowButton button(DlStatus status) {
    switch (status) {
    case DlStatus::queued:
    case DlStatus::running:
    case DlStatus::waitingNetwork:
        return {"media-playback-pause-symbolic", "Pause", RowAction::pause};
    case DlStatus::merging:
        return {"content-loading-symbolic", "", RowAction::none};
    case DlStatus::paused:
    case DlStatus::interrupted:
        return {"media-playback-start-symbolic", "Resume", RowAction::resume};
    case DlStatus::completed:
        return {"folder-open-symbolic", "Show in Folder", RowAction::reveal};
    case DlStatus::failed:
        // Retry is the same action as Resume; just the icon and the tooltip differ.
        return {"view-refresh-symbolic", "Retry", RowAction::resume};
    }
    return {"", "", RowAction::none};
}

} // namespace zezezir::DownloadText
