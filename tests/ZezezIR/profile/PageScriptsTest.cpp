/*
 * Checks how messages posted by page scripts are routed: by the keys in the JSON body and by the
 * channel they came through. route() returns whether a rule took the message, and its effects are
 * read from the Tab's fields or from the media sink. The sink is shared by all tabs, so a test
 * that sets one has to clear it again.
 */
#include "ZezezIR/profile/PageScripts.h"

#include "ZezezIR/tabs/Tab.h"

#include <gtest/gtest.h>

namespace {

using zezezir::Tab;
using zezezir::PageScripts::Channel;
using zezezir::PageScripts::route;
using Json = nlohmann::json;

TEST(PageScriptsTest, PlayingMessagesKeepOneKeyPerFrame) {
    Tab tab(nullptr);
    EXPECT_TRUE(route(Json{{"playing", true}, {"frame", "https://a.test/"}, {"main", true}},
                      Channel::Page, tab, nullptr));
    route(Json{{"playing", true}, {"frame", "https://v.test/embed"}, {"main", false}},
          Channel::Page, tab, nullptr);
    // The main frame's key has a "main " prefix and another frame's key is its bare address, so
    // the same address could be kept once as each.
    EXPECT_EQ(tab.playingFrames,
              (std::set<std::string>{"main https://a.test/", "https://v.test/embed"}));
    // Stopping has to name the same frame and the same main flag as starting did, or the key would
    // not match and the frame would stay listed.
    route(Json{{"playing", false}, {"frame", "https://a.test/"}, {"main", true}}, Channel::Page,
          tab, nullptr);
    EXPECT_EQ(tab.playingFrames, (std::set<std::string>{"https://v.test/embed"}));
    EXPECT_FALSE(route(Json{{"playing", "yes"}}, Channel::Page, tab, nullptr))
        << "a value of the wrong type matches no rule";
}

TEST(PageScriptsTest, OnlyTheUsersWorldReportsClicks) {
    Tab tab(nullptr);
    // One body is sent through both channels, so only the channel can explain the different
    // outcomes.
    const Json click{
        {"click", "https://b.test/"}, {"visible", true}, {"main", true}, {"target", true}};
    EXPECT_FALSE(route(click, Channel::Page, tab, nullptr)) << "the page's own world";
    EXPECT_FALSE(tab.lastClick);
    EXPECT_FALSE(tab.lastFrameClick);

    EXPECT_TRUE(route(click, Channel::User, tab, nullptr));
    ASSERT_TRUE(tab.lastClick);
    EXPECT_EQ(tab.lastClick->href, "https://b.test/");
    EXPECT_TRUE(tab.lastClick->visible);
    // The address matches without its final slash, and the click counts only if it is at most 1500
    // ms old.
    EXPECT_TRUE(tab.clicked("https://b.test", std::chrono::milliseconds(1500)));

    Tab framed(nullptr);
    route(Json{{"click", "https://c.test/"}, {"main", false}, {"target", false}}, Channel::User,
          framed, nullptr);
    EXPECT_FALSE(framed.lastClick) << "a click in a frame is not the page's";
    ASSERT_TRUE(framed.lastFrameClick);
    EXPECT_EQ(framed.lastFrameClick->targetsMain, false);
    EXPECT_FALSE(framed.lastFrameClick->visible) << "missing: false";
}

TEST(PageScriptsTest, MediaMessagesGoToTheSinkAndTheRestIsDropped) {
    std::vector<Json> taken;
    // The sink holds a reference to the local list, which dies with this test.
    zezezir::PageScripts::setMediaSink(
        [&](const Json& body, Tab&, zezezir::BrowserWindow*) { taken.push_back(body); });
    Tab tab(nullptr);
    EXPECT_TRUE(
        route(Json{{"url", "https://a.test/v.mp4"}, {"dur", 3}}, Channel::Page, tab, nullptr));
    EXPECT_TRUE(route(Json{{"mse", 1}, {"page", "https://a.test/"}}, Channel::Page, tab, nullptr));
    // Neither an unknown key nor a body that is not an object may reach the sink, hence the count
    // of two below.
    EXPECT_FALSE(route(Json{{"other", 1}}, Channel::Page, tab, nullptr));
    EXPECT_FALSE(route(Json::array({1, 2}), Channel::Page, tab, nullptr));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]["url"], "https://a.test/v.mp4");
    // Dropped before the list goes out of scope; a later media message would otherwise write to a
    // dead object.
    zezezir::PageScripts::setMediaSink(nullptr);
}

} // namespace
