#include "ZezezIR/window/PrintJob.h"

#include "ObletCore/download/FileName.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace zezezir::PrintJob {

namespace {

// Whether the text shows anything: a title of spaces names nothing.
bool blank(const std::string& text) {
    for (const char c : text) {
        if (!g_ascii_isspace(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string name(const std::string& title, const std::optional<std::string>& host) {
    if (!blank(title)) {
        return title;
    }
    if (host && !blank(*host)) {
        return *host;
    }
    return "ZezezIR";
}

GRef<WebKitPrintOperation> operation(Tab& tab) {
    auto made = GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(tab.web().view()));
    const std::string job = name(tab.title(), tab.host());
    // WebKit's operation has no job title of its own: the settings carry it to the print
    // job and, as the proposed file name, to printing into a file.
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set(settings, "job-name", job.c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME,
                           oblet::FileName::sanitize(job).c_str());
    webkit_print_operation_set_print_settings(made.get(), settings);
    g_object_unref(settings);
    return made;
}

} // namespace zezezir::PrintJob
