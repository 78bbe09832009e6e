/*
 * Turns raw H.264 and HEVC parameter set units into the decoder configuration and picture size an
 * MP4 track needs, and reads the ids that tell such units apart. Units first go through `rbsp`,
 * since the bit fields can only be followed once the emulation-prevention bytes are gone. The SPS
 * parsers then walk the fields in stream order with a `BitReader`, where a single field read at
 * the wrong width shifts everything after it. The record builders take size, chroma format and bit
 * depths from the first SPS, but store the units themselves in their original escaped form.
 * Nothing is kept between calls.
 */
#include "ObletCore/hls/ParameterSets.h"

namespace oblet::ParameterSets {

namespace {

using TsRemuxer::Codec;

// Reads an RBSP bit by bit (ITU-T H.264 7.2); reading past the end sets `failed`
// and gives zeros, so parsers check once at the end.
class BitReader final {
public:
    // `startByte` steps over what precedes the first wanted field: 1 for the H.264 NAL header, 2
    // for the HEVC one.
    explicit BitReader(std::span<const std::uint8_t> bytes, std::size_t startByte = 0)
        : data(bytes), pos(startByte * 8) {}

    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 1) | bit();
        }
        return v;
    }
    // May leave `pos` beyond the end; `bit` tests the position before it touches the data, so
    // later reads still give zeros.
    void skip(std::size_t n) {
        pos += n;
        if (pos > data.size() * 8) {
            failed = true;
        }
    }
    // Exp-Golomb ue(v).
    std::uint32_t ue() {
        // Counts zeros up to the marker bit, then reads that many more bits. For 00101, two zeros
        // give a base of 3, the remaining bits 01 add 1, and the result is 4.
        int zeros = 0;
        while (bit() == 0) {
            // Past the end `bit` returns 0 forever, so `failed` has to end this loop. The cap of
            // 31 keeps the shift below and the sum within 32 bits.
            if (failed || ++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        if (zeros == 0) {
            return 0;
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }
    std::int32_t se() {
        // Unsigned codes alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2.
        std::uint32_t k = ue();
        return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    }
    bool ok() const { return !failed; }

private:
    std::uint32_t bit() {
        if (pos >= data.size() * 8) {
            failed = true;
            return 0;
        }
        // The most significant bit comes first: position 10 is byte 1, shifted right by 5.
        std::uint32_t b = (data[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return b;
    }

    std::span<const std::uint8_t> data;
    std::size_t pos; // bits
    bool failed = false;
};

// The defaults, 4:2:0 at 8 bits, stand for profiles whose SPS doesn't carry these fields.
struct AvcSps {
    int profile = 0;
    int chromaFormat = 1;
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
    int width = 0;
    int height = 0;
};

// Tells whether the SPS carries chroma format, bit depths and scaling lists. `avc` uses the same
// test to decide whether to append those values to the record.
bool isHighProfile(int profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// The values are dropped; the list is decoded only to learn where it ends. Once `next` becomes 0
// no more deltas follow: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and the other entries
// take no bits.
void skipScalingList(BitReader& r, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            next = (last + r.se() + 256) % 256;
        }
        last = next == 0 ? last : next;
        if (!r.ok()) {
            return;
        }
    }
}

// ITU-T H.264 7.3.2.1.1, as far as the picture size.
std::optional<AvcSps> parseAvcSps(const std::vector<std::uint8_t>& rb) {
    if (rb.size() < 4) {
        return std::nullopt;
    }
    AvcSps sps;
    BitReader r(rb, 1);
    sps.profile = static_cast<int>(r.bits(8));
    r.skip(16); // constraint flags, level
    r.ue();     // seq_parameter_set_id
    bool separateColourPlane = false;
    if (isHighProfile(sps.profile)) {
        sps.chromaFormat = static_cast<int>(r.ue());
        if (sps.chromaFormat == 3) {
            separateColourPlane = r.bits(1) != 0;
        }
        sps.bitDepthLuma = static_cast<int>(r.ue()) + 8;
        sps.bitDepthChroma = static_cast<int>(r.ue()) + 8;
        r.skip(1); // qpprime_y_zero_transform_bypass_flag
        if (r.bits(1)) {
            // 4:4:4 has 12 lists instead of 8. The first six are 4x4 with 16 entries, the rest 8x8
            // with 64.
            int lists = sps.chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists && r.ok(); ++i) {
                if (r.bits(1)) {
                    skipScalingList(r, i < 6 ? 16 : 64);
                }
            }
        }
    }
    r.ue(); // log2_max_frame_num_minus4
    // The type decides which fields follow: one for 0, a whole group for 1, none otherwise.
    std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        std::uint32_t cycle = r.ue();
        // `cycle` comes from the stream, so `ok` stops the loop when a damaged count outruns the
        // data.
        for (std::uint32_t i = 0; i < cycle && r.ok(); ++i) {
            r.se();
        }
    }
    r.ue();    // max_num_ref_frames
    r.skip(1); // gaps_in_frame_num_value_allowed_flag
    std::uint32_t widthMbs = r.ue() + 1;
    std::uint32_t heightUnits = r.ue() + 1;
    std::uint32_t frameMbsOnly = r.bits(1);
    if (!frameMbsOnly) {
        r.skip(1);
    }
    r.skip(1); // direct_8x8_inference_flag
    std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bits(1)) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    // The one check for all reads above. It comes before any arithmetic on the sizes, and 1024
    // macroblocks bound the width to 16384 pixels.
    if (!r.ok() || widthMbs > 1024 || heightUnits > 1024) {
        return std::nullopt;
    }
    // Separately coded colour planes are cropped like monochrome, in steps of one luma sample.
    int arrayType = separateColourPlane ? 0 : sps.chromaFormat;
    int cropX = (arrayType == 1 || arrayType == 2) ? 2 : 1;
    int cropY = (arrayType == 1 ? 2 : 1) * (2 - static_cast<int>(frameMbsOnly));
    // Without `frameMbsOnly` a height unit covers two macroblock rows, and vertical crop steps
    // double too. A 1080-line frame has 68 units, 1088 lines, less 2 * 4 cropped; in the
    // field-capable form it has 34 units of 32 lines, less 4 * 2.
    sps.width = static_cast<int>(widthMbs * 16) - cropX * static_cast<int>(cropLeft + cropRight);
    sps.height = static_cast<int>(heightUnits * 16 * (2 - frameMbsOnly)) -
                 cropY * static_cast<int>(cropTop + cropBottom);
    if (sps.width <= 0 || sps.height <= 0) {
        return std::nullopt;
    }
    return sps;
}

