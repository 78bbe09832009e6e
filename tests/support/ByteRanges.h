#pragma once

#include <cstdint>
#include <string_view>

// How TestHttpServer reads Range and If-Range (RFC 9110 §14.2 and §13.1.5). Kept apart
// from the core's own parser on purpose: the server is the reference the client is
// tested against.
namespace oblet::test::ByteRanges {

struct Selection {
    enum class Kind {
        Whole,         // no usable Range: answer 200 with the whole body
        Part,          // answer 206 with bytes first..last (inclusive)
        Unsatisfiable, // answer 416 with "Content-Range: bytes */size"
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `size` bytes. Syntax
// errors and multi-range sets give Whole: a server may ignore Range, and we do not
// send multipart/byteranges.
Selection select(std::string_view rangeHeader, std::uint64_t size);

// Whether If-Range's validator still names the body: an entity tag by strong comparison
// (a weak tag never matches), or an HTTP-date equal to Last-Modified.
bool ifRangeMatches(std::string_view ifRange, std::string_view etag, std::string_view lastModified);

} // namespace oblet::test::ByteRanges
