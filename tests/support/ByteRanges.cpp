/*
 * Decides which bytes of a body a test server should send for a Range header, and whether an
 * If-Range validator still fits the resource. The header is read in steps: unit, single range,
 * then first and last position. A default Selection means that the header is ignored, Part carries
 * inclusive offsets, and Unsatisfiable marks a well-formed range that selects no byte.
 */
#include "tests/support/ByteRanges.h"

#include <charconv>
#include <optional>

namespace oblet::test::ByteRanges {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// 1*DIGIT, nothing else; none on overflow.
std::optional<std::uint64_t> digits(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // For an unsigned value from_chars takes no sign or space, and stopping early, as on "12x", is
    // caught by the end check below.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

Selection select(std::string_view rangeHeader, std::uint64_t size) {
    using Kind = Selection::Kind;
    std::string_view value = trim(rangeHeader);
    constexpr std::string_view kUnit = "bytes=";
    // The range unit is case-insensitive (RFC 9110 §14.1).
    if (value.size() < kUnit.size()) {
        return {};
    }
    for (std::size_t i = 0; i < kUnit.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kUnit[i]) {
            return {};
        }
    }
    value = trim(value.substr(kUnit.size()));
    // Several ranges in one header are not served as parts; the header is ignored instead.
    if (value.find(',') != std::string_view::npos) {
        return {};
    }
    std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return {};
    }
    std::string_view firstText = trim(value.substr(0, dash));
    std::string_view lastText = trim(value.substr(dash + 1));

    // A zero-length body has no bytes to select; serving it whole is allowed.
    if (size == 0) {
        return {};
    }
    if (firstText.empty()) {
        std::optional<std::uint64_t> suffix = digits(lastText);
        if (!suffix) {
            return {};
        }
        if (*suffix == 0) {
            return {Kind::Unsatisfiable};
        }
        // Of 1000 bytes, "-300" gives 700 to 999, and "-5000" is cut to the whole body, 0 to 999.
        std::uint64_t length = *suffix < size ? *suffix : size;
        return {Kind::Part, size - length, size - 1};
    }
    std::optional<std::uint64_t> first = digits(firstText);
    if (!first) {
        return {};
    }
    // Can't wrap around, since size 0 has returned above.
    std::uint64_t last = size - 1;
    if (!lastText.empty()) {
        std::optional<std::uint64_t> given = digits(lastText);
        if (!given || *given < *first) {
            return {}; // invalid range-value: ignore the header
        }
        last = *given < size - 1 ? *given : size - 1;
    }
    // Comes after the syntax checks, so "2000-1500" on 1000 bytes is ignored as invalid, while
    // "2000-" is unsatisfiable.
    if (*first >= size) {
        return {Kind::Unsatisfiable};
    }
    return {Kind::Part, *first, last};
}

bool ifRangeMatches(std::string_view ifRange, std::string_view etag,
                    std::string_view lastModified) {
    std::string_view validator = trim(ifRange);
    if (validator.empty()) {
        return false;
    }
    if (validator.front() == '"' || validator.starts_with("W/")) {
        // Strong comparison: neither tag may be weak, and the opaque parts are equal.
        return !validator.starts_with("W/") && !etag.empty() && !etag.starts_with("W/") &&
               validator == etag;
    }
    // Dates are compared as text, so the same moment written differently does not match.
    return !lastModified.empty() && validator == lastModified;
}

} // namespace oblet::test::ByteRanges
