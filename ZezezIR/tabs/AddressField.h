#pragma once

#include <gtkmm/entry.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zezezir {

class AddressPopup;
class BrowserWindow;

// The toolbar's address field, and the rule that turns typed text into an address or a
// web search.
class AddressField final : public Gtk::Entry {
public:
    // The web-search URL text for a query; empty or unparsable means no search is possible.
    using SearchUrl = std::function<std::string(std::string_view query)>;

    AddressField();
    ~AddressField() override;

    // The address to open for typed text, searching with the preferences' engine; none for
    // blank text, for text taken as typed that does not parse, and when the search URL can't
    // be formed.
    static std::optional<std::string> url(std::string_view text);
    static std::optional<std::string> url(std::string_view text, const SearchUrl& search);

    // Four dot-separated numeric pieces before any "/" and ":", with no range check.
    static bool isIP(std::string_view text);

    // Whether the user is typing in it (it is the window's focus widget).
    bool editing() const;

    // The suggestion list under the field.
    AddressPopup& suggestions() { return *popup; }

    BrowserWindow* browser = nullptr; // not owned: the window owns the field

private:
    std::unique_ptr<AddressPopup> popup;
};

} // namespace zezezir
