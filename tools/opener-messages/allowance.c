// Whether one compiled list can block on an opener's page and not on the page it opened by
// window.open (or the reverse), WebKitGTK 6.0 alone. View A (manager A) loads
// SITE/opener.html, which opens OTHER/opened.html by window.open; WebKit runs that page in
// manager A. Manager A holds one list: a block of /ad.png, a block with an if-domain
// condition, then an ignore-previous-rules rule whose if-top-url names ALLOWED and its
// subdomains. Each page reports whether its ad loaded; the probe prints the reports.
// Usage: allowance OPENER_URL ALLOWED_HOST STORE_DIR
#include <stdio.h>
#include <string.h>
#include <webkit/webkit.h>
static WebKitUserContentManager *a, *b;
static GMainLoop* loop;
static int reports = 0, compiled = 0;
static void heard(WebKitUserContentManager* m, JSCValue* value, gpointer data) {
    char* text = jsc_value_to_string(value);
    printf("%s\n", text);
    fflush(stdout);
    g_free(text);
    if (++reports == 2) {
        g_main_loop_quit(loop);
    }
}
static void saved(GObject* store, GAsyncResult* result, gpointer data) {
    GError* error = NULL;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (!filter) {
        printf("compile failed: %s\n", error->message);
        g_main_loop_quit(loop);
        return;
    }
    webkit_user_content_manager_add_filter(a, filter);
    compiled = 1;
    g_main_loop_quit(loop);
}
static WebKitUserContentManager* manager(void) {
    WebKitUserContentManager* m = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(m, "h", NULL);
    g_signal_connect(m, "script-message-received::h", G_CALLBACK(heard), NULL);
    return m;
}
static GtkWidget* create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    GtkWidget* v = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager", b, NULL));
    GtkWidget* w = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(w), v);
    gtk_window_present(GTK_WINDOW(w));
    return v;
}
int main(int argc, char** argv) {
    gtk_init();
    a = manager();
    b = manager();
    loop = g_main_loop_new(NULL, FALSE);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(argv[3]);
    char* list = g_strdup_printf(
        "[{\"trigger\":{\"url-filter\":\"ad\\\\.png\"},\"action\":{\"type\":\"block\"}},"
        "{\"trigger\":{\"url-filter\":\"never\\\\.png\",\"if-domain\":[\"*example.com\"]},"
        "\"action\":{\"type\":\"block\"}},"
        "{\"trigger\":{\"url-filter\":\".*\",\"if-top-url\":[\"^[^:]+://+([^:/]+\\\\.)?%s[/"
        ":?&=]\"]},"
        "\"action\":{\"type\":\"ignore-previous-rules\"}}]",
        argv[2]);
    GBytes* bytes = g_bytes_new(list, strlen(list));
    gint64 started = g_get_monotonic_time();
    webkit_user_content_filter_store_save(store, "mixed", bytes, NULL, saved, NULL);
    g_main_loop_run(loop);
    if (!compiled) {
        return 1;
    }
    printf("compiled in %lld ms\n", (long long)((g_get_monotonic_time() - started) / 1000));
    GtkWidget* window = gtk_window_new();
    GtkWidget* v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", a, NULL));
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(v)), TRUE);
    g_signal_connect(v, "create", G_CALLBACK(create), NULL);
    gtk_window_set_child(GTK_WINDOW(window), v);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), argv[1]);
    g_timeout_add_seconds(15, (GSourceFunc)g_main_loop_quit, loop);
    g_main_loop_run(loop);
    return reports == 2 ? 0 : 1;
}
