#pragma once

#include "ObletCore/hls/MediaFormat.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// H.264 and HEVC parameter sets (ITU-T H.264 7.3.2, ITU-T H.265 7.3.2) and the MP4
// decoder configuration records built from them (ISO/IEC 14496-15 5.3.3, 8.3.3).
// Every unit is given with its NAL header and without a start code.
namespace oblet::ParameterSets {

using Unit = std::vector<std::uint8_t>;

// The unit's payload with emulation-prevention bytes removed, header included.
std::vector<std::uint8_t> rbsp(std::span<const std::uint8_t> unit);

// The id a VPS, SPS or PPS declares; none when the unit is too short or damaged.
std::optional<std::uint32_t> id(TsRemuxer::Codec codec, std::span<const std::uint8_t> unit);

// An avcC sample description from the SPSs and PPSs (the first SPS gives the size and
// profile); none when either list is empty or the first SPS can't be read.
std::optional<TsRemuxer::VideoFormat> avc(const std::vector<Unit>& sps,
                                          const std::vector<Unit>& pps);

// An hvcC sample description from the VPSs, SPSs and PPSs; none when a list is empty
// or the first SPS can't be read.
std::optional<TsRemuxer::VideoFormat>
hevc(const std::vector<Unit>& vps, const std::vector<Unit>& sps, const std::vector<Unit>& pps);

} // namespace oblet::ParameterSets
