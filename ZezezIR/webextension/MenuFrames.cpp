#include "ZezezIR/webextension/MenuFrames.h"

#include <webkit/webkit-web-process-extension.h>

#include <initializer_list>

namespace zezezir {

namespace {

// A string property of a JavaScript object; nullptr when it has none.
JSCValue* property(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) {
        return nullptr;
    }
    JSCValue* value = jsc_value_object_get_property(object, name);
    if (value && (jsc_value_is_null(value) || jsc_value_is_undefined(value))) {
        g_object_unref(value);
        return nullptr;
    }
    return value;
}

gboolean contextMenu(WebKitWebPage*, WebKitContextMenu* menu, WebKitWebHitTestResult* hit,
                     gpointer world) {
    // Read in a world of our own: the page's scripts can't change what its nodes say there.
    JSCValue* node = webkit_web_hit_test_result_get_js_node(hit, WEBKIT_SCRIPT_WORLD(world));
    // The node's document; a document is its own.
    JSCValue* document = property(node, "ownerDocument");
    JSCValue* address = property(document ? document : node, "URL");
    if (address && jsc_value_is_string(address)) {
        char* text = jsc_value_to_string(address);
        webkit_context_menu_set_user_data(menu, g_variant_new_string(text));
        g_free(text);
    }
    for (JSCValue* value : {address, document, node}) {
        if (value) {
            g_object_unref(value);
        }
    }
    return FALSE; // WebKit's menu as it is
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer world) {
    g_signal_connect(page, "context-menu", G_CALLBACK(contextMenu), world);
}

} // namespace

void tellMenuFrames(WebKitWebProcessExtension* extension) {
    // Kept for the process's life, like the extension.
    WebKitScriptWorld* world = webkit_script_world_new();
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), world);
}

} // namespace zezezir
