#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "tests/ZezezIR/AppTestEnvironment.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace {

using zezezir::AdBlock;
using zezezir::GRef;
using zezezir::Profile;

TEST(ProfileTest, NormalPagesShareThePersistentSessionUnlessTheirSpaceHasAStore) {
    const auto& normal = Profile::normal();
    EXPECT_FALSE(normal->isPrivate());
    EXPECT_FALSE(webkit_network_session_is_ephemeral(normal->session()));
    EXPECT_EQ(normal->makeConfiguration().session.get(), normal->session());

    auto spaceStore = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    EXPECT_EQ(normal->makeConfiguration(spaceStore.get()).session.get(), spaceStore.get());

    auto privateProfile = Profile::privateProfile();
    EXPECT_TRUE(webkit_network_session_is_ephemeral(privateProfile->session()));
    EXPECT_EQ(privateProfile->makeConfiguration(spaceStore.get()).session.get(),
              privateProfile->session())
        << "private pages use the private session whatever their Space";
}

TEST(ProfileTest, EveryPageGetsAContentManagerOfItsOwn) {
    const auto one = Profile::normal()->makeConfiguration();
    const auto two = Profile::normal()->makeConfiguration();
    ASSERT_TRUE(one.contentManager);
    EXPECT_NE(one.contentManager.get(), two.contentManager.get());
    EXPECT_EQ(one.settings.get(), two.settings.get());
}

TEST(ProfileTest, ContentRulesFollowTheAdBlockPreferenceWhenThePageIsMade) {
    auto& prefs = oblet::Prefs::shared().d();
    prefs.set(oblet::Prefs::kAdBlock, false);
    const auto off = Profile::normal()->makeConfiguration();
    prefs.set(oblet::Prefs::kAdBlock, true);
    const auto on = Profile::normal()->makeConfiguration();
    prefs.remove(oblet::Prefs::kAdBlock);
    EXPECT_FALSE(AdBlock::shared().isOn(off.contentManager.get()));
    EXPECT_TRUE(AdBlock::shared().isOn(on.contentManager.get()));
}

TEST(ProfileTest, DiscardingThePrivateProfileStartsAFreshOne) {
    auto first = Profile::privateProfile();
    EXPECT_EQ(Profile::privateProfile(), first) << "private windows share one profile";
    AdBlock::shared().privateAllowed = {"example.com"};
    Profile::discardPrivate();
    EXPECT_FALSE(Profile::cachedPrivate());
    EXPECT_TRUE(AdBlock::shared().privateAllowed.empty());
    auto second = Profile::privateProfile();
    EXPECT_NE(second, first);
    EXPECT_NE(second->session(), first->session());
    EXPECT_TRUE(first->isPrivate()) << "a window still holding the old one keeps it working";
}

// The private windows' pop-up, redirect and ad-block choices go when the last private
// window lets the profile go, and only then: an older private profile that outlives its
// windows takes nothing of the private windows opened since.
TEST(ProfileTest, PrivateChoicesLastUntilTheLastPrivateWindowCloses) {
    using zezezir::SiteChoices;
    auto old = Profile::privateProfile();
    Profile::discardPrivate();
    auto current = Profile::privateProfile();
    SiteChoices::setPopups("pop.test", true, true);
    SiteChoices::setRedirects("away.test", true, true);
    AdBlock::shared().setAllowed("ads.test", true, true);
    old.reset();
    EXPECT_EQ(SiteChoices::privatePopups, std::set<std::string>{"pop.test"});
    EXPECT_EQ(SiteChoices::privateRedirects, std::set<std::string>{"away.test"});
    EXPECT_EQ(AdBlock::shared().privateAllowed, std::set<std::string>{"ads.test"});
    Profile::discardPrivate();
    EXPECT_TRUE(SiteChoices::privatePopups.empty());
    EXPECT_TRUE(SiteChoices::privateRedirects.empty());
    EXPECT_TRUE(AdBlock::shared().privateAllowed.empty());
    EXPECT_FALSE(AdBlock::shared().isAllowed("ads.test", true));
}

TEST(ProfileTest, AllowedSitesCoverTheirSubdomainsAndPrivateChoicesOnlyPrivateWindows) {
    oblet::Prefs::shared().setAllowedSites({"example.com"});
    AdBlock::shared().privateAllowed = {"private.test"};
    EXPECT_TRUE(AdBlock::shared().isAllowed("example.com", false));
    EXPECT_TRUE(AdBlock::shared().isAllowed("WWW.Example.com", false));
    EXPECT_FALSE(AdBlock::shared().isAllowed("notexample.com", false));
    EXPECT_FALSE(AdBlock::shared().isAllowed("private.test", false));
    EXPECT_TRUE(AdBlock::shared().isAllowed("a.private.test", true));
    oblet::Prefs::shared().setAllowedSites({});
    AdBlock::shared().privateAllowed.clear();
}

} // namespace
