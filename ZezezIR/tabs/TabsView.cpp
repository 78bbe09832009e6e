#include "ZezezIR/tabs/TabsView.h"

#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SymbolIcon.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/label.h>

namespace zezezir {

TabsView::TabsView(BrowserWindow& browser) : browser(browser) {
    add_css_class("tabs-view");
    scroller.set_child(rows);
    scroller.set_hexpand(true);
    rows.set_spacing(4);
    newTabButton.set_icon_name(SymbolIcon::iconName("plus"));
    newTabButton.set_has_frame(false);
    newTabButton.set_tooltip_text("New Tab");
    newTabButton.signal_clicked().connect([this] { this->browser.newTabAction(); });
    append(scroller);
    append(newTabButton);
    setVertical(false);
}

TabsView::~TabsView() {
    pendingRebuild.disconnect();
}

void TabsView::setVertical(bool vertical) {
    isVertical = vertical;
    const auto orientation = vertical ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL;
    set_orientation(orientation);
    rows.set_orientation(orientation);
    scroller.set_policy(vertical ? Gtk::PolicyType::NEVER : Gtk::PolicyType::AUTOMATIC,
                        vertical ? Gtk::PolicyType::AUTOMATIC : Gtk::PolicyType::NEVER);
    scroller.set_vexpand(vertical);
    scroller.set_hexpand(!vertical);
    set_margin(vertical ? 8 : 4);
    if (vertical) {
        // Room for the window buttons' corner, as the toolbar's inset keeps.
        set_margin_top(8);
    }
    rebuild();
}

void TabsView::setNeedsRebuild() {
    if (pendingRebuild.connected()) {
        return;
    }
    pendingRebuild = Glib::signal_idle().connect([this] {
        rebuild();
        return false;
    });
}

void TabsView::rebuild() {
    pendingRebuild.disconnect();
    for (auto& [tab, button] : rowButtons) {
        rows.remove(*button);
    }
    rowButtons.clear();
    for (const auto& tab : browser.visibleTabs()) {
        auto button = std::make_unique<Gtk::Button>();
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_ellipsize(Pango::EllipsizeMode::END);
        label->set_xalign(0);
        label->set_max_width_chars(isVertical ? 28 : 18);
        label->set_width_chars(isVertical ? -1 : 10);
        button->set_child(*label);
        button->set_has_frame(false);
        button->add_css_class("tab-row");
        std::weak_ptr<Tab> weak = tab;
        button->signal_clicked().connect([this, weak] {
            if (auto tab = weak.lock()) {
                browser.selectTab(tab);
            }
        });
        rows.append(*button);
        rowButtons[tab.get()] = std::move(button);
        update(*tab);
    }
}

void TabsView::update(const Tab& tab) {
    auto it = rowButtons.find(&tab);
    if (it == rowButtons.end()) {
        return;
    }
    Gtk::Button& button = *it->second;
    static_cast<Gtk::Label*>(button.get_child())->set_text(tab.label());
    button.set_tooltip_text(tab.label());
    if (browser.current().get() == &tab) {
        button.add_css_class("current-tab");
    } else {
        button.remove_css_class("current-tab");
    }
}

void TabsView::reveal(const Tab& tab) {
    Gtk::Button* row = rowOf(tab);
    if (!row) {
        return;
    }
    double x = 0, y = 0;
    if (!row->translate_coordinates(rows, 0, 0, x, y)) {
        return;
    }
    auto adjustment = isVertical ? scroller.get_vadjustment() : scroller.get_hadjustment();
    const double start = isVertical ? y : x;
    const double length = isVertical ? row->get_height() : row->get_width();
    if (start < adjustment->get_value()) {
        adjustment->set_value(start);
    } else if (start + length > adjustment->get_value() + adjustment->get_page_size()) {
        adjustment->set_value(start + length - adjustment->get_page_size());
    }
}

Gtk::Button* TabsView::rowOf(const Tab& tab) {
    auto it = rowButtons.find(&tab);
    return it == rowButtons.end() ? nullptr : it->second.get();
}

} // namespace zezezir
