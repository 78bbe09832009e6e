/*
 * Puts an icon, or an icon with a count beside it, on a button and keeps its accessible label in
 * step. Both setters end in describe, which gives the text to GTK and stores a copy on the button
 * that description reads back.
 */
#include "ZezezIR/window/SymbolButton.h"

#include "ZezezIR/window/SymbolIcon.h"

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace zezezir::SymbolButton {

namespace {

constexpr const char* kKey = "zezezir-accessible-label";
constexpr const char* kCountedKey = "zezezir-counted"; // set on the icon-and-count box

void describe(Gtk::Button& button, const char* description) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(button.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   description, -1);
    // The button owns this copy: g_free runs when a later call replaces it or the button goes
    // away, so the caller's string need not outlive the call.
    g_object_set_data_full(G_OBJECT(button.gobj()), kKey, g_strdup(description), g_free);
}

} // namespace

void set(Gtk::Button& button, const char* symbol, const char* description) {
    button.set_icon_name(SymbolIcon::iconName(symbol));
    describe(button, description);
}

void setCounted(Gtk::Button& button, const char* symbol, const char* description,
                const std::string& count) {
    auto* box = dynamic_cast<Gtk::Box*>(button.get_child());
    // Only a box carrying the marker is reused, which is what makes the unchecked casts below
    // valid: image first, label last. After a plain set the child is no such box, so a new one is
    // built.
    if (!box || !g_object_get_data(G_OBJECT(box->gobj()), kCountedKey)) {
        box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        g_object_set_data(G_OBJECT(box->gobj()), kCountedKey, GINT_TO_POINTER(1));
        box->append(*Gtk::make_managed<Gtk::Image>());
        box->append(*Gtk::make_managed<Gtk::Label>());
        button.set_child(*box);
    }
    auto* image = static_cast<Gtk::Image*>(box->get_first_child());
    auto* label = static_cast<Gtk::Label*>(box->get_last_child());
    image->set_from_icon_name(SymbolIcon::iconName(symbol));
    label->set_text(count);
    label->set_visible(!count.empty());
    describe(button, description);
}

std::string description(Gtk::Button& button) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(button.gobj()), kKey));
    return text ? text : "";
}

} // namespace zezezir::SymbolButton
