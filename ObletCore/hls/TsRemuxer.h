#pragma once

#include "ObletCore/base/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace oblet::TsRemuxer {

// Why a remux produced no file. `description` is shown to the user unchanged.
struct Failure {
    std::string description;
    bool diskFull = false; // writing the output met a full disk or quota
};

// One input file and the offsets, ascending, at which a piece begins that the playlist
// marked as a discontinuity (RFC 8216 section 4.3.2.3): each such piece continues the
// output where the previous one stopped playing, whatever its time stamps say.
struct Input {
    std::filesystem::path file;
    std::vector<std::int64_t> breaks; // bytes
};

// Copies the H.264/HEVC video and AAC audio of the inputs (MPEG-TS files or packed
// ADTS audio, in order) into `output` without re-encoding. The first input with video
// supplies the video, the last with audio the audio. Gives true when the output holds
// video (an MP4 file), false for audio alone (an M4A file). Blocks the calling thread;
// `output` exists and is complete only on success.
Result<bool, Failure> remux(const std::vector<Input>& inputs, const std::filesystem::path& output);
// The same for inputs without marked discontinuities.
Result<bool, Failure> remux(const std::vector<std::filesystem::path>& inputs,
                            const std::filesystem::path& output);

// True when the file has more than 188 bytes and bytes 0 and 188 are both the
// MPEG-TS sync byte; any error gives false.
bool isTS(const std::filesystem::path& file);

} // namespace oblet::TsRemuxer
