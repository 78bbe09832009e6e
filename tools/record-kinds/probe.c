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
//         | request (load_request of the same address, carrying a Referer)
//         | selfframe: the page adds an iframe of its own address
//         | frame-script | frame-reload: the page's iframe (FRAME=1 puts the page in an iframe of
//           /framed.html) sets location.href = location.href, or reloads
//         | frame-href | frame-assign | frame-link | frame-src: the iframe moves to the first
//           address of its load, without fragment: by location.href, location.assign, a click on
//           its link, or its parent setting the iframe's src again (FRAME=other: the iframe is
//           of another site; FRAME_PATH: the iframe's first address, /r/page.html or
//           /page.html#top)
//         | target: load_uri of TARGET (a path) | replaced: the page's history entry is given
//           TARGET's address (history.replaceState), then load_uri of TARGET
//         | fresh: the view is replaced by a new one of the same session and content manager,
//           given the old one's session state, which loads the page again
//         | newtab: a second view of the same session (made at the start, showing OTHER) blocks
//           images and loads the page (the first view stays); at AT s, or, with AT=record, as
//           soon as the page's record file appears
// REMOVE=1 removes each record file as the poll sees it (every 20 ms), as the application's
// watch does: what the engine then still asks for on its own came from a record in memory.
// AGAIN with another ACTION: at AGAIN s the images are blocked and the action is done again.
// POLICY=1 prints each navigation decision: its type, gesture and the request's headers.
// BLOCK=1: the images are blocked just before the action, and the web process extension
// frames.c (EXT=log|mend|cancel) is told the rules grew.
// ENTRY=<suffix>: the first load is PAGE<suffix> (a fragment, "#top"), or the path ENTRY when it
// starts with "/" (/r/page.html answers 302 with /page.html).
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit/webkit.h>
static GMainLoop* loop;
static WebKitUserContentFilter* filter;
static gint64 t0;
static char cache[512];
static int seen;
static long bytes;
static WebKitWebView* view;
static const char* page;
static const char* other;
static double now(void) {
    return (g_get_monotonic_time() - t0) / 1e6;
}
static WebKitUserContentFilter* filter;
static WebKitWebView* tab; // ACTION=newtab's, made with the first view
static double lastRequest; // s, the first view's last request's start
static int onRecord;       // AT=record: act when the first record file appears
static gboolean act_cb(gpointer d);
static int count_cb(const char* p, const struct stat* s, int f, struct FTW* w) {
    if (f == FTW_F && strstr(p, "/SubResources/")) {
        seen++;
        bytes += s->st_size + s->st_mtim.tv_nsec;
        if (getenv("REMOVE"))
            unlink(p); // as the application's watch does, within 20 ms
    }
    return 0;
}
static gboolean poll_cb(gpointer d) {
    static long last = 0;
    seen = 0;
    bytes = 0;
    nftw(cache, count_cb, 16, FTW_PHYS);
    if (bytes != last) {
        printf("%.2f s: %d record file(s), written (%.2f s after the view's last request)\n", now(),
               seen, now() - lastRequest);
        fflush(stdout);
        if (last == 0 && seen && onRecord) {
            onRecord = 0;
            act_cb(NULL);
        }
        last = bytes;
    }
    return G_SOURCE_CONTINUE;
}
static gboolean again_cb(gpointer d);
// TARGET: the address "target" and "replaced" load, PAGE unless set (a path on PAGE's server).
static const char* target(void) {
    static char url[600];
    if (!getenv("TARGET"))
        return page;
    snprintf(url, sizeof url, "%.*s%s", (int)(strchr(page + 7, '/') - page), page,
             getenv("TARGET"));
    return url;
}
static void replaced_cb(GObject* s, GAsyncResult* r, gpointer d) {
    printf("%.2f s: address replaced, loading it\n", now());
    fflush(stdout);
    webkit_web_view_load_uri(view, target());
}
static gboolean act_cb(gpointer d) {
    const char* action = getenv("ACTION") ? getenv("ACTION") : "none";
    printf("%.2f s: %s\n", now(), action);
    fflush(stdout);
    static int times;
    if (getenv("BLOCK") && !times) {
        webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view),
                                               filter);
        webkit_web_context_send_message_to_all_extensions(webkit_web_view_get_context(view),
                                                          webkit_user_message_new("grew", NULL));
    }
    if (getenv("AGAIN") && strcmp(action, "replay") && !times++)
        g_timeout_add((guint)(atof(getenv("AGAIN")) * 1000), again_cb, view);
    if (!strcmp(action, "same"))
        webkit_web_view_load_uri(view, page);
    else if (!strcmp(action, "script"))
        webkit_web_view_evaluate_javascript(view, "location.href = location.href", -1, NULL, NULL,
                                            NULL, NULL, NULL);
    else if (!strcmp(action, "link"))
        webkit_web_view_evaluate_javascript(view, "document.getElementById('self').click()", -1,
                                            NULL, NULL, NULL, NULL, NULL);
    else if (!strcmp(action, "request")) {
        WebKitURIRequest* request = webkit_uri_request_new(page);
        soup_message_headers_replace(webkit_uri_request_get_http_headers(request), "Referer",
                                     other);
        webkit_web_view_load_request(view, request);
        g_object_unref(request);
    } else if (!strcmp(action, "selfframe"))
        webkit_web_view_evaluate_javascript(view,
                                            "const f = document.createElement('iframe'); f.src = "
                                            "location.href; document.body.append(f)",
                                            -1, NULL, NULL, NULL, NULL, NULL);
    else if (!strcmp(action, "target"))
        webkit_web_view_load_uri(view, target());
    else if (!strcmp(action, "replaced")) {
        char script[700];
        snprintf(script, sizeof script, "history.replaceState(history.state, '', '%s')", target());
        webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, replaced_cb, NULL);
    } else if (!strcmp(action, "frame-script"))
        webkit_web_view_evaluate_javascript(view,
                                            "frames[0].location.href = frames[0].location.href", -1,
                                            NULL, NULL, NULL, NULL, NULL);
    else if (!strncmp(action, "frame-", 6) && strcmp(action, "frame-reload")) {
        // The iframe's first address, without fragment.
        const char* path = getenv("FRAME_PATH") ? getenv("FRAME_PATH") : "/page.html";
        const char* port = strrchr(page, ':');
        char own[600], script[1400];
        snprintf(own, sizeof own, "http://%s%.*s%.*s",
                 getenv("FRAME") && !strcmp(getenv("FRAME"), "other") ? "localhost" : "127.0.0.1",
                 (int)strcspn(port, "/"), port, (int)strcspn(path, "#"), path);
        if (!strcmp(action, "frame-src"))
            snprintf(script, sizeof script,
                     "document.querySelector('iframe').src = document.querySelector('iframe').src");
        else
            snprintf(script, sizeof script, "frames[0].postMessage(\"%s\", '*')",
                     !strcmp(action, "frame-assign") ? "location.assign('%s')"
                     : !strcmp(action, "frame-link")
                         ? "const a = document.getElementById('self'); a.href = '%s'; a.click()"
                         : "location.href = '%s'");
        char filled[1400];
        snprintf(filled, sizeof filled, script, own);
        printf("%.2f s: %s\n", now(), filled);
        fflush(stdout);
        webkit_web_view_evaluate_javascript(view, filled, -1, NULL, NULL, NULL, NULL, NULL);
    } else if (!strcmp(action, "frame-reload"))
        webkit_web_view_evaluate_javascript(view, "frames[0].location.reload()", -1, NULL, NULL,
                                            NULL, NULL, NULL);
    else if (!strcmp(action, "newtab")) {
        webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(tab),
                                               filter);
        webkit_web_view_load_uri(tab, page);
    } else if (!strcmp(action, "fresh")) {
        WebKitWebViewSessionState* state = webkit_web_view_get_session_state(view);
        WebKitWebView* fresh = g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_web_view_get_network_session(view),
            "user-content-manager", webkit_web_view_get_user_content_manager(view), NULL);
        webkit_web_view_restore_session_state(fresh, state);
        webkit_web_view_session_state_unref(state);
        gtk_window_set_child(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))), GTK_WIDGET(fresh));
        view = fresh;
        WebKitBackForwardListItem* item =
            webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
        if (item)
            webkit_web_view_go_to_back_forward_list_item(view, item);
        else
            webkit_web_view_load_uri(view, page);
    } else if (!strcmp(action, "reload"))
        webkit_web_view_reload(view);
    else if (!strcmp(action, "other"))
        webkit_web_view_load_uri(view, other);
    else if (!strcmp(action, "back"))
        webkit_web_view_go_back(view);
    else if (!strcmp(action, "replay")) {
        webkit_web_view_load_uri(view, other);
        g_timeout_add((guint)(atof(getenv("AGAIN") ? getenv("AGAIN") : "4") * 1000), again_cb,
                      NULL);
    }
    return G_SOURCE_REMOVE;
}
static void saved(GObject* s, GAsyncResult* r, gpointer d) {
    filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(s), r, NULL);
}
static gboolean act_cb(gpointer d);
static gboolean again_cb(gpointer d) {
    printf("%.2f s: the page again, images blocked\n", now());
    fflush(stdout);
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), filter);
    if (d)
        act_cb(NULL); // the action again, the same way
    else
        webkit_web_view_load_uri(view, page);
    return G_SOURCE_REMOVE;
}
static gboolean first_cb(gpointer d) {
    webkit_web_view_load_uri(view, other);
    return G_SOURCE_REMOVE;
}
static void print_header(const char* name, const char* value, gpointer d) {
    printf(" %s=%s", name, value);
}
static gboolean on_policy(WebKitWebView* v, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer d) {
    if (!getenv("POLICY") || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* r = webkit_navigation_action_get_request(a);
    printf("%.2f s: policy %s type=%d gesture=%d redirect=%d headers:", t0 ? now() : 0.0,
           webkit_uri_request_get_uri(r), webkit_navigation_action_get_navigation_type(a),
           webkit_navigation_action_is_user_gesture(a), webkit_navigation_action_is_redirect(a));
    SoupMessageHeaders* h = webkit_uri_request_get_http_headers(r);
    if (h)
        soup_message_headers_foreach(h, print_header, NULL);
    printf("\n");
    fflush(stdout);
    return FALSE;
}
static void on_request(WebKitWebView* v, WebKitWebResource* r, WebKitURIRequest* q, gpointer d) {
    if (!t0)
        return;
    lastRequest = now();
    if (getenv("REQUESTS")) {
        printf("%.2f s: request %s\n", now(), webkit_uri_request_get_uri(q));
        fflush(stdout);
    }
}
static gboolean quit_cb(gpointer d) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}
static void on_load(WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
    static int started;
    if (e != WEBKIT_LOAD_COMMITTED || started++)
        return;
    t0 = g_get_monotonic_time();
    printf("0.00 s: load committed\n");
    fflush(stdout);
    g_timeout_add(20, poll_cb, NULL);
    const char* action = getenv("ACTION") ? getenv("ACTION") : "none";
    double at = atof(getenv("AT") ? getenv("AT") : "1");
    if (!strcmp(action, "back"))
        g_timeout_add(500, first_cb, NULL); // leave, so Back has somewhere to go
    if (getenv("AT") && !strcmp(getenv("AT"), "record"))
        onRecord = 1;
    else
        g_timeout_add((guint)(at * 1000), act_cb, NULL);
    g_timeout_add(atoi(getenv("END") ? getenv("END") : "14") * 1000, quit_cb, NULL);
}
int main(int argc, char** argv) {
    page = argv[1];
    other = argv[2];
    static char framed[512];
    if (getenv("FRAME")) {
        snprintf(framed, sizeof framed, "%.*sframed.html", (int)(strrchr(page, '/') + 1 - page),
                 page);
        page = framed;
    }
    const char* dir = argv[3];
    gtk_init();
    if (getenv("EXT"))
        webkit_web_context_set_web_process_extensions_directory(webkit_web_context_get_default(),
                                                                argv[4]);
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
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), NULL);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_request), NULL);
    if (getenv("ACTION") && !strcmp(getenv("ACTION"), "newtab")) {
        // Made now, so its web process is up when it loads the page.
        tab = g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                           webkit_user_content_manager_new(), NULL);
        g_object_ref_sink(tab);
        webkit_web_view_load_uri(tab, other);
    }
    char rules[512];
    snprintf(rules, sizeof rules, "%s/rules", dir);
    static const char kRules[] =
        "[{\"trigger\":{\"url-filter\":\"\\\\.png\"},\"action\":{\"type\":\"block\"}}]";
    GBytes* bytes = g_bytes_new_static(kRules, sizeof kRules - 1);
    webkit_user_content_filter_store_save(webkit_user_content_filter_store_new(rules), "images",
                                          bytes, NULL, saved, NULL);
    // ENTRY: added to the first load's address (a fragment, say); the actions load PAGE.
    char entry[600];
    // ENTRY=/path: the first load is that path on PAGE's server instead.
    if (getenv("ENTRY") && getenv("ENTRY")[0] == '/')
        snprintf(entry, sizeof entry, "%.*s%s", (int)(strchr(page + 7, '/') - page), page,
                 getenv("ENTRY"));
    else
        snprintf(entry, sizeof entry, "%s%s", page, getenv("ENTRY") ? getenv("ENTRY") : "");
    webkit_web_view_load_uri(view, entry);
    g_main_loop_run(loop);
    return 0;
}
