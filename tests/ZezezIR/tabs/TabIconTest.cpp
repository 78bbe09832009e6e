/*
 * Checks the letter icons, the host keys of favicons and the tab-count icons by calling their
 * functions directly, without a window. Tables of inputs pin down the pure functions, from key to
 * hash, hue, letter and file name. The image caches are checked by comparing addresses, since
 * sharing one image is the point there.
 */
#include "ZezezIR/tabs/TabIcon.h"

#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/tabs/TabCountIcon.h"
#include "tests/ZezezIR/AppTestEnvironment.h"

#include <gtest/gtest.h>

namespace {

namespace TabIcon = zezezir::TabIcon;
namespace TabCountIcon = zezezir::TabCountIcon;
using zezezir::Favicons;

TEST(TabIconTest, LetterColourComesFromTheKeysHash) {
    struct Case {
        const char* key;
        unsigned hash;
        double hue;
    };
    // The hash starts at 0 and takes each scalar as hash * 31 + scalar, keeping 16 bits; the hue
    // is the hash modulo 360, over 360. So 3105 leaves 225 and 20096 leaves 296.
    const Case cases[] = {
        {"a", 97, 97.0 / 360},
        {"ab", 97 * 31 + 98, 225.0 / 360}, // 3105
        {"ñ", 0xf1, 241.0 / 360},          // the scalar U+00F1, not its two bytes
        // 122, 3904, 121146 -> 55610, 1724032 -> 20096: the low 16 bits after each step
        {"zzzz", 20096, 296.0 / 360},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(TabIcon::hash(c.key), c.hash);
        EXPECT_DOUBLE_EQ(TabIcon::hue(c.key), c.hue);
    }
}

TEST(TabIconTest, LetterIsTheFirstCharacterUpperCased) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "E"}, {"ñu.test", "Ñ"}, {"1.2.3.4", "1"}, {"", ""}};
    for (const auto& [key, letter] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(TabIcon::letter(key), letter);
    }
}

TEST(TabIconTest, HostKeysDropALeadingWwwAndNameOneFileEach) {
    struct Case {
        const char* host;
        const char* key;
        const char* file;
    };
    const Case cases[] = {
        {"www.Example.com", "Example.com", "Example.com.png"}, // only the prefix goes
        {"Example.COM", "example.com", "example.com.png"},
        {"WWW.example.com", "www.example.com", "www.example.com.png"}, // exactly "www."
        {"a/b", "a/b", "a_b.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(Favicons::hostKey(c.host), c.key);
        EXPECT_EQ(Favicons::fileName(Favicons::hostKey(c.host)), c.file);
    }
}

TEST(TabIconTest, HostsShareOneCachedIconUntilItIsForgotten) {
    auto first = TabIcon::forHost("www.letters.test");
    auto again = TabIcon::forHost("letters.test");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), again.get()) << "www. and the bare host share one icon";
    EXPECT_NE(TabIcon::forHost("other.test").get(), first.get());
    TabIcon::forget("letters.test");
    // The variable first still holds the old icon, so a newly drawn one can't land at its address
    // and pass for it.
    EXPECT_NE(TabIcon::forHost("letters.test").get(), first.get()) << "drawn anew";
}

TEST(TabIconTest, CountIconTextSizeAndSharedImages) {
    struct Case {
        int count;
        const char* text;
        double size;
    };
    const Case cases[] = {
        {0, "0", 10},    {9, "9", 10},     {10, "10", 8.5},
        {99, "99", 8.5}, {100, ":)", 8.5}, {12345, ":)", 8.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(TabCountIcon::text(c.count), c.text);
        // The size follows from the text, not the count: one character gets 10, two get 8.5, and
        // so does ":)".
        EXPECT_DOUBLE_EQ(TabCountIcon::fontSize(TabCountIcon::text(c.count)), c.size);
    }
    EXPECT_EQ(TabCountIcon::image(100).get(), TabCountIcon::image(5000).get())
        << "every count from 100 shows one image";
    EXPECT_EQ(TabCountIcon::image(7).get(), TabCountIcon::image(7).get());
    EXPECT_NE(TabCountIcon::image(7).get(), TabCountIcon::image(8).get());
}

} // namespace
