// The web-process side of probe.c (EXT=log|mend), WebKitGTK alone: keeps each subframe's
// first address (before redirects, no fragment) and the growth its load began in; when a
// request goes for such an address of a subframe whose load began before the probe's growth
// message, EXT=mend makes it conditional (If-Range, which a server ignores without Range), so
// the engine registers no load for it; EXT=cancel cancels it instead. Prints each step.
#include <stdio.h>
#include <string.h>
#include <webkit/webkit-web-process-extension.h>
static int generation;
static GHashTable* keys;      // frame id -> first address of its current load
static GHashTable* began;     // frame id -> generation its load began in
static GHashTable* before;    // address -> the address that redirected to it
static GHashTable* requested; // address -> generation when last requested
static char* bare(const char* url) {
    return g_strndup(url, strcspn(url, "#"));
}
static gboolean send_request(WebKitWebPage* page, WebKitURIRequest* request,
                             WebKitURIResponse* redirected, gpointer d) {
    char* url = bare(webkit_uri_request_get_uri(request));
    if (redirected) {
        g_hash_table_insert(before, url, bare(webkit_uri_response_get_uri(redirected)));
        return FALSE;
    }
    GHashTableIter i;
    gpointer id, key;
    g_hash_table_iter_init(&i, keys);
    while (g_hash_table_iter_next(&i, &id, &key)) {
        if (strcmp(key, url) || GPOINTER_TO_INT(g_hash_table_lookup(began, id)) >= generation)
            continue;
        printf("ext: %s is frame %lu's own, begun before the growth%s\n", url,
               (unsigned long)GPOINTER_TO_SIZE(id),
               !strcmp(getenv("EXT"), "mend")     ? ": made conditional"
               : !strcmp(getenv("EXT"), "cancel") ? ": cancelled"
                                                  : "");
        fflush(stdout);
        if (!strcmp(getenv("EXT"), "mend"))
            soup_message_headers_replace(webkit_uri_request_get_http_headers(request), "If-Range",
                                         "\"-\"");
        if (!strcmp(getenv("EXT"), "cancel")) {
            g_free(url);
            return TRUE;
        }
        break;
    }
    g_hash_table_insert(requested, url, GINT_TO_POINTER(generation + 1)); // +1: 0 is none
    return FALSE;
}
static void cleared(WebKitScriptWorld* w, WebKitWebPage* page, WebKitFrame* frame, gpointer d) {
    if (webkit_frame_is_main_frame(frame))
        return;
    gpointer id = GSIZE_TO_POINTER(webkit_frame_get_id(frame));
    char* key = bare(webkit_frame_get_uri(frame));
    for (int hop = 0; hop < 20 && g_hash_table_lookup(before, key); hop++) {
        char* first = g_strdup(g_hash_table_lookup(before, key));
        g_free(key);
        key = first;
    }
    int start = GPOINTER_TO_INT(g_hash_table_lookup(requested, key));
    start = start ? start - 1 : generation;
    const char* old = g_hash_table_lookup(keys, id);
    // A turned load registered nothing: the engine still holds the frame's earlier load.
    if (old && !strcmp(old, key) && GPOINTER_TO_INT(g_hash_table_lookup(began, id)) < start)
        start = GPOINTER_TO_INT(g_hash_table_lookup(began, id));
    printf("ext: frame %lu shows %s: key %s, begun in growth %d\n",
           (unsigned long)GPOINTER_TO_SIZE(id), webkit_frame_get_uri(frame), key, start);
    fflush(stdout);
    g_hash_table_insert(keys, id, key);
    g_hash_table_insert(began, id, GINT_TO_POINTER(start));
}
static gboolean message(WebKitWebProcessExtension* e, WebKitUserMessage* m, gpointer d) {
    generation++;
    printf("ext: grew (%d)\n", generation);
    fflush(stdout);
    return TRUE;
}
static void page_created(WebKitWebProcessExtension* e, WebKitWebPage* page, gpointer d) {
    g_signal_connect(page, "send-request", G_CALLBACK(send_request), NULL);
}
G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* e) {
    keys = g_hash_table_new_full(NULL, NULL, NULL, g_free);
    began = g_hash_table_new(NULL, NULL);
    before = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    requested = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(cleared), NULL);
    g_signal_connect(e, "page-created", G_CALLBACK(page_created), NULL);
    g_signal_connect(e, "user-message-received", G_CALLBACK(message), NULL);
}
