#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// One row of a menu as a plain value: what it shows, what it does and whether it can. Menus
// are made of these from plain inputs, tested without a display and turned into a model by
// `GioMenu`. GTK 4.8's menus draw no icon beside a label; `symbol` is kept all the same.
struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };

    Kind kind = Kind::Item;
    std::string title;
    std::string action; // "win.goForward", "app.openPage"; empty: none (never enabled)
    std::string key;    // GTK accelerator text shown beside the title; empty without one
    std::string symbol;
    bool enabled = true;
    std::optional<bool> checked; // none: no check mark
    std::string tooltip;
    // The action's target: both make an "(is)" pair, either alone an int or a string.
    std::optional<int> index;
    std::optional<std::string> url;
    std::vector<MenuEntry> submenu;

    bool operator==(const MenuEntry&) const = default;
};

namespace MenuText {

// The key the main menu gives this action (the name after "win."/"app." decides, so a
// window's "win.newTabAction" shows the application's Ctrl+T); empty when it has none.
std::string keyFor(const std::string& action);
// A page's title in a menu: the title, else the address's host, else the address; at most
// 60 characters, never cut inside one.
std::string pageTitle(const std::string& title, const std::string& url);
// The first `count` characters of UTF-8 text.
std::string cut(const std::string& text, std::size_t count);

} // namespace MenuText

} // namespace zezezir
