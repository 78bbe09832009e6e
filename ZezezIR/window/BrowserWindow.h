#pragma once

#include <gtkmm/applicationwindow.h>

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zezezir {

// One browser window around its web view.
class BrowserWindow final : public Gtk::ApplicationWindow {
public:
    BrowserWindow();
    ~BrowserWindow() override;

    void load(const std::string& url);
    WebKitWebView* webView() const { return web; }

private:
    WebKitWebView* web; // one reference of ours, so it outlives GTK's teardown of the window
};

} // namespace zezezir
