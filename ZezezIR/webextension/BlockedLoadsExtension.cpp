// The web-process extension: WebKitGTK tells the UI process nothing about loads that a
// content filter blocked, but the web process logs each one on the page's console. This
// module, loaded into every web process of the app, turns those lines into messages to
// the page's view, where the app counts them. It also names each frame's view for the
// app's scripts (PageViewIds), tells the app which frame a page menu is for (MenuFrames) and
// keeps a subframe's own-address load after a growth from reading its record (OwnFrameLoads).
#include "ZezezIR/adblock/BlockedLoad.h"
#include "ZezezIR/webextension/MenuFrames.h"
#include "ZezezIR/webextension/OwnFrameLoads.h"
#include "ZezezIR/webextension/PageViewIds.h"

#include <webkit/webkit-web-process-extension.h>

namespace {

void consoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
    // WebKit files the content blocker's lines under "other"; a page's own console calls
    // and errors come as console-API or JavaScript lines, whatever their words.
    if (webkit_console_message_get_source(message) != WEBKIT_CONSOLE_MESSAGE_SOURCE_OTHER) {
        return;
    }
    const char* text = webkit_console_message_get_text(message);
    auto report = text ? zezezir::BlockedLoad::parse(text) : std::nullopt;
    if (!report) {
        return;
    }
    GVariant* parameters = g_variant_new("(ss)", report->page.c_str(), report->resource.c_str());
    // Fire and forget: the view answers nothing.
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(zezezir::BlockedLoad::kMessageName, parameters), nullptr,
        nullptr, nullptr);
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "console-message-sent", G_CALLBACK(consoleMessage), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
    zezezir::nameViewsInFrames(extension);
    zezezir::tellMenuFrames(extension);
    zezezir::turnOwnFrameLoads(extension);
}
