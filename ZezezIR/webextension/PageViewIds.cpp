#include "ZezezIR/webextension/PageViewIds.h"

#include "ZezezIR/profile/PageView.h"

#include <webkit/webkit-web-process-extension.h>

namespace zezezir {

namespace {

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* id = jsc_value_new_number(context, double(webkit_web_page_get_id(page)));
    // Neither writable nor configurable: the page's own scripts can read it, not change it.
    jsc_value_object_define_property_data(global, PageView::kProperty, JSCValuePropertyFlags(0),
                                          id);
    g_object_unref(id);
    g_object_unref(global);
    g_object_unref(context);
}

} // namespace

void nameViewsInFrames() {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
    // Kept for the process's life: the world is the app's for every page.
    WebKitScriptWorld* app = webkit_script_world_new_with_name(PageView::kWorld);
    g_signal_connect(app, "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
}

} // namespace zezezir
