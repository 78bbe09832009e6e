#include "ZezezIR/webextension/PageViewIds.h"

#include "ZezezIR/profile/PageView.h"

#include <webkit/webkit-web-process-extension.h>

namespace zezezir {

namespace {

WebKitWebProcessExtension* processExtension = nullptr;

// Sends a page's message to the view of the page that defined the function, looked up anew:
// a frame can outlive its page's object.
void post(const char* text, gpointer page) {
    WebKitWebPage* found =
        webkit_web_process_extension_get_page(processExtension, guint64(GPOINTER_TO_SIZE(page)));
    if (!found || !text) {
        return;
    }
    // Fire and forget: the view answers nothing.
    webkit_web_page_send_message_to_view(
        found, webkit_user_message_new(PageView::kMessageName, g_variant_new_string(text)), nullptr,
        nullptr, nullptr);
}

void definePost(JSCContext* context, JSCValue* global, WebKitWebPage* page) {
    JSCValue* function =
        jsc_value_new_function(context, PageView::kPost, G_CALLBACK(post),
                               GSIZE_TO_POINTER(gsize(webkit_web_page_get_id(page))), nullptr,
                               G_TYPE_NONE, 1, G_TYPE_STRING);
    jsc_value_object_define_property_data(global, PageView::kPost, JSCValuePropertyFlags(0),
                                          function);
    g_object_unref(function);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* id = jsc_value_new_number(context, double(webkit_web_page_get_id(page)));
    // Neither writable nor configurable: the page's own scripts can read it, not change it.
    jsc_value_object_define_property_data(global, PageView::kProperty, JSCValuePropertyFlags(0),
                                          id);
    if (world == webkit_script_world_get_default()) {
        definePost(context, global, page);
    }
    g_object_unref(id);
    g_object_unref(global);
    g_object_unref(context);
}

} // namespace

void nameViewsInFrames(WebKitWebProcessExtension* extension) {
    processExtension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
    // Kept for the process's life: the world is the app's for every page.
    WebKitScriptWorld* app = webkit_script_world_new_with_name(PageView::kWorld);
    g_signal_connect(app, "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
}

} // namespace zezezir
