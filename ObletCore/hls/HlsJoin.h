#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/download/JobError.h"
#include "ObletCore/download/PartFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

// Turning a stream's stored pieces into files: joining, telling the audio format,
// merging separate audio with the video, and placing the result. Blocking calls on
// the caller's thread.
namespace oblet::HlsJoin {

// Called between pieces of long work so the caller can show it is alive.
using Beat = std::function<void()>;

// What a failed file call means for the job: diskFull when the disk or the user's
// quota is full, else failed with the system's description.
JobError fileError(const std::error_code& ec);

// Writes the files `names` of `folder`, in order, into `output` (replaced). A piece
// that is missing or can't be read fails the join: a video with a hole is no video.
// Failures: diskFull when the disk is full, else "Can't write the video" when the
// output can't be made or written. Gives the offset in `output` where each name's
// bytes begin, in the order of `names`.
Result<std::vector<std::int64_t>, JobError> join(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& names,
                                                 const std::filesystem::path& output,
                                                 const Beat& beat = {});

// Whether the files `a` and `b` of `folder` hold the same bytes; read in chunks, so
// memory stays flat. Fails as join does when either can't be read.
Result<bool, JobError> sameContent(const std::filesystem::path& folder, const std::string& a,
                                   const std::string& b);

// The extension of the audio in `folder`/"000000", without the dot: "ts", "ac3",
// "mp3" or "aac". Packed audio (RFC 8216 section 3.4) starts with an ID3 tag, so the
// frame after the tag decides; "aac" when nothing matches or the file can't be read.
std::string sniffAudioExtension(const std::filesystem::path& folder);

// Copies the first video stream of `video` and the first audio stream of `audio` into
// `output` (MP4) without re-encoding; audio past the video's end is cut. Fails with
// JobError::failed("merge") when either stream is missing or the file can't be made.
Result<std::filesystem::path, JobError> merge(const std::filesystem::path& video,
                                              const std::filesystem::path& audio,
                                              const std::filesystem::path& output);

// Called with the identity of the file about to show under its final name, before it
// does, so the caller can note it first; a non-zero code ends the placement.
using BeforeNaming = std::function<std::error_code(const FileIdentity& identity)>;

// Moves `file` into `destDir` under the sanitized `name`, or the next free numbered
// name; never replaces a file. Across file systems the file is copied first into a
// file of its own beside the destination (unnamed until whole where the file system
// allows, else a hidden ".<name>.zezezir-copy" made with O_EXCL), which then takes the
// name. The new path, or the error of the failed move or copy.
Result<std::filesystem::path, JobError> place(const std::filesystem::path& file,
                                              const std::string& name,
                                              const std::filesystem::path& destDir,
                                              const BeforeNaming& beforeNaming = {});

// Bytes in the file; 0 when it can't be read.
std::int64_t fileSize(const std::filesystem::path& file);

} // namespace oblet::HlsJoin
