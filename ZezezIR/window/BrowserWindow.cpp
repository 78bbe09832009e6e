#include "ZezezIR/window/BrowserWindow.h"

#include <webkit/webkit.h>

namespace zezezir {

BrowserWindow::BrowserWindow() : web(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()))) {
    set_title("ZezezIR");
    set_default_size(1200, 800);
    gtk_window_set_child(GTK_WINDOW(gobj()), GTK_WIDGET(web));
    g_signal_connect(
        web, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
            const char* title = webkit_web_view_get_title(view);
            static_cast<BrowserWindow*>(self)->set_title(title && *title ? title : "ZezezIR");
        }),
        this);
}

BrowserWindow::~BrowserWindow() {
    g_signal_handlers_disconnect_by_data(web, this);
}

void BrowserWindow::load(const std::string& url) {
    webkit_web_view_load_uri(web, url.c_str());
}

} // namespace zezezir
