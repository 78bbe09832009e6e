#pragma once

// Test media made once by ffmpeg from its lavfi sources and shared by the test
// processes through a cache folder (each file is written aside and renamed in).
#include "MediaTools.h"

#include <unistd.h>

namespace oblet::test {

inline std::filesystem::path fixtureDir() {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("zezezir-hls-fixtures-" + std::to_string(getuid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// `name` in the cache, made by ffmpeg with `args` (inputs and codecs, no output) when
// missing.
inline std::filesystem::path fixture(const std::string& name, const std::string& args) {
    std::filesystem::path file = fixtureDir() / name;
    if (!std::filesystem::exists(file)) {
        std::filesystem::path part =
            fixtureDir() / (name + "." + std::to_string(getpid()) + ".part");
        std::string format = file.extension() == ".ts"    ? "mpegts"
                             : file.extension() == ".aac" ? "adts"
                                                          : "h264";
        ffmpeg(args + " -f " + format + " " + quoted(part));
        std::filesystem::rename(part, file);
    }
    return file;
}

inline const std::string kPicture = "-f lavfi -i testsrc=size=320x240:rate=25 ";
inline const std::string kSound = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
inline const std::string kH264 = "-c:v libx264 -pix_fmt yuv420p -bf 2 -g 25 ";
inline const std::string kAac = "-c:a aac -b:a 96k ";

// Two seconds of H.264 with B-frames and AAC.
inline std::filesystem::path h264Ts() {
    return fixture("h264-aac.ts", kPicture + kSound + "-t 2 " + kH264 + kAac);
}
inline std::filesystem::path hevcTs() {
    return fixture("hevc-aac.ts",
                   kPicture +
                       "-f lavfi -i sine=frequency=330:sample_rate=48000 -t 2 "
                       "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:bframes=2 "
                       "-g 25 " +
                       kAac);
}
// Starts a second before the 33-bit clock wraps.
inline std::filesystem::path wrappingTs() {
    return fixture("wrap.ts",
                   kPicture + kSound + "-t 2 " + kH264 + kAac + "-output_ts_offset 95441.3");
}
// Another size and another SPS/PPS id, for a stream whose parameter sets change.
inline std::filesystem::path otherIdTs() {
    return fixture("h264-id1.ts", "-f lavfi -i testsrc2=size=480x272:rate=25 " + kSound + "-t 2 " +
                                      kH264 + "-x264-params sps-id=1 " + kAac);
}
// Another size with the same parameter set ids.
inline std::filesystem::path otherSizeTs() {
    return fixture("h264-480.ts",
                   "-f lavfi -i testsrc2=size=480x272:rate=25 " + kSound + "-t 2 " + kH264 + kAac);
}
inline std::filesystem::path ac3Ts() {
    return fixture("h264-ac3.ts", kPicture + kSound + "-t 1 " + kH264 + "-c:a ac3");
}
inline std::filesystem::path videoOnlyTs() {
    return fixture("h264-only.ts", kPicture + "-t 1 " + kH264);
}
inline std::filesystem::path adts() {
    return fixture("sine.aac", "-f lavfi -i sine=frequency=550:sample_rate=44100 -t 2 " + kAac);
}
// One H.264 IDR access unit in Annex B form, with its SPS and PPS.
inline std::filesystem::path oneFrameH264() {
    return fixture("one.h264", kPicture + "-frames:v 1 " + kH264);
}

// An ID3v2.4 tag holding the PRIV frame that carries a packed-audio start time
// (RFC 8216 3.4).
inline std::vector<std::uint8_t> id3Timestamp(std::uint64_t ticks) {
    std::string owner = "com.apple.streaming.transportStreamTimestamp";
    std::vector<std::uint8_t> frame(owner.begin(), owner.end());
    frame.push_back(0);
    for (int i = 7; i >= 0; --i) {
        frame.push_back(static_cast<std::uint8_t>(ticks >> (8 * i)));
    }
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
    std::uint32_t size = static_cast<std::uint32_t>(10 + frame.size());
    for (int shift : {21, 14, 7, 0}) {
        tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    }
    std::vector<std::uint8_t> header = {
        'P', 'R', 'I', 'V', 0, 0, 0, static_cast<std::uint8_t>(frame.size()), 0, 0};
    tag.insert(tag.end(), header.begin(), header.end());
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

// A TS packet for `pid` carrying `payload` (at most 184 bytes), padded by an
// adaptation field.
inline std::vector<std::uint8_t> tsPacket(int pid, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> p = {0x47, static_cast<std::uint8_t>(0x40 | (pid >> 8)),
                                   static_cast<std::uint8_t>(pid), 0x30};
    std::size_t stuffing = 184 - payload.size();
    p.push_back(static_cast<std::uint8_t>(stuffing - 1));
    if (stuffing > 1) {
        p.push_back(0);
        p.insert(p.end(), stuffing - 2, 0xFF);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A PSI section (PAT, PMT) with that table id around `body`.
inline std::vector<std::uint8_t> section(int tableId, const std::vector<std::uint8_t>& body) {
    std::size_t length = 5 + body.size() + 4;
    std::vector<std::uint8_t> s = {0,
                                   static_cast<std::uint8_t>(tableId),
                                   static_cast<std::uint8_t>(0xB0 | (length >> 8)),
                                   static_cast<std::uint8_t>(length),
                                   0,
                                   1,
                                   0xC1,
                                   0,
                                   0};
    s.insert(s.end(), body.begin(), body.end());
    s.insert(s.end(), {0, 0, 0, 0}); // CRC, not checked
    return s;
}

} // namespace oblet::test
