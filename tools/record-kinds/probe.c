// Which loads does WebKit's network process register as a frame's new load? WebKitGTK 6.0 alone.
// Loads PAGE; at AT s does ACTION in the same view; prints when each SubResources record file
// appears or is rewritten (s since the first load committed). A load the engine registers
// ends the frame's pending load at once: its record is written about a second later. A load it
// does not register leaves that load pending until the frame goes quiet (5 s).
// ACTION: none | same (load_uri of the same address) | script (location.href = location.href)
//         | link (a click on the page's link to itself)
//         | reload | other (load_uri of another address) | back (after going to another address)
//         | replay: goes to another address at AT s (the page's record is made at once), then at
//           AGAIN s loads the page again with content rules that block every image; the server
//           log then shows what the engine asked for on its own (images, blocked for the page)
// AGAIN with another ACTION: at AGAIN s the images are blocked and the action is done again.
#include <webkit/webkit.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static GMainLoop* loop;
static gint64 t0;
static char cache[512];
static int seen;
static long bytes;
static WebKitWebView* view;
static const char* page;
static const char* other;
static double now(void) { return (g_get_monotonic_time() - t0) / 1e6; }
static int count_cb(const char* p, const struct stat* s, int f, struct FTW* w) {
    if (f == FTW_F && strstr(p, "/SubResources/")) { seen++; bytes += s->st_size + s->st_mtim.tv_nsec; }
    return 0;
}
static gboolean poll_cb(gpointer d) {
    static long last = -1;
    seen = 0;
    bytes = 0;
    nftw(cache, count_cb, 16, FTW_PHYS);
    if (bytes != last) { printf("%.2f s: %d record file(s), written\n", now(), seen); fflush(stdout); last = bytes; }
    return G_SOURCE_CONTINUE;
}
static gboolean again_cb(gpointer d);
static gboolean act_cb(gpointer d) {
    const char* action = getenv("ACTION") ? getenv("ACTION") : "none";
    printf("%.2f s: %s\n", now(), action); fflush(stdout);
    static int times;
    if (getenv("AGAIN") && strcmp(action, "replay") && !times++)
        g_timeout_add((guint)(atof(getenv("AGAIN")) * 1000), again_cb, view);
    if (!strcmp(action, "same")) webkit_web_view_load_uri(view, page);
    else if (!strcmp(action, "script"))
        webkit_web_view_evaluate_javascript(view, "location.href = location.href", -1, NULL, NULL, NULL, NULL, NULL);
    else if (!strcmp(action, "link"))
        webkit_web_view_evaluate_javascript(view, "document.getElementById('self').click()", -1, NULL, NULL, NULL, NULL, NULL);
    else if (!strcmp(action, "reload")) webkit_web_view_reload(view);
    else if (!strcmp(action, "other")) webkit_web_view_load_uri(view, other);
    else if (!strcmp(action, "back")) webkit_web_view_go_back(view);
    else if (!strcmp(action, "replay")) {
        webkit_web_view_load_uri(view, other);
        g_timeout_add((guint)(atof(getenv("AGAIN") ? getenv("AGAIN") : "4") * 1000), again_cb, NULL);
    }
    return G_SOURCE_REMOVE;
}
static WebKitUserContentFilter* filter;
static void saved(GObject* s, GAsyncResult* r, gpointer d) {
    filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(s), r, NULL);
}
static gboolean act_cb(gpointer d);
static gboolean again_cb(gpointer d) {
    printf("%.2f s: the page again, images blocked\n", now()); fflush(stdout);
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), filter);
    if (d) act_cb(NULL); // the action again, the same way
    else webkit_web_view_load_uri(view, page);
    return G_SOURCE_REMOVE;
}
static gboolean first_cb(gpointer d) {
    webkit_web_view_load_uri(view, other);
    return G_SOURCE_REMOVE;
}
static gboolean quit_cb(gpointer d) { g_main_loop_quit(loop); return G_SOURCE_REMOVE; }
static void on_load(WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
    static int started;
    if (e != WEBKIT_LOAD_COMMITTED || started++) return;
    t0 = g_get_monotonic_time();
    printf("0.00 s: load committed\n"); fflush(stdout);
    g_timeout_add(20, poll_cb, NULL);
    const char* action = getenv("ACTION") ? getenv("ACTION") : "none";
    double at = atof(getenv("AT") ? getenv("AT") : "1");
    if (!strcmp(action, "back")) g_timeout_add(500, first_cb, NULL); // leave, so Back has somewhere to go
    g_timeout_add((guint)(at * 1000), act_cb, NULL);
    g_timeout_add(atoi(getenv("END") ? getenv("END") : "14") * 1000, quit_cb, NULL);
}
int main(int argc, char** argv) {
    page = argv[1]; other = argv[2];
    const char* dir = argv[3];
    gtk_init();
    loop = g_main_loop_new(NULL, FALSE);
    char data[512];
    snprintf(data, sizeof data, "%s/data", dir);
    snprintf(cache, sizeof cache, "%s/cache", dir);
    WebKitNetworkSession* session = webkit_network_session_new(data, cache);
    view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, NULL);
    GtkWidget* w = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(w), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(w));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    char rules[512];
    snprintf(rules, sizeof rules, "%s/rules", dir);
    static const char kRules[] = "[{\"trigger\":{\"url-filter\":\"\\\\.png\"},\"action\":{\"type\":\"block\"}}]";
    GBytes* bytes = g_bytes_new_static(kRules, sizeof kRules - 1);
    webkit_user_content_filter_store_save(webkit_user_content_filter_store_new(rules), "images", bytes, NULL, saved, NULL);
    webkit_web_view_load_uri(view, page);
    g_main_loop_run(loop);
    return 0;
}
