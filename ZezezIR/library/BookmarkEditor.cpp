/*
 * Checks what was typed as a bookmark's address and writes the change to the bookmark store.
 * edit() shows the two fields and hands each press of the first button to one shared Edit. Its
 * save() runs webAddress() first, so the store gets just addresses that passed, and the text it
 * returns becomes the error line. An empty result stands for success and for cancelling alike.
 */
#include "ZezezIR/library/BookmarkEditor.h"

#include "ObletCore/library/Bookmarks.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/downloads/Alert.h"

#include <cctype>
#include <memory>

namespace zezezir::BookmarkEditor {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// RFC 3986 section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isSchemeName(std::string_view text) {
    // The casts to unsigned char matter: a negative char, as in UTF-8 text, is undefined behaviour
    // for the <cctype> functions.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) {
        return false;
    }
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Text typed without "://" that already names a scheme ("mailto:me@example.com",
// "javascript:alert(1)"): putting "https://" in front would turn the scheme into a user
// name. "localhost:8080" and "example.com:8443/x" name a port instead.
bool namesAnotherScheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !isSchemeName(text.substr(0, colon))) {
        return false;
    }
    const std::string_view rest = text.substr(colon + 1);
    const std::string_view port = rest.substr(0, rest.find_first_of("/?#"));
    for (char c : port) {
        if (c < '0' || c > '9') {
            return true;
        }
    }
    return false;
}

// The result is a view into `text`, so it is valid no longer than that is.
std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::optional<std::string> webAddress(std::string_view typed) {
    const std::string_view text = trimmed(typed, " \t\n\r\v\f");
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        if (isSpace(c)) {
            return std::nullopt;
        }
    }
    std::string address(text);
    if (address.find("://") == std::string::npos) {
        if (namesAnotherScheme(address)) {
            return std::nullopt;
        }
        address = "https://" + address;
    }
    const auto parts = Url::parse(address);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !parts->host) {
        return std::nullopt;
    }
    const std::string& host = *parts->host;
    if (host.find('.') == std::string::npos && host != "localhost") {
        return std::nullopt;
    }
    return parts->text;
}

Edit::Edit(oblet::Bookmarks& store, oblet::Bookmark bookmark, std::function<void()> done)
    : store(store), bookmark(std::move(bookmark)), done(std::move(done)) {}

std::optional<std::string> Edit::save(std::string_view name, std::string_view typed) {
    if (saved) {
        return std::nullopt;
    }
    const auto address = webAddress(typed);
    if (!address) {
        return std::string(kNotWebAddress);
    }
    std::string title(trimmed(name, " \t"));
    if (title.empty()) {
        title = *address;
    }
    // Names the bookmark by the address it had at opening, so a second try after an error still
    // means the same one. A failed result means it could not be saved, a false one that the
    // address is taken.
    const auto updated = store.update(bookmark.url, *address, title);
    if (!updated) {
        return std::string(kNotSaved) + updated.error().message() + ".";
    }
    if (!*updated) {
        return std::string(kTaken);
    }
    // Set before `done` runs, so a save() made from inside it stops at the check above.
    saved = true;
    if (done) {
        done();
    }
    return std::nullopt;
}

void edit(const oblet::Bookmark& bookmark, Gtk::Window* parent, std::function<void()> done,
          oblet::Bookmarks& store) {
    Alert alert;
    alert.message = "Edit bookmark";
    alert.buttons = {"Save", "Cancel"};
    alert.grid = {{"Name", bookmark.title}, {"Address", bookmark.url}};
    alert.fieldWidth = 300;
    // Shared, since the callback may be copied: each copy then sees the same `saved` flag.
    auto session = std::make_shared<Edit>(store, bookmark, std::move(done));
    alert.ask(
        parent,
        [session](int button, const std::vector<std::string>& texts) -> std::optional<std::string> {
            // Button 0 is Save; the size check guards the two subscripts below.
            if (button != 0 || texts.size() != 2) {
                return std::nullopt;
            }
            return session->save(texts[0], texts[1]);
        });
}

} // namespace zezezir::BookmarkEditor
