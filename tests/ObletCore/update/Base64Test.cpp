#include "ObletCore/update/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oblet {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    // RFC 4648 section 10.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(std::string(plain));
        EXPECT_EQ(Base64::encode(bytes(plain)), encoded);
        const auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes(plain));
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<std::uint8_t>(255 - i));
    }
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> part(all.begin(), all.begin() + length);
        const auto decoded = Base64::decode(Base64::encode(part));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, part);
    }
    EXPECT_EQ(Base64::encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, RefusesAnyTextThatIsNotCanonical) {
    const std::string_view cases[] = {
        "Zg",           // padding missing
        "Zg=",          // length not a multiple of four
        "Zh==",         // unused bits set: a lenient decoder reads "f"
        "Zm9=",         // unused bits set: a lenient decoder reads "fo"
        "Zg===",        // too much padding
        "====",         // padding only
        "Z===",         // three padding characters
        "Zg==Zg==",     // padding in the middle
        "Zm=v",         // padding before data
        "Zm9v\n",       // line break
        "Zm9v Zm9v",    // white space inside
        " Zm9v",        // leading white space
        "Zm9v\r\nYmFy", // line break inside
        "Zm9-",         // URL-safe alphabet
        "Zm9_",         // URL-safe alphabet
        "Zm9*",         // not an alphabet character
        std::string_view("Zm\0v", 4),
    };
    for (const auto text : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(Base64::decode(text).has_value());
    }
}

} // namespace
} // namespace oblet
