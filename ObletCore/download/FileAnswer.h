#pragma once

#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/HttpResponse.h"

#include <cstdint>
#include <optional>
#include <string>

// How a file download reads the server's answers: what the one-byte probe tells, and
// whether the answer to a part request may be written into the part (RFC 9110
// sections 14.2 to 14.4 on ranges, 13.1.5 on If-Range, 8.8 on validators).
namespace oblet::FileAnswer {

// The media type without parameters, lower case; none when absent or empty.
std::optional<std::string> mime(const HttpResponse& response);
// Content-Length as sent; none when absent or not a plain decimal number.
std::optional<std::int64_t> contentLength(const HttpResponse& response);
// The strong ETag, else Last-Modified; a weak tag is never a validator.
std::optional<std::string> validator(const HttpResponse& response);
// The total of a Content-Range "bytes a-b/total" or "bytes */total"; none when the
// field is missing or gives "*".
std::optional<std::int64_t> rangeTotal(const HttpResponse& response);

// What the answer to "Range: bytes=0-0" says about the file.
struct Probe {
    std::int64_t total = -1; // bytes; -1 unknown
    bool resumable = false;  // served in ranges, size known
    std::optional<std::string> mime;
    std::optional<std::string> validator;
};

// `bodyComplete`: the probe's body ended normally (not cut off by us after 2 bytes),
// so a 200 with Content-Length 0 is known to be an empty file. A 416 whose
// Content-Range gives the total 0 is an empty file too, of no known type.
Probe probe(const HttpResponse& response, bool bodyComplete);

// A 416 whose Content-Range gives the total 0: the file is empty, not an error.
bool isEmptyFile(const HttpResponse& response);

// What is wrong with the answer to a part request.
enum class RangeProblem {
    changed, // the server's file is not the one the parts belong to (or can't be shown to be)
    ignored, // the whole file, of the expected size, instead of the range
    page,    // a page or text document instead of the file
    status,  // a status outside 200..299 other than 416
};

// None when the answer to the request for part `index` may be stored.
std::optional<RangeProblem> check(const HttpResponse& response, const FileJobState* state,
                                  size_t index);

// Whether a media type is a page or text rather than a file's bytes.
bool isPageType(const std::string& mime);

} // namespace oblet::FileAnswer
