// Which user content manager gets the script messages of a page WebKit opens for
// window.open? WebKitGTK 6.0 alone. View A (manager A) opens OPENED by script; the view made
// for it on "create" is related to A and given a manager B of its own. With THIRD, a second
// related view, made and loaded by the app itself (no window.open), also gets a manager of
// its own. Each manager's script posts location.pathname; the probe prints who heard it.
#include <stdio.h>
#include <webkit/webkit.h>
static WebKitUserContentManager *opener, *made, *loaded;
static GtkWidget* window;
static void heard(WebKitUserContentManager* m, JSCValue* value, gpointer data) {
    char* text = jsc_value_to_string(value);
    printf("'%s' heard by %s\n", text,
           m == opener ? "the opener's manager"
           : m == made ? "the window.open view's manager"
                       : "the app-loaded view's manager");
    fflush(stdout);
    g_free(text);
}
static WebKitUserContentManager* manager(void) {
    WebKitUserContentManager* m = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(m, "h", NULL);
    g_signal_connect(m, "script-message-received::h", G_CALLBACK(heard), NULL);
    webkit_user_content_manager_add_script(
        m, webkit_user_script_new("window.webkit.messageHandlers.h.postMessage(location.pathname)",
                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL));
    return m;
}
static GtkWidget* create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    made = manager();
    GtkWidget* b = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view,
                                           "user-content-manager", made, NULL));
    printf("the window.open view's own manager is %s\n",
           webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(b)) == made ? "B" : "A");
    fflush(stdout);
    gtk_window_set_child(GTK_WINDOW(window), b);
    return b;
}
int main(int argc, char** argv) {
    gtk_init();
    window = gtk_window_new();
    opener = manager();
    GtkWidget* a =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", opener, NULL));
    g_object_ref(a);
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(a)), TRUE);
    g_signal_connect(a, "create", G_CALLBACK(create), NULL);
    gtk_window_set_child(GTK_WINDOW(window), a);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(a), argv[1]);
    if (argc > 2) {
        loaded = manager();
        GtkWidget* c = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", a,
                                               "user-content-manager", loaded, NULL));
        GtkWidget* second = gtk_window_new();
        gtk_window_set_child(GTK_WINDOW(second), c);
        gtk_window_present(GTK_WINDOW(second));
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(c), argv[2]);
    }
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add_seconds(6, (GSourceFunc)g_main_loop_quit, loop);
    g_main_loop_run(loop);
    return 0;
}
