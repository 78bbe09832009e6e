/*
 * Checks how text typed into the address field becomes an address, a search or nothing.
 * AddressField::url() takes the text and a function that builds the search address, so most tests
 * pass their own and need no chosen engine; one leaves it out and compares with the preferences.
 * AddressField::isIP() is tested apart, by the shape of the text alone.
 */
#include "ZezezIR/tabs/AddressField.h"
#include "tests/ZezezIR/AppTestEnvironment.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zezezir::AddressField;

std::string searchFor(std::string_view query) {
    // With no characters exempted, spaces and reserved signs are escaped too: "two words" ends as
    // "q=two%20words". GLib allocates the result, so it has to be released with g_free().
    char* escaped = g_uri_escape_string(std::string(query).c_str(), nullptr, FALSE);
    std::string url = "https://search.example/?q=" + std::string(escaped);
    g_free(escaped);
    return url;
}

struct Case {
    const char* typed;
    std::optional<std::string> expected;
};

TEST(AddressFieldTest, TurnsTypedTextIntoAnAddressOrASearch) {
    // The localhost rows show how narrow that rule is. In lower case it gets http, with or without
    // a port; "LOCALHOST" has neither a dot nor a port and is searched; "LOCALHOST:8080" has a
    // port and gets https like other hosts.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {" \t\n  ", std::nullopt},
        {"\u00a0\u2003", std::nullopt}, // Unicode blanks only
        {"example.com", "https://example.com"},
        {"  example.com \n", "https://example.com"},
        {"example.com/path/a?q=1&b=2", "https://example.com/path/a?q=1&b=2"},
        {"\u2003example.org\u00a0", "https://example.org"},
        {"Example.COM", "https://Example.COM"},
        {"hello", searchFor("hello")},
        {"two words", searchFor("two words")},
        {"  Two Words  ", searchFor("Two Words")},
        {"read example.com", searchFor("read example.com")}, // the space decides first
        {"localhost", "http://localhost"},
        {"localhost:8080/admin", "http://localhost:8080/admin"},
        {"LOCALHOST", searchFor("LOCALHOST")},
        {"LOCALHOST:8080", "https://LOCALHOST:8080"},
        {"192.168.1.10", "http://192.168.1.10"},
        {"10.0.0.1:8080/x", "http://10.0.0.1:8080/x"},
        {"999.1.1.1", "http://999.1.1.1"}, // no range check
        {"1.2.3", "https://1.2.3"},        // three pieces are no IP address
        {"intranet:8080", "https://intranet:8080"},
        {"[::1]:8080", "https://[::1]:8080"},
        {"about:blank", "about:blank"},
        {"about:config", "about:config"},
        {"data:text/html,<b>hi</b>", "data:text/html,<b>hi</b>"},
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"ftp://files.example/x", "ftp://files.example/x"},
        {"https://exa mple.com", std::nullopt}, // "://" decides before the space: no search
        {"http://%zz", std::nullopt},           // taken as typed, does not parse, no search
        {"https://[::1", std::nullopt},         // unclosed literal
        {"example.com:abc", searchFor("example.com:abc")}, // no host once parsed: searched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AddressField::url(c.typed, searchFor), c.expected);
    }
}

TEST(AddressFieldTest, SearchesNothingWhenTheSearchUrlCantBeFormed) {
    // Gives text that is no address, so a search has to end in nullopt and not pass the broken
    // text on.
    auto broken = [](std::string_view) { return std::string("not a url"); };
    EXPECT_EQ(AddressField::url("hello", broken), std::nullopt);
    EXPECT_EQ(AddressField::url("two words", broken), std::nullopt);
    // An address needs no search engine.
    EXPECT_EQ(AddressField::url("example.com", broken), "https://example.com");
}

TEST(AddressFieldTest, SearchesWithTheChosenEngine) {
    // Without a search function the engine from the preferences is used. The blanks around the
    // words go, their capitals stay.
    auto address = AddressField::url("  Kind Words  ");
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, oblet::Prefs::shared().searchURL("Kind Words"));
}

TEST(AddressFieldTest, RecognisesFourNumericPiecesAsAnIPAddress) {
    // Empty pieces don't count, so "1..2.3.4" still has four. A port or path after the fourth
    // piece doesn't spoil it, but a fifth piece does.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"1.2.3.4", true}, {"1.2.3.4:80", true}, {"1.2.3.4/path", true}, {"1.2.3.4:80/p", true},
        {"1.2.3", false},  {"1.2.3.4.5", false}, {"1.2.3.a", false},     {"1..2.3.4", true},
        {"", false},       {"١.٢.٣.٤", true}, // Arabic-Indic digits are numeric characters
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AddressField::isIP(text), expected);
    }
}

} // namespace
