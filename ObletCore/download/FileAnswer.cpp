/*
 * Turns response headers into facts about a file, keeping no state of its own. The number parsers
 * give nullopt for a missing or malformed field, and the larger decisions rest on them. probe()
 * describes the file from the first answer. check() later holds the answer for a part against the
 * total, validator and offset in the job's state, and the order of its tests decides which problem
 * is reported.
 */
#include "ObletCore/download/FileAnswer.h"

#include <charconv>
#include <vector>

namespace oblet::FileAnswer {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that isn't a digit, so the end test refuses "12abc".
    // A number too big for Int64 comes back as an error, and "-5" parses but fails the sign test.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Every maximal run of digits that reads as an Int64, in order.
std::vector<std::int64_t> numbers(std::string_view text) {
    std::vector<std::int64_t> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            ++j;
        }
        if (auto n = decimal(text.substr(i, j - i))) {
            out.push_back(*n);
        }
        i = j;
    }
    return out;
}

} // namespace

std::optional<std::string> mime(const HttpResponse& response) {
    auto type = response.header("Content-Type");
    if (!type) {
        return std::nullopt;
    }
    std::string_view text = *type;
    // Without a ';' find gives npos and the whole text is kept; "Text/HTML; charset=utf-8" ends up
    // as "text/html".
    text = trim(text.substr(0, text.find(';')));
    if (text.empty()) {
        return std::nullopt;
    }
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::optional<std::int64_t> contentLength(const HttpResponse& response) {
    auto value = response.header("Content-Length");
    return value ? decimal(trim(*value)) : std::nullopt;
}

std::optional<std::string> validator(const HttpResponse& response) {
    // A weak tag begins with W/ instead of a quote, so it falls through to the date.
    if (auto etag = response.header("ETag"); etag && etag->starts_with('"')) {
        return etag;
    }
    return response.header("Last-Modified");
}

std::optional<std::int64_t> rangeTotal(const HttpResponse& response) {
    auto range = response.header("Content-Range");
    if (!range) {
        return std::nullopt;
    }
    const size_t slash = range->rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    return decimal(trim(std::string_view(*range).substr(slash + 1)));
}

bool isEmptyFile(const HttpResponse& response) {
    // A missing total is nullopt, which doesn't equal 0, so a plain 416 isn't taken for an empty
    // file.
    return response.status == 416 && rangeTotal(response) == 0;
}

Probe probe(const HttpResponse& response, bool bodyComplete) {
    Probe out;
    out.validator = validator(response);
    if (isEmptyFile(response)) {
        // Its type, if any, is that of the error document, not of the file.
        out.total = 0;
        return out;
    }
    out.mime = mime(response);
    if (response.status == 200) {
        const auto length = contentLength(response);
        if (length && *length >= 1) {
            out.total = *length;
        } else if (length == 0 && bodyComplete) {
            out.total = 0;
        }
    } else if (response.status == 206) {
        const auto total = rangeTotal(response);
        out.total = total.value_or(-1);
        // An unknown total (-1) or a total of 0 leaves nothing to cut into ranges.
        out.resumable = out.total > 0;
    }
    return out;
}

bool isPageType(const std::string& type) {
    return type.starts_with("text/html") || type == "text/plain" || type == "application/json" ||
           type == "text/xml" || type == "application/xml";
}

std::optional<RangeProblem> check(const HttpResponse& response, const FileJobState* state,
                                  size_t index) {
    // The bound guards the access to parts[index] below. 416 is tested here because the status
    // test after it would report it as a mere status problem.
    if (!state || index >= state->parts.size() || response.status == 416) {
        return RangeProblem::changed;
    }
    if (response.status < 200 || response.status > 299) {
        return RangeProblem::status;
    }
    // Without ranges there is no offset to match, so a 2xx answer passes here whatever its type or
    // length.
    if (!state->resumable) {
        return std::nullopt;
    }
    // A server that ignores If-Range would hand us a range of another file: a new
    // validator is proof enough that the bytes no longer belong with ours.
    const auto sent = validator(response);
    // Only validators of one kind are compared: a tag kept earlier and a date sent now differ as
    // text but prove nothing about the file.
    if (state->validator && sent && *sent != *state->validator &&
        sent->starts_with('"') == state->validator->starts_with('"')) {
        return RangeProblem::changed;
    }
    const FilePart& part = state->parts[index];
    if (response.status == 206) {
        auto range = response.header("Content-Range");
        if (!range) {
            return RangeProblem::changed;
        }
        const auto n = numbers(*range);
        // For a part with start 1000 and done 200 in a file of 5000, "bytes 1200-1999/5000"
        // passes. With "*" as the total only two numbers are found, and the answer is refused.
        if (n.size() < 3 || n[0] != part.start + part.done || n[2] != state->total) {
            return RangeProblem::changed;
        }
        return std::nullopt;
    }
    // Tested before the length, since a page usually has another length and would be reported as a
    // changed file.
    if (isPageType(mime(response).value_or(""))) {
        return RangeProblem::page;
    }
    const auto length = contentLength(response);
    // A length that is absent or 0 proves no change, so such an answer counts as an ignored range.
    if (length && *length >= 1 && *length != state->total) {
        return RangeProblem::changed;
    }
    return RangeProblem::ignored;
}

} // namespace oblet::FileAnswer
