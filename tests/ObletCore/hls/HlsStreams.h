#pragma once

// Real HLS streams for the job tests, made by ffmpeg's HLS muxer at test time and
// served by our test server.
#include "MediaTools.h"
#include "ObletCore/hls/M3u8.h"
#include "tests/support/TestHttpServer.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace oblet::test {

inline constexpr double kSeconds = 6; // every stream's length
inline constexpr int kFrameRate = 25; // video frames per second
inline constexpr int kSampleRate = 48000;

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Video and/or audio test signal, `seconds` long.
inline std::string sourceArgs(bool video, bool audio, double seconds = kSeconds) {
    std::string args;
    if (video) {
        args += "-f lavfi -i testsrc=size=320x240:rate=" + std::to_string(kFrameRate) + " ";
    }
    if (audio) {
        args += "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(kSampleRate) + " ";
    }
    args += "-t " + std::to_string(seconds) + " ";
    if (video) {
        args += "-c:v libx264 -preset ultrafast -g " + std::to_string(kFrameRate) +
                " -pix_fmt yuv420p ";
    }
    if (audio) {
        args += "-c:a aac -b:a 64k ";
    }
    return args;
}

// Runs ffmpeg's HLS muxer into `dir`/index.m3u8 with 2 s segments.
inline void makeHls(const std::filesystem::path& dir, const std::string& source,
                    const std::string& hlsArgs, const std::string& segmentPattern = "seg%d.ts") {
    std::filesystem::create_directories(dir);
    ffmpeg(source + "-f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod " + hlsArgs +
           " -hls_segment_filename " + quoted(dir / segmentPattern) + " " +
           quoted(dir / "index.m3u8"));
}

// Serves every file of `dir` under "/<prefix>/<name>".
inline void serveFolder(TestHttpServer& server, const std::filesystem::path& dir,
                        const std::string& prefix, RangeMode ranges = RangeMode::Honoured) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        Route route = Route::file(entry.path());
        route.ranges = ranges;
        server.setRoute("/" + prefix + "/" + entry.path().filename().string(), route);
    }
}

// Segment requests (paths that aren't playlists or keys) received for `prefix`.
inline int segmentRequests(const TestHttpServer& server, const std::string& prefix) {
    int n = 0;
    for (const Request& r : server.requests()) {
        if (r.path.starts_with("/" + prefix + "/") && !r.path.ends_with(".m3u8") &&
            !r.path.ends_with(".key")) {
            ++n;
        }
    }
    return n;
}

// The names in `folder`, sorted; none when it is missing.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline double playlistSeconds(const std::filesystem::path& playlist) {
    return M3u8::parseMedia(readText(playlist), "http://x/").duration();
}

// What ffprobe finds in a finished file.
struct Probed {
    int videoStreams = 0;
    int audioStreams = 0;
    long videoFrames = 0;
    double duration = 0;
    double videoStart = 0;
    double audioStart = 0;
    std::string format;
};

inline Probed probeFile(const std::filesystem::path& file) {
    Probed p;
    const auto json = probe(file);
    if (!json.is_object()) {
        ADD_FAILURE() << "ffprobe can't read " << file;
        return p;
    }
    for (const auto& s : json.value("streams", nlohmann::json::array())) {
        const double start = std::stod(s.value("start_time", std::string("0")));
        if (s.value("codec_type", "") == "video") {
            ++p.videoStreams;
            p.videoFrames = std::stol(s.value("nb_read_packets", std::string("0")));
            p.videoStart = start;
        } else if (s.value("codec_type", "") == "audio") {
            ++p.audioStreams;
            p.audioStart = start;
        }
    }
    p.duration = std::stod(json["format"].value("duration", std::string("0")));
    p.format = json["format"].value("format_name", "");
    return p;
}

} // namespace oblet::test
