#pragma once

#include <string_view>

// What the first bytes of a fetched stream piece are. A link that expired or a CDN's
// sign-in or "not found" page answers 200 with a page, an empty body or the playlist
// itself; these tell such answers from media before they are stored as a segment.
namespace oblet::MediaSniff {

// MPEG-TS (ISO/IEC 13818-1): two to five packets in step behind their 0x47 sync bytes,
// found within the first packet's length so a few bytes of junk in front still pass.
bool isTransportStream(std::string_view bytes);

// An ISO base media file (ISO/IEC 14496-12) begins with a box of a kind that fragmented
// MP4 segments and init sections start with, whose size fits the bytes.
bool isIsoBox(std::string_view bytes);

// HLS packed audio (RFC 8216 section 3.4): an ID3 tag, or an MPEG audio (ADTS, MP3)
// or AC-3 sync word.
bool isPackedAudio(std::string_view bytes);

// Text rather than binary: the first bytes are all printable, white space or UTF-8.
// Ciphertext never is; a page or a playlist is.
bool isText(std::string_view bytes);

// Whether `bytes` can be a segment (or an init section) of a playlist: fragmented MP4
// or MPEG-TS where an init section is in force (`fragmented`), else MPEG-TS or packed
// audio. Never empty, never text.
bool fitsPlaylist(std::string_view bytes, bool fragmented);

} // namespace oblet::MediaSniff
