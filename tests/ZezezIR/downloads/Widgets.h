/*
 * Walks a GTK widget tree depth first and picks widgets by type, label or dialog text. The lookups
 * return borrowed pointers, so a caller must not unref them, and a pointer is good only while its
 * window lives.
 */
#pragma once

// Finding and pressing widgets the way a user would: by a window's text and a button's
// label, walking the live widget tree.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace zezezir::test {

// Parents are visited before their children. The next sibling is read after the child's visit, so
// `visit` must not take that child out of the tree.
inline void eachWidget(GtkWidget* root, const std::function<void(GtkWidget*)>& visit) {
    visit(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        eachWidget(child, visit);
    }
}

// The visible message dialog whose message text is `message`; nullptr when none.
inline GtkWidget* findDialog(const std::string& message) {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        g_object_unref(window); // the list keeps it
        if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(window)) {
            continue;
        }
        char* text = nullptr;
        // g_object_get hands out a copy of the string, which is why it is freed on both outcomes
        // before the result is used.
        g_object_get(window, "text", &text, nullptr);
        const bool same = text && message == text;
        g_free(text);
        if (same) {
            return window;
        }
    }
    return nullptr;
}

inline std::string dialogDetail(GtkWidget* dialog) {
    char* text = nullptr;
    g_object_get(dialog, "secondary-text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

inline std::vector<GtkWidget*> widgetsOfType(GtkWidget* root, GType type) {
    std::vector<GtkWidget*> found;
    eachWidget(root, [&](GtkWidget* w) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) {
            found.push_back(w);
        }
    });
    return found;
}

// The first match in tree order wins. A button without a label gives a null text and is passed
// over.
inline GtkWidget* buttonLabelled(GtkWidget* root, const std::string& label) {
    for (GtkWidget* w : widgetsOfType(root, GTK_TYPE_BUTTON)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(w));
        if (text && label == text) {
            return w;
        }
    }
    return nullptr;
}

// False means no such button was found and nothing was emitted.
inline bool press(GtkWidget* root, const std::string& label) {
    GtkWidget* button = buttonLabelled(root, label);
    if (!button) {
        return false;
    }
    g_signal_emit_by_name(button, "clicked");
    return true;
}

inline GtkWidget* firstEntry(GtkWidget* root) {
    auto entries = widgetsOfType(root, GTK_TYPE_ENTRY);
    return entries.empty() ? nullptr : entries.front();
}

} // namespace zezezir::test
