// Where the tab rows, the strip or sidebar and the toolbar lie in the front window, in the
// coordinates of the window's content (its child), y growing downwards.
#include "ZezezIR/selftest/SelfTestSteps.h"
#include "ZezezIR/tabs/Tab.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <optional>

namespace zezezir::SelfTest {
namespace {

// Gives nullopt when either widget is null or when GTK can't express the bounds in the target's
// coordinates, as happens when the two share no common ancestor. Callers choose what that means:
// most fall back to an empty rectangle at the origin, which then fails their size or position
// tests.
std::optional<graphene_rect_t> boundsIn(GtkWidget* widget, GtkWidget* target) {
    graphene_rect_t rect;
    if (!widget || !target || !gtk_widget_compute_bounds(widget, target, &rect)) {
        return std::nullopt;
    }
    return rect;
}

// The part of the widget that its ancestors up to `target` leave on screen.
graphene_rect_t visibleIn(GtkWidget* widget, GtkWidget* target) {
    graphene_rect_t visible = boundsIn(widget, target).value_or(graphene_rect_t{});
    // Each ancestor cuts the rectangle down to its own bounds. A row at y 40, 30 high, inside a
    // parent that ends at y 60 keeps a visible height of 20.
    for (GtkWidget* up = gtk_widget_get_parent(widget); up; up = gtk_widget_get_parent(up)) {
        const auto clip = boundsIn(up, target);
        // An intersection that comes out empty ends the walk with a zero rectangle, since no
        // ancestor further up could bring any of the row back.
        if (!clip || !graphene_rect_intersection(&visible, &*clip, &visible)) {
            return graphene_rect_t{};
        }
        // The target clips too, before the loop stops; whatever lies above it is outside the
        // coordinates in use.
        if (up == target) {
            break;
        }
    }
    return visible;
}

std::string text(const graphene_rect_t& r) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "{%g, %g, %g x %g}", r.origin.x, r.origin.y, r.size.width,
                  r.size.height);
    return buffer;
}

// Within a quarter point, so layout rounding never decides.
bool contains(const graphene_rect_t& outer, const graphene_rect_t& inner) {
    // With an outer edge at 100, an inner edge at 100.2 still counts as inside and one at 100.5
    // doesn't.
    constexpr float kSlack = 0.25f;
    return inner.origin.x >= outer.origin.x - kSlack && inner.origin.y >= outer.origin.y - kSlack &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + kSlack &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + kSlack;
}

bool onScreen(GtkWidget* widget, BrowserWindow& window) {
    return gtk_widget_get_mapped(widget) &&
           GTK_WIDGET(gtk_widget_get_root(widget)) == GTK_WIDGET(window.gobj());
}

GtkWidget* contentOf(BrowserWindow& window) {
    Gtk::Widget* child = window.get_child();
    return child ? child->gobj() : nullptr;
}

// The origin is 0, 0 because the result is compared with bounds already expressed in this same
// widget's coordinates.
graphene_rect_t ownBounds(GtkWidget* widget) {
    graphene_rect_t r;
    graphene_rect_init(&r, 0, 0, float(gtk_widget_get_width(widget)),
                       float(gtk_widget_get_height(widget)));
    return r;
}

} // namespace

bool tabsVisible() {
    BrowserWindow* window = front();
    GtkWidget* content = window ? contentOf(*window) : nullptr;
    if (!content) {
        return false;
    }
    const graphene_rect_t strip =
        boundsIn(GTK_WIDGET(window->tabsView().gobj()), content).value_or(graphene_rect_t{});
    std::vector<GtkWidget*> kept;
    for (const TabRef& tab : window->visibleTabs()) {
        // Tabs without a row are passed over and don't use up one of the four places.
        if (TabRow* row = window->tabsView().rowOf(*tab); row && kept.size() < 4) {
            kept.push_back(GTK_WIDGET(row->gobj()));
        }
    }
    // With no rows at all the answer is false, so an empty strip can't pass.
    bool whole = !kept.empty();
    nlohmann::json rows = nlohmann::json::array();
    for (GtkWidget* row : kept) {
        const graphene_rect_t rect = boundsIn(row, content).value_or(graphene_rect_t{});
        const graphene_rect_t visible = visibleIn(row, content);
        // One point of height may be clipped: a 30-point row passes with 29 visible and fails with
        // 28. Only height is compared here; the width is covered by the strip having to contain
        // the row.
        whole = whole && onScreen(row, *window) && visible.size.height >= rect.size.height - 1 &&
                contains(strip, rect);
        rows.push_back(text(rect) + " visible " + text(visible));
    }
    // The measurements are noted only on failure, when they help to explain it.
    if (!whole) {
        note({{"tab rows", rows}, {"strip", text(strip)}});
    }
    return whole;
}

bool sidebarShowsTabs(const TabRef& first) {
    BrowserWindow* window = front();
    TabRow* found = window && first ? window->tabsView().rowOf(*first) : nullptr;
    GtkWidget* row = found ? GTK_WIDGET(found->gobj()) : nullptr;
    GtkWidget* content = window ? contentOf(*window) : nullptr;
    if (!row || !content || !onScreen(row, *window)) {
        return false;
    }
    const auto rect = boundsIn(row, content);
    const graphene_rect_t root = ownBounds(content);
    if (!rect) {
        return false;
    }
    constexpr float kTopBand = 150;
    const bool nearTop = rect->origin.y < kTopBand;
    if (!nearTop) {
        note({{"sidebar row", text(*rect)}, {"root", text(root)}});
        return false;
    }
    const auto more = boundsIn(GTK_WIDGET(window->moreButton().gobj()), content);
    // The row must sit at the left and be wide enough for a sidebar, and the More button must
    // still fit inside the content. tabsVisible comes after the cheaper tests, so it adds its own
    // note only when those have passed.
    return window->tabsView().vertical() && rect->origin.x < 250 && rect->size.width > 150 &&
           contains(root, *rect) && tabsVisible() && window->get_width() >= 900 && more &&
           contains(root, *more);
}

} // namespace zezezir::SelfTest
