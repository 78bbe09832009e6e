/* The least a GTK 4 + WebKitGTK 6.0 browser does to show a page: one window, one web
 * view, the URL given on the command line. StartupBench.sh times it beside ours.
 *   StartupPeer <url> */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static void activate(GtkApplication* app, gpointer url) {
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    GtkWidget* view = webkit_web_view_new();
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (const char*)url);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        g_printerr("usage: %s <url>\n", argv[0]);
        return 2;
    }
    GtkApplication* app = gtk_application_new("org.example.StartupPeer", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), argv[1]);
    char* args[] = {argv[0], NULL};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