struct HevcSps {
    std::uint8_t profileTierLevel[12] = {}; // general_profile_space .. general_level_idc
    int maxSubLayers = 1;
    bool temporalIdNesting = false;
    int chromaFormat = 1;
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
    int width = 0;
    int height = 0;
    std::uint32_t id = 0;
};

// ITU-T H.265 7.3.2.2.1, as far as the bit depths.
std::optional<HevcSps> parseHevcSps(const std::vector<std::uint8_t>& rb) {
    // Two header bytes, one byte of ids and sub-layer count, and the 12 bytes copied below.
    if (rb.size() < 15) {
        return std::nullopt;
    }
    HevcSps sps;
    BitReader r(rb, 2);
    r.skip(4); // sps_video_parameter_set_id
    sps.maxSubLayers = static_cast<int>(r.bits(3)) + 1;
    sps.temporalIdNesting = r.bits(1) != 0;
    // The reader stands at bit 24, byte 3, so these bytes can be copied whole; the skip of 96 bits
    // then brings it level with the copy.
    std::copy(rb.begin() + 3, rb.begin() + 15, sps.profileTierLevel);
    r.skip(96);
    int subLayers = sps.maxSubLayers - 1;
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.bits(1) != 0;
        levelPresent[i] = r.bits(1) != 0;
    }
    // The flag pairs are padded to eight sub-layers: with two, 4 flag bits are followed by 12 bits
    // of padding.
    if (subLayers > 0) {
        r.skip(2 * (8 - subLayers));
    }
    // Needs its own loop, because the flags of all sub-layers come before the first sub-layer's
    // data.
    for (int i = 0; i < subLayers; ++i) {
        r.skip((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));
    }
    sps.id = r.ue();
    sps.chromaFormat = static_cast<int>(r.ue());
    if (sps.chromaFormat == 3) {
        r.skip(1);
    }
    std::uint32_t width = r.ue();
    std::uint32_t height = r.ue();
    std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bits(1)) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    sps.bitDepthLuma = static_cast<int>(r.ue()) + 8;
    sps.bitDepthChroma = static_cast<int>(r.ue()) + 8;
    if (!r.ok() || sps.chromaFormat > 3 || width > 16888 || height > 16888 ||
        sps.bitDepthLuma > 16 || sps.bitDepthChroma > 16) {
        return std::nullopt;
    }
    // Crop offsets count chroma samples: in 4:2:0, 1088 coded lines with a bottom crop of 4 give
    // 1080.
    int subW = (sps.chromaFormat == 1 || sps.chromaFormat == 2) ? 2 : 1;
    int subH = sps.chromaFormat == 1 ? 2 : 1;
    sps.width = static_cast<int>(width) - subW * static_cast<int>(cropLeft + cropRight);
    sps.height = static_cast<int>(height) - subH * static_cast<int>(cropTop + cropBottom);
    if (sps.width <= 0 || sps.height <= 0) {
        return std::nullopt;
    }
    return sps;
}

