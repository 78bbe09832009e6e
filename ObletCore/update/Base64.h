#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard Base64, RFC 4648 section 4 (the "+/" alphabet, "=" padding).
namespace oblet::Base64 {

// Padded text of `bytes`.
std::string encode(std::span<const std::uint8_t> bytes);

// The bytes of `text`; none unless it is canonical: length a multiple of four,
// only alphabet characters (no white space or line breaks), padding only at the
// end, and the unused bits of the last character zero (section 3.5), so one byte
// string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace oblet::Base64
