// How a page opened by another can have rules and scripts of its own, WebKitGTK 6.0 alone.
// View A (manager A) loads SITE/opener.html, which opens OTHER/opened.html three ways in
// turn: a target=_blank link (the probe answers "create" with no view and loads the address
// into a new view of manager C, as a noopener page), window.open (answered with a related
// view, manager B), and the opened page then moves. Manager A holds: a content rule list
// blocking /blocked.png, a second list whose only rule is ignore-previous-rules for pages
// whose top URL is OTHER (does it lift the first list's block?), a third list with the same
// block but an unless-top-url OTHER trigger, and a user script allowed only on SITE's host
// (patterns "*://HOST/*" and "*://*.HOST/*").
// Every page reports which image loaded, whether its allow-listed script ran, and whether
// it has an opener; the probe prints each report with the manager that heard it.
#include <stdio.h>
#include <string.h>
#include <webkit/webkit.h>
static WebKitUserContentManager *a, *b, *c;
static GtkWidget* window;
static const char* other;
static int related;
static int pending = 0;
static void heard(WebKitUserContentManager* m, JSCValue* value, gpointer data) {
    char* text = jsc_value_to_string(value);
    printf("%-60s heard by manager %s\n", text, m == a ? "A (opener's)" : m == b ? "B" : "C");
    fflush(stdout);
    g_free(text);
}
static void added(GObject* store, GAsyncResult* result, gpointer data) {
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, NULL);
    if (filter) {
        webkit_user_content_manager_add_filter(a, filter);
    }
    --pending;
}
static WebKitUserContentManager* manager(const char* name) {
    WebKitUserContentManager* m = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(m, "h", NULL);
    g_signal_connect(m, "script-message-received::h", G_CALLBACK(heard), NULL);
    return m;
}
static gboolean failed(WebKitWebView* v, WebKitLoadEvent e, char* uri, GError* error, gpointer d) {
    printf("load of %s failed: %s\n", uri, error->message);
    return FALSE;
}
static GtkWidget* create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    printf("create for %s, navigation type %s\n", uri,
           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
               ? "link" : "other");
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        // A link: a page of its own, unrelated to its opener.
        // With RELATED, the new view is related to the opener, made inside "create".
        GtkWidget* v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                               related ? view : NULL, "user-content-manager", c, NULL));
        GtkWidget* w = gtk_window_new();
        gtk_window_set_child(GTK_WINDOW(w), v);
        gtk_window_present(GTK_WINDOW(w));
        g_object_ref(v);
        g_signal_connect(v, "load-failed", G_CALLBACK(failed), NULL);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), uri);
        return NULL;
    }
    GtkWidget* v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view,
                                           "user-content-manager", b, NULL));
    GtkWidget* w = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(w), v);
    gtk_window_present(GTK_WINDOW(w));
    return v;
}
int main(int argc, char** argv) {
    gtk_init();
    other = argv[2];
    related = argc > 5;
    a = manager("A");
    b = manager("B");
    c = manager("C");
    // As the app allows a Boost on its site: the host and its subdomains, any port.
    char* site = g_strdup_printf("*://%s/*", argv[3]);
    char* below = g_strdup_printf("*://*.%s/*", argv[3]);
    const char* allow[] = {site, below, NULL};
    webkit_user_content_manager_add_script(
        a, webkit_user_script_new("window.__siteScript = 1", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, NULL));
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(argv[4]);
    const char* block = "[{\"trigger\":{\"url-filter\":\"blocked\\\\.png\"},\"action\":{\"type\":\"block\"}}]";
    char* lift = g_strdup_printf("[{\"trigger\":{\"url-filter\":\".*\",\"if-top-url\":[\"^%s\"]},"
                                 "\"action\":{\"type\":\"ignore-previous-rules\"}}]", other);
    char* unless = g_strdup_printf("[{\"trigger\":{\"url-filter\":\"scoped\\\\.png\",\"unless-top-url\":[\"^%s\"]},"
                                   "\"action\":{\"type\":\"block\"}}]", other);
    const char* lists[][2] = {{"1block", block}, {"2lift", lift}, {"3unless", unless}};
    for (int k = 0; k < 3; ++k) {
        ++pending;
        GBytes* bytes = g_bytes_new(lists[k][1], strlen(lists[k][1]));
        webkit_user_content_filter_store_save(store, lists[k][0], bytes, NULL, added, NULL);
        g_bytes_unref(bytes);
    }
    while (pending > 0) {
        g_main_context_iteration(NULL, TRUE);
    }
    window = gtk_window_new();
    GtkWidget* v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", a, NULL));
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(v)), TRUE);
    g_signal_connect(v, "create", G_CALLBACK(create), NULL);
    gtk_window_set_child(GTK_WINDOW(window), v);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), argv[1]);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add_seconds(15, (GSourceFunc)g_main_loop_quit, loop);
    g_main_loop_run(loop);
    return 0;
}
