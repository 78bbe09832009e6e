#include "ObletCore/library/SavedWindow.h"
#include "ObletCore/library/Space.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using nlohmann::json;

TEST(Space, DataStoreIsWrittenOnlyWhenPresent) {
    Space plain{"home", "Home", "house.fill", std::nullopt};
    EXPECT_FALSE(plain.toJSON().contains("dataStore"));
    EXPECT_EQ(Space::fromJSON(plain.toJSON()), plain);

    Space own{"5F1C", "Work", "briefcase.fill", "A1B2"};
    EXPECT_EQ(Space::fromJSON(own.toJSON()), own);

    EXPECT_EQ(Space::fromJSON(
                  json::parse(R"({"id":"w","name":"W","symbol":"star.fill","dataStore":null})")),
              (Space{"w", "W", "star.fill", std::nullopt}));
    EXPECT_FALSE(Space::fromJSON(json::parse(R"({"id":"w","name":"W"})")));
    EXPECT_FALSE(
        Space::fromJSON(json::parse(R"({"id":"w","name":"W","symbol":"s","dataStore":3})")));
    EXPECT_EQ(Space::kSymbols.front(), "house.fill");
    EXPECT_EQ(Space::kSymbols.back(), "moon.fill");
}

TEST(SavedTab, StrictOnRequiredKeysAndTypes) {
    SavedTab full{"https://a.example",
                  "A",
                  "home",
                  true,
                  "https://a.example/pin",
                  LibraryDate::fromSeconds(123.456)};
    EXPECT_EQ(SavedTab::fromJSON(full.toJSON()), full);
    SavedTab bare{"https://b.example", "B", "work", false, std::nullopt, std::nullopt};
    auto bareJSON = bare.toJSON();
    EXPECT_FALSE(bareJSON.contains("pinnedURL"));
    EXPECT_FALSE(bareJSON.contains("lastActive"));
    EXPECT_EQ(SavedTab::fromJSON(bareJSON), bare);

    for (const char* key : {"url", "title", "space", "pinned"}) {
        SCOPED_TRACE(key);
        auto missing = full.toJSON();
        missing.erase(key);
        EXPECT_FALSE(SavedTab::fromJSON(missing));
    }
    struct Wrong {
        const char* key;
        json value;
    } wrongs[] = {{"pinned", 1},        {"pinned", "true"},     {"url", 5},
                  {"pinnedURL", false}, {"lastActive", "2024"}, {"title", json::array()}};
    for (const auto& w : wrongs) {
        SCOPED_TRACE(std::string(w.key) + "=" + w.value.dump());
        auto bad = full.toJSON();
        bad[w.key] = w.value;
        EXPECT_FALSE(SavedTab::fromJSON(bad));
    }
}

TEST(SavedWindow, LenientAndStrictReadingMatrix) {
    SavedTab a{"https://a.example", "A", "home", false, std::nullopt, std::nullopt};
    SavedTab b{"https://b.example", "B", "work", true, "https://b.example", std::nullopt};
    auto legacy = [](const std::string& url) {
        return SavedTab{url, "", "home", false, std::nullopt, std::nullopt};
    };
    const std::string tabs = nlohmann::json{a.toJSON(), b.toJSON()}.dump();
    struct Case {
        const char* name;
        std::string text;
        std::optional<SavedWindow> expected;
    } cases[] = {
        {"empty object", "{}", SavedWindow{{}, 0, "home"}},
        {"nulls count as missing", R"({"tabs":null,"selected":null,"space":null})",
         SavedWindow{{}, 0, "home"}},
        {"full", R"({"tabs":)" + tabs + R"(,"selected":1,"space":"work"})",
         SavedWindow{{a, b}, 1, "work"}},
        {"legacy urls go to home whatever the window's space",
         R"({"urls":["https://x.example","https://y.example"],"selected":1,"space":"other"})",
         SavedWindow{{legacy("https://x.example"), legacy("https://y.example")}, 1, "other"}},
        {"tabs win over urls", R"({"tabs":[],"urls":["https://x.example"]})",
         SavedWindow{{}, 0, "home"}},
        {"selected beyond the tabs is clamped", R"({"tabs":)" + tabs + R"(,"selected":7})",
         SavedWindow{{a, b}, 1, "home"}},
        {"negative selected is clamped", R"({"tabs":)" + tabs + R"(,"selected":-2})",
         SavedWindow{{a, b}, 0, "home"}},
        {"selected with no tabs is 0", R"({"selected":3})", SavedWindow{{}, 0, "home"}},
        {"selected as a whole float", R"({"tabs":)" + tabs + R"(,"selected":1.0})",
         SavedWindow{{a, b}, 1, "home"}},
        {"selected as text", R"({"selected":"1"})", std::nullopt},
        {"selected fractional", R"({"selected":0.5})", std::nullopt},
        {"space as number", R"({"space":4})", std::nullopt},
        {"tabs as object", R"({"tabs":{}})", std::nullopt},
        {"a bad tab fails the window", R"({"tabs":[{"url":"u","title":"t","space":"home"}]})",
         std::nullopt},
        {"urls holding a number", R"({"urls":["https://x.example",3]})", std::nullopt},
        {"urls as text", R"({"urls":"https://x.example"})", std::nullopt},
        {"not an object", R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SavedWindow::fromJSON(json::parse(c.text)), c.expected);
    }
}

TEST(SavedWindow, IsWrittenWithTabsAndNeverWithUrls) {
    SavedWindow window{{SavedTab{"https://a.example", "A", "home", false, std::nullopt,
                                 LibraryDate::fromSeconds(-5.25)}},
                       0,
                       "work"};
    auto json = window.toJSON();
    EXPECT_FALSE(json.contains("urls"));
    EXPECT_EQ(json["space"], "work");
    EXPECT_EQ(SavedWindow::fromJSON(json), window);

    SavedWindow outOfRange{{}, 4, "home"};
    EXPECT_EQ(outOfRange.toJSON()["selected"], 0);
}

} // namespace
} // namespace oblet
