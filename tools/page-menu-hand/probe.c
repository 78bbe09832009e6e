// Does an item of WebKit's page menu act when a hand chooses it? WebKitGTK 6.0 alone: one
// window, one web view at PAGE; prints each menu item's action as it runs and each window
// the page asks for (none is made).
#include <stdio.h>
#include <webkit/webkit.h>
static void activated(GSimpleAction* action, GVariant* parameter, gpointer data) {
    printf("activated %s\n", g_action_get_name(G_ACTION(action)));
    fflush(stdout);
}
static gboolean menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                     gpointer data) {
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        GAction* action =
            webkit_context_menu_item_get_gaction(WEBKIT_CONTEXT_MENU_ITEM(item->data));
        if (action) {
            g_signal_connect(action, "activate", G_CALLBACK(activated), NULL);
        }
    }
    return FALSE;
}
static WebKitWebView* create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    printf("window asked for %s\n",
           webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    fflush(stdout);
    return NULL;
}
int main(int argc, char** argv) {
    gtk_init();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "context-menu", G_CALLBACK(menu), NULL);
    g_signal_connect(view, "create", G_CALLBACK(create), NULL);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
