/*
 * Runs the Boost form's rules on plain values, with no window: which Boost a shown site selects,
 * how typed fields become a draft, which sites may be saved and how rows are labelled. The
 * selection and label tests read one constant list, so a change to its order or its fields shifts
 * what both expect.
 */
#include "ZezezIR/boosts/BoostForm.h"

#include <gtest/gtest.h>

namespace {

using oblet::Boost;
namespace Form = zezezir::BoostForm;

// The order counts, as the first entry is the fallback when no site is given. The second has no
// name, so its row must show the site, and the third lies below the second's site to test which of
// the two wins.
const std::vector<Boost> kList = {
    Boost::make("on", "News", "news.example", "", "", true),
    Boost::make("off", "", "shop.example", "", "", false),
    Boost::make("sub", "Deep", "a.shop.example", "", "", true),
};

TEST(BoostForm, ShowingASiteChoosesTheBoostThatCoversItElseANewOne) {
    struct Case {
        std::string site;
        std::string id; // empty: a new Boost
        std::string newSite;
    } cases[] = {
        {"news.example", "on", ""},
        {"WWW.News.Example", "on", ""},
        {"x.y.news.example", "on", ""},
        {"shop.example", "off", ""},
        {"https://www.shop.example/cart", "off", ""},
        {"b.shop.example", "", "b.shop.example"},
        {"a.shop.example", "sub", ""},
        {"z.a.shop.example", "sub", ""},
        {"other.example:8080", "", "other.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        const Boost chosen = Form::choose(kList, c.site, std::nullopt);
        if (c.id.empty()) {
            EXPECT_FALSE(Form::indexOf(kList, chosen.id).has_value());
            EXPECT_EQ(chosen.site, c.newSite);
            EXPECT_TRUE(chosen.enabled);
            EXPECT_EQ(Form::shownStatus(kList, chosen), Form::kNewStatus);
        } else {
            EXPECT_EQ(chosen.id, c.id);
            EXPECT_EQ(Form::shownStatus(kList, chosen), "");
        }
    }
}

TEST(BoostForm, ShowingNoSiteKeepsTheFormElseTheFirstBoostElseABlankOne) {
    const Boost editing = Boost::make("draft", "", "x.example", "a{}", "", true);
    // The draft is not in the list and is compared as a whole, so unsaved edits such as its css
    // must survive.
    EXPECT_EQ(Form::choose(kList, std::nullopt, editing), editing);
    EXPECT_EQ(Form::choose(kList, std::nullopt, std::nullopt).id, "on");
    const Boost blank = Form::choose({}, std::nullopt, std::nullopt);
    EXPECT_EQ(blank.site, "");
    EXPECT_EQ(blank.id.size(), 36u);
}

TEST(BoostForm, TheDraftCleansTheSiteAndTrimsOnlySpacesAndTabsOfTheName) {
    const Boost editing = Boost::make("id-7", "old", "old.example", "", "", true);
    // The id comes from the edited Boost, the rest from the typed fields. Trimming the name stops
    // at the line break: the blanks behind it go, the break itself stays.
    const Boost drafted = Form::draft(editing, {" HTTPS://WWW.Example.COM:8080/path ",
                                                " \t My name\n\t ", "a { }\n", "x()", false});
    EXPECT_EQ(drafted.id, "id-7");
    EXPECT_EQ(drafted.site, "example.com");
    EXPECT_EQ(drafted.name, "My name\n") << "line breaks stay";
    EXPECT_EQ(drafted.css, "a { }\n");
    EXPECT_EQ(drafted.js, "x()");
    EXPECT_FALSE(drafted.enabled);
    EXPECT_EQ(Form::draft(editing, {"a.example", " \t ", "", "", true}).name, "");
}

TEST(BoostForm, OnlySitesWithADotOrLocalhostAreSaved) {
    struct Case {
        std::string site;
        bool accepted;
    } cases[] = {
        {"example.com", true}, {"127.0.0.1", true}, {"localhost", true},
        {"intranet", false},   {"", false},         {"localhost2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        EXPECT_EQ(Form::acceptsSite(c.site), c.accepted);
    }
    EXPECT_EQ(Form::enterSiteStatus(), "Enter the site, like example.com");
    EXPECT_EQ(Form::savedStatus("example.com"), "Saved. Open pages of example.com reloaded.");
}

TEST(BoostForm, RowsShowNameOrSiteAndMarkDisabledOnes) {
    EXPECT_EQ(Form::rowLabel(kList[0]), "News");
    EXPECT_EQ(Form::rowLabel(kList[1]), "shop.example (off)");
    auto named = kList[2];
    named.enabled = false;
    EXPECT_EQ(Form::rowLabel(named), "Deep (off)");
}

} // namespace