void put16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Guards the record's fixed-width counts and 16-bit lengths against truncation. Ruling out empty
// lists and units also lets the callers index `sps[0]`.
bool fitsInRecord(const std::vector<Unit>& units, std::size_t maxCount) {
    if (units.empty() || units.size() > maxCount) {
        return false;
    }
    for (const Unit& u : units) {
        if (u.empty() || u.size() > 0xFFFF) {
            return false;
        }
    }
    return true;
}

// Each unit behind its 16-bit length, as both configuration records store them.
void putUnits(std::vector<std::uint8_t>& c, const std::vector<Unit>& units) {
    for (const Unit& u : units) {
        put16(c, u.size());
        c.insert(c.end(), u.begin(), u.end());
    }
}

// Leaves `config` for the caller to fill.
template <typename Sps> TsRemuxer::VideoFormat sizedFormat(Codec codec, const Sps& parsed) {
    TsRemuxer::VideoFormat format;
    format.codec = codec;
    format.width = parsed.width;
    format.height = parsed.height;
    return format;
}

} // namespace

// Drops a 3 that follows two zeros, so 00 00 03 01 becomes 00 00 01. The zero count restarts after
// a dropped byte, as the escape breaks the run of zeros.
std::vector<std::uint8_t> rbsp(std::span<const std::uint8_t> unit) {
    std::vector<std::uint8_t> out;
    out.reserve(unit.size());
    int zeros = 0;
    for (std::uint8_t b : unit) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

std::optional<std::uint32_t> id(Codec codec, std::span<const std::uint8_t> unit) {
    if (unit.empty()) {
        return std::nullopt;
    }
    // Ids sit within the first bytes, except for an HEVC SPS with many sub-layers.
    std::vector<std::uint8_t> rb = rbsp(unit.first(std::min<std::size_t>(unit.size(), 64)));
    std::uint32_t value = 0;
    bool ok = false;
    if (codec == Codec::h264) {
        int type = unit[0] & 0x1F;
        // In an SPS (type 7) three bytes of profile, constraints and level sit between header and
        // id; in a PPS the id follows the header directly.
        BitReader r(rb, type == 7 ? 4 : 1);
        value = r.ue();
        ok = r.ok() && (type == 7 ? value < 32 : value < 256);
    } else {
        int type = (unit[0] >> 1) & 0x3F;
        // The id lies behind sub-layer data of varying length, so the whole unit is parsed. An SPS
        // whose size is rejected therefore yields no id either.
        if (type == 33) {
            std::optional<HevcSps> sps = parseHevcSps(rbsp(unit));
            return sps ? std::optional(sps->id) : std::nullopt;
        }
        BitReader r(rb, 2);
        // A VPS id is a fixed 4-bit field, while a PPS id is Exp-Golomb coded.
        value = type == 32 ? r.bits(4) : r.ue();
        ok = r.ok() && value < 64;
    }
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<TsRemuxer::VideoFormat> avc(const std::vector<Unit>& sps,
                                          const std::vector<Unit>& pps) {
    // The record has 5 bits for the SPS count and 8 for the PPS count. The first SPS needs 4 bytes
    // because bytes 1 to 3 are copied into the record.
    if (!fitsInRecord(sps, 31) || !fitsInRecord(pps, 255) || sps[0].size() < 4) {
        return std::nullopt;
    }
    std::optional<AvcSps> parsed = parseAvcSps(rbsp(sps[0]));
    if (!parsed) {
        return std::nullopt;
    }
    TsRemuxer::VideoFormat format = sizedFormat(Codec::h264, *parsed);
    std::vector<std::uint8_t>& c = format.config;
    c = {1, sps[0][1], sps[0][2], sps[0][3], 0xFF /* 4-byte lengths */};
    // The three high bits are reserved ones, so a single SPS gives 0xE1.
    c.push_back(static_cast<std::uint8_t>(0xE0 | sps.size()));
    putUnits(c, sps);
    c.push_back(static_cast<std::uint8_t>(pps.size()));
    putUnits(c, pps);
    // Reserved high bits are set around each value: 8-bit 4:2:0 gives 0xFD, 0xF8, 0xF8.
    if (isHighProfile(parsed->profile)) {
        c.push_back(static_cast<std::uint8_t>(0xFC | (parsed->chromaFormat & 3)));
        c.push_back(static_cast<std::uint8_t>(0xF8 | ((parsed->bitDepthLuma - 8) & 7)));
        c.push_back(static_cast<std::uint8_t>(0xF8 | ((parsed->bitDepthChroma - 8) & 7)));
        c.push_back(0); // no SPS extensions
    }
    return format;
}

std::optional<TsRemuxer::VideoFormat>
hevc(const std::vector<Unit>& vps, const std::vector<Unit>& sps, const std::vector<Unit>& pps) {
    if (!fitsInRecord(vps, 0xFFFF) || !fitsInRecord(sps, 0xFFFF) || !fitsInRecord(pps, 0xFFFF)) {
        return std::nullopt;
    }
    std::optional<HevcSps> parsed = parseHevcSps(rbsp(sps[0]));
    if (!parsed) {
        return std::nullopt;
    }
    TsRemuxer::VideoFormat format = sizedFormat(Codec::hevc, *parsed);
    std::vector<std::uint8_t>& c = format.config;
    c.push_back(1);
    c.insert(c.end(), parsed->profileTierLevel, parsed->profileTierLevel + 12);
    put16(c, 0xF000);  // min_spatial_segmentation_idc 0
    c.push_back(0xFC); // parallelismType unknown
    c.push_back(static_cast<std::uint8_t>(0xFC | parsed->chromaFormat));
    c.push_back(static_cast<std::uint8_t>(0xF8 | ((parsed->bitDepthLuma - 8) & 7)));
    c.push_back(static_cast<std::uint8_t>(0xF8 | ((parsed->bitDepthChroma - 8) & 7)));
    put16(c, 0); // avgFrameRate unknown
    // Packs a zero constant-frame-rate field, the sub-layer count, the nesting flag and the length
    // size minus one. One nested sub-layer gives 8 | 4 | 3 = 0x0F, where the 3 means 4-byte
    // lengths.
    c.push_back(static_cast<std::uint8_t>(((parsed->maxSubLayers & 7) << 3) |
                                          (parsed->temporalIdNesting ? 4 : 0) | 3));
    // The number of arrays; it must match the list the loop below walks.
    c.push_back(3);
    // array_completeness stays 0: later parameter sets may be carried in the samples.
    for (auto [type, units] : {std::pair{32, &vps}, std::pair{33, &sps}, std::pair{34, &pps}}) {
        c.push_back(static_cast<std::uint8_t>(type));
        put16(c, units->size());
        putUnits(c, *units);
    }
    return format;
}

} // namespace oblet::ParameterSets
