#include "ZezezIR/window/SymbolButton.h"

#include "ZezezIR/window/SymbolIcon.h"

#include <gtk/gtk.h>
#include <gtkmm/button.h>

namespace zezezir::SymbolButton {

namespace {

constexpr const char* kKey = "zezezir-accessible-label";

} // namespace

void set(Gtk::Button& button, const char* symbol, const char* description) {
    button.set_icon_name(SymbolIcon::iconName(symbol));
    gtk_accessible_update_property(GTK_ACCESSIBLE(button.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   description, -1);
    g_object_set_data_full(G_OBJECT(button.gobj()), kKey, g_strdup(description), g_free);
}

std::string description(Gtk::Button& button) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(button.gobj()), kKey));
    return text ? text : "";
}

} // namespace zezezir::SymbolButton
