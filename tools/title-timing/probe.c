// When does WebKitGTK announce a page's title: before or after the load is finished?
// WebKitGTK 6.0 alone. Loads each address given ROUNDS times (a new load, then a reload),
// and prints per load the title webkit_web_view_get_title gives at WEBKIT_LOAD_FINISHED and
// whether notify::title came only after it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit/webkit.h>
static char** pages;
static int count, rounds, page, turn, finished;
static char* titleAtFinish;
static WebKitWebView* view;
static void next(void);
static gboolean step(gpointer data) {
    next();
    return G_SOURCE_REMOVE;
}
static void titled(WebKitWebView* v, GParamSpec* spec, gpointer data) {
    const char* title = webkit_web_view_get_title(v);
    if (finished && title && *title) {
        printf("%-40s %s  at finish: \"%s\"  title came after the finish: \"%s\"\n", pages[page],
               turn % 2 ? "reload" : "load  ", titleAtFinish, title);
        fflush(stdout);
        finished = 0;
        g_timeout_add(100, step, NULL);
    }
}
static void changed(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) {
        finished = 0;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    const char* title = webkit_web_view_get_title(v);
    g_free(titleAtFinish);
    titleAtFinish = g_strdup(title ? title : "");
    if (title && *title) {
        printf("%-40s %s  at finish: \"%s\"  (title before the finish)\n", pages[page],
               turn % 2 ? "reload" : "load  ", title);
        fflush(stdout);
        g_timeout_add(100, step, NULL);
        return;
    }
    finished = 1; // titled() reports when the title comes
}
static void next(void) {
    if (++turn == rounds) {
        turn = 0;
        if (++page == count) {
            exit(0);
        }
    }
    if (turn % 2) {
        webkit_web_view_reload(view);
    } else {
        webkit_web_view_load_uri(view, "about:blank");
        webkit_web_view_load_uri(view, pages[page]);
    }
}
int main(int argc, char** argv) {
    gtk_init();
    rounds = atoi(argv[1]);
    pages = argv + 2;
    count = argc - 2;
    GtkWidget* window = gtk_window_new();
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    g_signal_connect(view, "load-changed", G_CALLBACK(changed), NULL);
    g_signal_connect(view, "notify::title", G_CALLBACK(titled), NULL);
    turn = -1;
    next();
    for (;;) {
        g_main_context_iteration(NULL, TRUE);
    }
}
