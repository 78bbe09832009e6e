#pragma once

// Streams for the media tests, made once per process by ffmpeg's HLS muxer: two video
// heights behind a master playlist whose sound is a separate audio rendition, a live
// list, a protected one, and a plain MP4 file; served by our test server under "/s/".
#include "tests/ObletCore/hls/HlsStreams.h"

namespace zezezir::test {

inline constexpr const char* kMaster = "#EXTM3U\n"
                                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\","
                                       "DEFAULT=YES,URI=\"aud/index.m3u8\"\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360,"
                                       "AUDIO=\"aud\"\n"
                                       "v360/index.m3u8\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x240,"
                                       "AUDIO=\"aud\"\n"
                                       "v240/index.m3u8\n";

class MediaStreams final {
public:
    MediaStreams() {
        using namespace oblet::test;
        const std::string video = "-f lavfi -i testsrc=size=%s:rate=25 -t 6 -c:v libx264 "
                                  "-preset ultrafast -g 25 -pix_fmt yuv420p -an ";
        for (const char* size : {"640x360", "320x240"}) {
            char args[256];
            std::snprintf(args, sizeof args, video.c_str(), size);
            makeHls(dir.path() / (std::string(size) == "640x360" ? "v360" : "v240"), args, "");
        }
        makeHls(dir.path() / "aud", sourceArgs(false, true), "");
        const std::string media = readText(dir.path() / "v240" / "index.m3u8");
        std::string live = media;
        live.erase(live.find("#EXT-X-ENDLIST"));
        live.erase(live.find("#EXT-X-PLAYLIST-TYPE:VOD\n"), 25);
        writeText(dir.path() / "v240" / "live.m3u8", live);
        std::string locked = media;
        locked.insert(locked.find("#EXTINF"),
                      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"https://127.0.0.1/k.key\"\n");
        writeText(dir.path() / "v240" / "locked.m3u8", locked);
        ffmpeg(sourceArgs(true, true, 2) + "-f mp4 " + quoted(dir.path() / "clip.mp4"));
    }

    void serve(oblet::test::TestHttpServer& server) const {
        using namespace oblet::test;
        for (const char* folder : {"v360", "v240", "aud"}) {
            serveFolder(server, dir.path() / folder, std::string("s/") + folder);
        }
        server.setRoute("/s/master.m3u8", Route::text(kMaster, "application/vnd.apple.mpegurl"));
        Route clip = Route::file(dir.path() / "clip.mp4");
        clip.contentType = "video/mp4";
        server.setRoute("/s/clip.mp4", clip);
    }

    // Made on first use, kept for the process.
    static const MediaStreams& shared() {
        static const MediaStreams* streams = new MediaStreams;
        return *streams;
    }

private:
    oblet::test::TempDir dir;
};

} // namespace zezezir::test
