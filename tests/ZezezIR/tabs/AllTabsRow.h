#pragma once

#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/tabs/TabListController.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtest/gtest.h>
#include <gtkmm/listbox.h>
#include <gtkmm/popover.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace oblet::test {

// Opens the window's all-tabs list and right-clicks the row of `tab` for real. Gives the
// list's popover, under which the row's menu opens; nullptr, with a failure, when the
// tab isn't listed.
inline GtkWidget* rightClickAllTabsRow(Gtk::Widget& window,
                                       const std::shared_ptr<zezezir::Tab>& tab) {
    window.activate_action("win.showTabList");
    auto& list = zezezir::TabListController::shared();
    EXPECT_TRUE(runUntil([&] { return list.shown(); }));
    EXPECT_TRUE(waitForFrames(GTK_WIDGET(list.list()->gobj())));
    const auto listed = list.listed();
    const auto at = std::find(listed.begin(), listed.end(), tab);
    EXPECT_NE(at, listed.end());
    if (at == listed.end()) {
        return nullptr;
    }
    Gtk::ListBoxRow* row = list.list()->get_row_at_index(int(at - listed.begin()));
    EXPECT_TRUE(RealInput::click(GTK_WIDGET(row->gobj()), 40, row->get_height() / 2.0, 3));
    return GTK_WIDGET(list.popover()->gobj());
}

} // namespace oblet::test
