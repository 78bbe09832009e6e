/*
 * Tests how a tab row's look is derived from a set of facts: background, opacity, tooltips and
 * which parts are shown. TabRowLook::of gets a filled Facts value and its result is compared
 * directly, so no widget or display is involved. Each test starts from the facts() helper and
 * changes just the flags it is about.
 */
#include "ZezezIR/tabs/TabRowLook.h"

#include <gtest/gtest.h>

namespace {

using zezezir::TabRowLook;
using Background = TabRowLook::Background;
using Facts = TabRowLook::Facts;

// Flags not set here keep their defaults; passing std::nullopt as the address gives a row without
// one.
Facts facts(std::string label = "Page", std::optional<std::string> address = "https://a.test/") {
    Facts f;
    f.label = std::move(label);
    f.address = std::move(address);
    return f;
}

TEST(TabRowLookTest, BackgroundTakesTheFirstRuleThatApplies) {
    struct Case {
        bool selected, inSplit, hover, vertical;
        Background background;
    };
    // From the top, each case drops the flag that won before it: with both inSplit and hover set,
    // Split wins. Once no flag is left, the layout decides between None for a vertical list and
    // Strip for a horizontal one.
    const Case cases[] = {
        {true, true, true, true, Background::Selected},
        {false, true, true, false, Background::Split},
        {false, false, true, true, Background::Hover},
        {false, false, false, true, Background::None},
        {false, false, false, false, Background::Strip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selected << c.inSplit << c.hover << c.vertical);
        Facts f = facts();
        f.selected = c.selected;
        f.inSplit = c.inSplit;
        f.hover = c.hover;
        f.vertical = c.vertical;
        EXPECT_EQ(TabRowLook::of(f).background, c.background);
    }
}

TEST(TabRowLookTest, SleepingTabIsDimmedWithoutSpinnerAndSaysSoInItsTooltip) {
    Facts f = facts("Saved page", "https://a.test/saved");
    f.asleep = true;
    f.loading = true; // a stale flag never shows on a sleeping tab
    const auto look = TabRowLook::of(f);
    EXPECT_DOUBLE_EQ(look.opacity, 0.6);
    EXPECT_FALSE(look.showSpinner);
    EXPECT_EQ(look.tooltip, "Asleep · Saved page\nhttps://a.test/saved");

    Facts awake = facts("Loading", std::nullopt);
    awake.loading = true;
    const auto loading = TabRowLook::of(awake);
    EXPECT_DOUBLE_EQ(loading.opacity, 1.0);
    EXPECT_TRUE(loading.showSpinner);
    EXPECT_EQ(loading.tooltip, "Loading") << "no address, no second line";
}

TEST(TabRowLookTest, CompactRowShowsOnlyItsIcon) {
    // Hover and selection would each bring up the close button, and playing the speaker; compact
    // has to override them all.
    Facts f = facts();
    f.compact = true;
    f.selected = true;
    f.hover = true;
    f.playing = true;
    f.pinned = true;
    const auto look = TabRowLook::of(f);
    EXPECT_FALSE(look.showTitle);
    EXPECT_FALSE(look.showClose);
    EXPECT_FALSE(look.showSpeaker);
}

TEST(TabRowLookTest, CloseButtonShowsOnHoverOrSelectionAndNamesThePinnedPage) {
    struct Case {
        bool selected, hover, pinned, playing;
        bool close, speaker;
        const char* tip;
    };
    // Hover or selection alone is enough for the close button, and being pinned changes only its
    // tooltip, not whether it shows.
    const Case cases[] = {
        {false, false, false, false, false, false, "Close tab (Ctrl+W)"},
        {false, true, false, true, true, true, "Close tab (Ctrl+W)"},
        {true, false, true, false, true, false, "Back to the pinned page (Ctrl+W)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip);
        Facts f = facts();
        f.selected = c.selected;
        f.hover = c.hover;
        f.pinned = c.pinned;
        f.playing = c.playing;
        const auto look = TabRowLook::of(f);
        EXPECT_TRUE(look.showTitle);
        EXPECT_EQ(look.showClose, c.close);
        EXPECT_EQ(look.showSpeaker, c.speaker);
        EXPECT_EQ(look.closeTooltip, c.tip);
    }
}

} // namespace
