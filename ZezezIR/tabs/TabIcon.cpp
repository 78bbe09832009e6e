/*
 * Finds the icon for a host or a tab and keeps it, so that repeated row updates get the same
 * object. A tab with a host goes through the host cache, which is filled with the favicon or,
 * failing that, a drawn letter whose colour comes from a hash of the host key. A tab without one
 * gets a theme symbol from a separate cache that the forget functions leave alone.
 */
#include "ZezezIR/tabs/TabIcon.h"

#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/DrawnIcon.h"
#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/SymbolIcon.h"

#include <gtk/gtk.h>

#include <map>

namespace zezezir::TabIcon {

namespace {

constexpr double kCorner = 4;
constexpr double kSaturation = 0.55;
constexpr double kBrightness = 0.75;
constexpr double kLetterSize = 10;

std::map<std::string, GRef<GdkPaintable>>& cache() {
    static std::map<std::string, GRef<GdkPaintable>> icons;
    return icons;
}

GRef<GdkPaintable> letterIcon(const std::string& key) {
    float r = 0, g = 0, b = 0;
    gtk_hsv_to_rgb(float(hue(key)), float(kSaturation), float(kBrightness), &r, &g, &b);
    // The colour and letter are captured by value, because the drawing runs after this function
    // has returned.
    return DrawnIcon::make(kSide, [r, g, b, text = letter(key)](cairo_t* cr, const GdkRGBA&) {
        DrawnIcon::roundedSquare(cr, 0, 0, kSide, kCorner);
        cairo_set_source_rgba(cr, r, g, b, 1);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        DrawnIcon::centredText(cr, kSide, text.c_str(), kLetterSize);
    });
}

GRef<GdkPaintable> symbol(const char* name) {
    static std::map<std::string, GRef<GdkPaintable>> symbols;
    auto& icon = symbols[name];
    if (!icon) {
        GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
        // The lookup returns a reference of our own, so it is adopted without adding another.
        icon = GRef<GdkPaintable>::adopt(GDK_PAINTABLE(
            gtk_icon_theme_lookup_icon(theme, SymbolIcon::iconName(name), nullptr, kSide, 1,
                                       GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0))));
    }
    return icon;
}

} // namespace

std::uint16_t hash(std::string_view key) {
    std::uint32_t h = 0;
    for (const char* p = key.data(); p < key.data() + key.size(); p = g_utf8_next_char(p)) {
        // The view need not end in a zero byte, so the remaining length is passed. A malformed or
        // cut-off character ends the hash at what came before it.
        const gunichar scalar = g_utf8_get_char_validated(p, key.data() + key.size() - p);
        if (scalar == gunichar(-1) || scalar == gunichar(-2)) {
            break;
        }
        // For "ab": 97, then 97 x 31 + 98 = 3105. Masking at each step keeps the product far below
        // the 32-bit limit.
        h = (h * 31 + scalar) & 0xffff;
    }
    return std::uint16_t(h);
}

double hue(std::string_view key) {
    // For "ab": 3105 mod 360 = 225, and 225 / 360 = 0.625.
    return double(hash(key) % 360) / 360.0;
}

std::string letter(std::string_view key) {
    if (key.empty()) {
        return {};
    }
    const gchar* end = g_utf8_find_next_char(key.data(), key.data() + key.size());
    // The search gives null when the first character is also the last, and then the whole key is
    // taken.
    const std::size_t length = end ? std::size_t(end - key.data()) : key.size();
    // Upper-casing can lengthen the text: "ß" becomes "SS".
    gchar* upper = g_utf8_strup(key.data(), gssize(length));
    std::string text(upper);
    g_free(upper);
    return text;
}

GRef<GdkPaintable> forHost(const std::string& host) {
    const std::string key = Favicons::hostKey(host);
    auto& icons = cache();
    if (auto it = icons.find(key); it != icons.end()) {
        return it->second;
    }
    GRef<GdkPaintable> icon;
    if (GRef<GdkTexture> favicon = Favicons::shared().image(host)) {
        // Takes a second reference, since the favicon's own ends with this branch.
        icon = GRef<GdkPaintable>::retain(GDK_PAINTABLE(favicon.get()));
    } else {
        // The letter is cached like a favicon, so it stays until forget() is called with this key,
        // even if a favicon arrives meanwhile.
        icon = letterIcon(key);
    }
    icons[key] = icon;
    return icon;
}

GRef<GdkPaintable> forTab(const Tab& tab) {
    if (auto host = tab.host()) {
        return forHost(*host);
    }
    const auto url = tab.url();
    return symbol(url && HomePage::isHome(*url) ? "plus.square" : "globe");
}

void forget(const std::string& key) {
    cache().erase(key);
}

void forgetAll() {
    cache().clear();
}

} // namespace zezezir::TabIcon
