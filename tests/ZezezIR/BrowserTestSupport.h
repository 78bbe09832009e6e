#pragma once

// Waits the browser-window tests share.

#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "tests/support/gui/GuiTest.h"

#include <gdkmm/clipboard.h>
#include <gtest/gtest.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace oblet::test {

// Waits until the tab shows a page with that title and has stopped loading.
inline bool waitForTitle(const std::shared_ptr<zezezir::Tab>& tab, const std::string& title,
                         std::chrono::milliseconds deadline = kHangGuard) {
    return runUntil(
        [&] {
            auto web = tab->webIfLoaded();
            return web && tab->title() == title && !webkit_web_view_is_loading(web->view());
        },
        deadline);
}

// The content-rule gate opens once per process; most tests want it open from the start.
inline void openContentRuleGate() {
    if (!zezezir::AdBlock::shared().ready()) {
        zezezir::AdBlock::shared().compile();
        ASSERT_TRUE(runUntil([] { return zezezir::AdBlock::shared().ready(); }));
    }
}

// The text on the widget's clipboard, read through GDK; "<nothing>" when no answer came.
inline std::string clipboardText(Gtk::Widget& widget) {
    // Shared with the answer, which may come after this gave up.
    auto text = std::make_shared<std::optional<std::string>>();
    auto clipboard = widget.get_clipboard();
    clipboard->read_text_async([text, clipboard](const Glib::RefPtr<Gio::AsyncResult>& result) {
        try {
            *text = clipboard->read_text_finish(result).raw();
        } catch (const Glib::Error&) {
            *text = "";
        }
    });
    runUntil([&] { return text->has_value(); });
    return text->value_or("<nothing>");
}

// The open message dialog (an alert or a modal sheet over a window); nullptr when none is
// shown.
inline GtkMessageDialog* openMessageDialog() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(window)) {
            return GTK_MESSAGE_DIALOG(window);
        }
    }
    return nullptr;
}

} // namespace oblet::test
