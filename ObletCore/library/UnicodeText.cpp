/*
 * Lowercases, counts and trims UTF-8 text with ICU. Lowercasing and counting first test for pure
 * ASCII and then work on bytes alone; other text goes through ICU with the root locale, and each
 * has a fallback for when ICU reports an error. Both trims share one template that walks code
 * points inward from the two ends, and differ only in the predicate they pass. They return views
 * into the caller's text, which must outlive the result.
 */
#include "ObletCore/library/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace oblet::UnicodeText {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Code point starting at `at`, and its length in bytes; invalid bytes read as one
// non-matching unit.
UChar32 codePointAt(std::string_view text, std::size_t at, std::size_t& length) {
    int32_t i = static_cast<int32_t>(at);
    UChar32 c;
    // U8_NEXT moves `i` past the sequence it read and sets `c` negative when that is ill-formed.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    length = static_cast<std::size_t>(i) - at;
    return c;
}

// Mirror of codePointAt(): reads the code point that ends just before `end`.
UChar32 codePointBefore(std::string_view text, std::size_t end, std::size_t& length) {
    int32_t i = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
    length = end - static_cast<std::size_t>(i);
    return c;
}

template <typename Pred> std::string_view trim(std::string_view text, Pred strip) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n;
        UChar32 c = codePointAt(text, begin, n);
        // An ill-formed sequence stops the trim, so it stays in the text and the predicate never
        // sees a negative value.
        if (c < 0 || !strip(c)) {
            break;
        }
        begin += n;
    }
    std::size_t end = text.size();
    // Stopping at `begin` makes text that is stripped entirely come out empty.
    while (end > begin) {
        std::size_t n;
        UChar32 c = codePointBefore(text, end, n);
        if (c < 0 || !strip(c)) {
            break;
        }
        end -= n;
    }
    return text.substr(begin, end - begin);
}

} // namespace

std::string lower(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    std::string out;
    // Lowercasing can lengthen the text: İ takes two bytes, i̇ three.
    out.reserve(utf8.size() + 8);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale ("") keeps the mapping the same for every user.
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) {
        // The sink may have received part of the output before the failure.
        out.clear();
        auto text = icu::UnicodeString::fromUTF8(
            icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
        text.toLower(icu::Locale::getRoot());
        text.toUTF8String(out);
    }
    return out;
}

std::size_t graphemeCount(std::string_view utf8) {
    if (isAscii(utf8)) {
        // Only CR LF joins two ASCII characters into one cluster.
        std::size_t count = utf8.size();
        for (std::size_t i = 1; i < utf8.size(); ++i) {
            // Each CR LF pair counts once: "a\r\nb" has four bytes and three clusters.
            if (utf8[i - 1] == '\r' && utf8[i] == '\n') {
                --count;
            }
        }
        return count;
    }
    auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without a break iterator, code points are counted, which can exceed the number of
        // clusters.
        return static_cast<std::size_t>(text.countChar32());
    }
    it->setText(text);
    std::size_t count = 0;
    it->first();
    // first() stands at the start boundary, so each further boundary closes one cluster.
    while (it->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

std::string_view trimSpacesAndTabs(std::string_view utf8) {
    // Tab is a control character, not a space separator, so it needs its own test.
    return trim(utf8, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string_view trimWhitespace(std::string_view utf8) {
    return trim(utf8, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

} // namespace oblet::UnicodeText
