/*
 * Draws a count inside a rounded outline, building one image per distinct text and handing the
 * same object out afterwards.
 */
#include "ZezezIR/tabs/TabCountIcon.h"

#include "ZezezIR/tabs/DrawnIcon.h"

#include <gdk/gdk.h>

#include <map>

namespace zezezir::TabCountIcon {

namespace {

constexpr int kMaxShown = 99;
constexpr double kInset = 1.5;
constexpr double kCorner = 4;
constexpr double kLine = 1.6;

} // namespace

std::string text(int count) {
    return count <= kMaxShown ? std::to_string(count) : ":)";
}

double fontSize(const std::string& text) {
    return g_utf8_strlen(text.c_str(), -1) == 1 ? 10 : 8.5;
}

GRef<GdkPaintable> image(int count) {
    static std::map<std::string, GRef<GdkPaintable>> cache;
    const std::string shown = text(count);
    // Keyed by the text rather than the count, so 100 and 250 share one image.
    auto& icon = cache[shown];
    if (!icon) {
        icon = DrawnIcon::make(kSide, [shown](cairo_t* cr, const GdkRGBA& colour) {
            // The outline is 18 - 2 x 1.5 = 15 wide; half of the 1.6 line, 0.8, falls outside it
            // and still fits the inset.
            DrawnIcon::roundedSquare(cr, kInset, kInset, kSide - 2 * kInset, kCorner);
            gdk_cairo_set_source_rgba(cr, &colour);
            cairo_set_line_width(cr, kLine);
            cairo_stroke(cr);
            DrawnIcon::centredText(cr, kSide, shown.c_str(), fontSize(shown));
        });
    }
    return icon;
}

} // namespace zezezir::TabCountIcon
