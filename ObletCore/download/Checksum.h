#pragma once

#include "ObletCore/base/Result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oblet::Checksum {

// Bytes read at a time: the file is never held whole.
inline constexpr std::size_t kChunk = 1 << 20;

// Lower-case hexadecimal, two digits per byte: 32 for MD5, 64 for SHA-256.
struct Digests {
    std::string md5;
    std::string sha256;
};

struct Failure {
    enum class Kind {
        cannotOpen, // nothing was read
        readFailed, // a read failed part-way: no digest of a partial file is given
    };
    Kind kind = Kind::cannotOpen;
    std::string message; // the user's text

    bool operator==(const Failure&) const = default;
};

// Fills `buffer` with up to `capacity` bytes: the count read, 0 at the end, none when
// the read failed (errno tells why).
using Reader = std::function<std::optional<std::size_t>(char* buffer, std::size_t capacity)>;

// MD5 and SHA-256 of everything `read` yields, fed from the same chunk of at most kChunk
// bytes. A failed read fails the whole computation.
Result<Digests, Failure> digest(const Reader& read);

// The digests of a file's content; blocking, for a worker thread.
Result<Digests, Failure> ofFile(const std::filesystem::path& file);

// The hexadecimal digits of a pasted checksum, lower-cased; every other character
// (spaces, colons, dashes, a label's other letters) dropped.
std::string hexDigits(std::string_view pasted);

// True when the pasted text holds either digest whole; never for text without digits.
bool matches(std::string_view pasted, const Digests& digests);

// The user's verdict for a comparison.
std::string verdict(bool matched);

} // namespace oblet::Checksum
