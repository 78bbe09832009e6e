#pragma once

#include <cstdint>
#include <vector>

namespace oblet::TsRemuxer {

enum class Codec { h264, hevc };

// What the MP4 sample entry of a video track needs; `config` is the finished
// AVCDecoderConfigurationRecord or HEVCDecoderConfigurationRecord (ISO/IEC 14496-15).
struct VideoFormat {
    Codec codec = Codec::h264;
    std::vector<std::uint8_t> config;
    int width = 0;  // pixels, after cropping
    int height = 0; // pixels, after cropping
};

// An AAC track's description; `config` is the AudioSpecificConfig (ISO/IEC 14496-3).
struct AudioFormat {
    std::vector<std::uint8_t> config;
    int sampleRate = 0; // Hz
    int channels = 0;
    int objectType = 0; // 2 = AAC LC
};

} // namespace oblet::TsRemuxer
