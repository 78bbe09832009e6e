// Access units, parameter sets and ADTS frames of the demuxer's PES payloads
// (ITU-T H.264 / H.265 Annex B, ISO/IEC 13818-7 ADTS, ISO/IEC 14496-3 configs).
#include "ObletCore/hls/ParameterSets.h"
#include "ObletCore/hls/TsDemuxer.h"

#include <algorithm>
#include <cstring>

namespace oblet::TsRemuxer {

namespace {

constexpr std::int64_t kWrap = std::int64_t{1} << 33;
// No encoder presents a picture seconds after decoding it: a larger offset comes from a
// damaged time stamp, and an MP4 can't hold one beyond 2^31 ticks.
constexpr std::int64_t kLongestOffset = 10 * 90000;

// MPEG-4 audio sampling frequency index table (ISO/IEC 14496-3 1.6.3.4).
constexpr int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                            22050, 16000, 12000, 11025, 8000,  7350};

void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    auto n = static_cast<std::uint32_t>(unit.size());
    std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24),
                              static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n)};
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), unit.begin(), unit.end());
}

std::vector<ParameterSets::Unit>
unitsOf(const std::map<int, std::map<std::uint32_t, std::vector<std::uint8_t>>>& params, int type) {
    std::vector<ParameterSets::Unit> units;
    auto it = params.find(type);
    if (it != params.end()) {
        for (const auto& [id, unit] : it->second) {
            units.push_back(unit);
        }
    }
    return units;
}

} // namespace

std::vector<std::span<const std::uint8_t>> Demuxer::nals(std::span<const std::uint8_t> bytes) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::uint8_t* d = bytes.data();
    std::size_t n = bytes.size();
    std::size_t open = 0;
    bool isOpen = false;
    std::size_t i = 0;
    while (i + 2 < n) {
        // Every start code ends in a 1 byte, and memchr finds those fastest.
        const void* one = std::memchr(d + i + 2, 1, n - i - 2);
        if (!one) {
            break;
        }
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) - d) - 2;
        if (d[i] == 0 && d[i + 1] == 0) {
            if (isOpen) {
                std::size_t end = i;
                while (end > open && d[end - 1] == 0) {
                    --end;
                }
                if (end > open) {
                    units.emplace_back(d + open, end - open);
                }
            }
            open = i + 3;
            isOpen = true;
            i += 3;
            continue;
        }
        ++i;
    }
    if (isOpen && open < n) {
        units.emplace_back(d + open, n - open);
    }
    return units;
}

void Demuxer::noteParameterSet(int type, std::span<const std::uint8_t> unit, bool& keepInSample) {
    keepInSample = false;
    std::optional<std::uint32_t> id = ParameterSets::id(videoCodec, unit);
    if (!id) {
        return; // too damaged to tell which set it replaces
    }
    auto& byId = params[type];
    if (!videoTrack) {
        byId[*id].assign(unit.begin(), unit.end());
        return;
    }
    if (!paramsInBand) {
        auto it = byId.find(*id);
        if (it != byId.end() &&
            std::equal(it->second.begin(), it->second.end(), unit.begin(), unit.end())) {
            return;
        }
        // A new id or changed contents: the sample entry no longer describes the stream.
        paramsInBand = true;
    }
    keepInSample = true;
}

void Demuxer::videoAU(std::span<const std::uint8_t> payload, std::int64_t pts, std::int64_t dts) {
    std::int64_t d = unwrap(0, dts);
    std::int64_t offset = ((pts - dts) % kWrap + kWrap) % kWrap;
    if (offset > kLongestOffset) {
        offset = 0;
    }
    VideoSample sample{d, d + offset, takeBuffer(), false, run};
    sample.data.reserve(payload.size() + 64);
    std::vector<std::uint8_t> inBand = std::move(carriedParams);
    carriedParams.clear();
    bool hasPicture = false;
    for (std::span<const std::uint8_t> unit : nals(payload)) {
        int type = videoCodec == Codec::h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
        bool isParams =
            videoCodec == Codec::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
        if (isParams) {
            bool keep = false;
            noteParameterSet(type, unit, keep);
            if (keep) {
                appendUnit(inBand, unit);
            }
            continue;
        }
        bool delimiter = videoCodec == Codec::h264 ? type == 9 : type == 35;
        if (delimiter) {
            continue;
        }
        if (videoCodec == Codec::h264 ? type == 5 : (type >= 16 && type <= 21)) {
            sample.key = true;
        }
        hasPicture = true;
        appendUnit(sample.data, unit);
    }
    if (!hasPicture) {
        carriedParams = std::move(inBand);
        recycle(std::move(sample.data));
        return;
    }
    if (!inBand.empty()) {
        // Parameter sets go first so that the picture after them decodes with them.
        sample.data.insert(sample.data.begin(), inBand.begin(), inBand.end());
    }
    if (!videoTrack) {
        std::optional<VideoFormat> format;
        if (sample.key) {
            format = makeVideoFormat();
        }
        if (!format) {
            recycle(std::move(sample.data));
            return;
        }
        videoTrack = VideoTrack{std::move(*format), d};
    }
    vq.push_back(std::move(sample));
}

std::optional<VideoFormat> Demuxer::makeVideoFormat() const {
    if (videoCodec == Codec::h264) {
        return ParameterSets::avc(unitsOf(params, 7), unitsOf(params, 8));
    }
    return ParameterSets::hevc(unitsOf(params, 32), unitsOf(params, 33), unitsOf(params, 34));
}

void Demuxer::audioPES(std::span<const std::uint8_t> b, std::int64_t pts) {
    std::int64_t t = unwrap(1, pts);
    AudioPacket packet{t, {}, run};
    std::size_t i = 0;
    while (i + 7 <= b.size()) {
        if (b[i] != 0xFF || (b[i + 1] & 0xF6) != 0xF0) {
            break;
        }
        std::size_t length =
            (std::size_t{b[i + 3]} & 3) << 11 | std::size_t{b[i + 4]} << 3 | b[i + 5] >> 5;
        std::size_t header = (b[i + 1] & 1) ? 7 : 9;
        if (length <= header || i + length > b.size()) {
            break;
        }
        if (!audioTrack) {
            std::optional<AudioFormat> format = makeAudioFormat(b.subspan(i, 7));
            if (!format) {
                return;
            }
            int rate = format->sampleRate;
            audioTrack = AudioTrack{std::move(*format), rate, t};
        }
        packet.frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i + header),
                                   b.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
    }
    if (!packet.frames.empty()) {
        aq.push_back(std::move(packet));
    }
}

std::optional<AudioFormat> Demuxer::makeAudioFormat(std::span<const std::uint8_t> header) {
    if (header.size() < 7) {
        return std::nullopt;
    }
    int index = (header[2] >> 2) & 0x0F;
    int channels = (header[2] & 1) << 2 | header[3] >> 6;
    if (index > 12 || channels == 0) {
        return std::nullopt;
    }
    int objectType = (header[2] >> 6) + 1;
    AudioFormat format;
    format.objectType = objectType;
    format.sampleRate = kRates[index];
    format.channels = channels == 7 ? 8 : channels;
    format.config = {static_cast<std::uint8_t>(objectType << 3 | index >> 1),
                     static_cast<std::uint8_t>((index & 1) << 7 | channels << 3)};
    return format;
}

} // namespace oblet::TsRemuxer
