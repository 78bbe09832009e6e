/*
 * Turns MenuEntry rows into a Gio menu model, and where wanted into a group of actions that stand
 * in for the real ones. make and item call each other's work through fill, which recurses into
 * submenus and breaks sections at separators. Model and group must come from the same entries:
 * both take names from actionOf and values from target, so each item finds its action with a
 * matching parameter type.
 */
#include "ZezezIR/menus/GioMenu.h"

#include <giomm/simpleaction.h>
#include <gtkmm/widget.h>

#include <tuple>

namespace zezezir::GioMenu {

namespace {

using Kind = MenuEntry::Kind;

// A model item without an action is drawn as if it could be chosen: a disabled one without
// an action of its own (a header, the ad-blocking line) is put on this never-enabled action.
constexpr const char* kInert = "app.inertItem";

// An enabled entry without an action stays nameless, and item then sets no action on it.
std::string actionOf(const MenuEntry& entry) {
    return entry.action.empty() && !entry.enabled ? kInert : entry.action;
}

void fill(const Glib::RefPtr<Gio::Menu>& menu, const std::vector<MenuEntry>& entries,
          const std::string& group) {
    auto section = Gio::Menu::create();
    for (const MenuEntry& entry : entries) {
        if (entry.kind == Kind::Separator) {
            // Empty sections are skipped, so leading, trailing or doubled separators leave no
            // trace: separator, A, separator, separator, B gives two sections.
            if (section->get_n_items() > 0) {
                menu->append_section(section);
            }
            section = Gio::Menu::create();
        } else {
            section->append_item(item(entry, group));
        }
    }
    if (section->get_n_items() > 0) {
        menu->append_section(section);
    }
}

void addForwarders(const Glib::RefPtr<Gio::SimpleActionGroup>& group,
                   const std::vector<MenuEntry>& entries, Gtk::Widget& from) {
    for (const MenuEntry& entry : entries) {
        // Submenus go first, so when a name occurs in both, the nested entry decides the state.
        addForwarders(group, entry.submenu, from);
        const std::string name = actionOf(entry);
        // One action serves all entries of a name; the first one met sets its enabled state, check
        // mark and parameter type.
        if (name.empty() || group->lookup_action(name)) {
            continue;
        }
        const Glib::VariantBase value = target(entry);
        Glib::RefPtr<Gio::SimpleAction> action;
        if (entry.checked) {
            action = Gio::SimpleAction::create_bool(name, *entry.checked);
        } else if (value) {
            // The type must equal that of the item's target, or GTK shows the item as disabled.
            action = Gio::SimpleAction::create(name, value.get_type());
        } else {
            action = Gio::SimpleAction::create(name);
        }
        action->set_enabled(entry.enabled);
        // Holds `from` by reference, so the widget must outlive the group. The handler leaves a
        // check state as it was; new entries need a new group.
        action->signal_activate().connect([&from, name](const Glib::VariantBase& parameter) {
            from.activate_action(name, parameter);
        });
        group->add_action(action);
    }
}

} // namespace

std::string attribute(const Glib::RefPtr<Gio::Menu>& menu, int i, const char* name) {
    gchar* text = nullptr;
    // Fails for a missing attribute and for one that is not a string. On success the text is a
    // copy to be freed here.
    if (!g_menu_model_get_item_attribute(G_MENU_MODEL(menu->gobj()), i, name, "s", &text)) {
        return {};
    }
    std::string result = text;
    g_free(text);
    return result;
}

Glib::VariantBase target(const MenuEntry& entry) {
    // The pair is tested first, since either test below would also match it and drop half of the
    // target.
    if (entry.index && entry.url) {
        return Glib::Variant<std::tuple<int, Glib::ustring>>::create({*entry.index, *entry.url});
    }
    if (entry.index) {
        return Glib::Variant<int>::create(*entry.index);
    }
    if (entry.url) {
        return Glib::Variant<Glib::ustring>::create(*entry.url);
    }
    return {};
}

Glib::RefPtr<Gio::MenuItem> item(const MenuEntry& entry, const std::string& group) {
    auto model = Gio::MenuItem::create(entry.title, "");
    // A submenu has no enabled state of its own: a disabled one is a plain item on its
    // (disabled) action instead.
    if (entry.kind == Kind::Submenu && entry.enabled) {
        auto submenu = Gio::Menu::create();
        fill(submenu, entry.submenu, group);
        model->set_submenu(submenu);
    } else if (const std::string action = actionOf(entry); !action.empty()) {
        // GTK splits at the first dot, so "more.win.reloadPage" looks up "win.reloadPage" in the
        // group "more", the full name that addForwarders gave it.
        const std::string name = group.empty() ? action : group + "." + action;
        if (const Glib::VariantBase value = target(entry)) {
            model->set_action_and_target(name, value);
        } else {
            model->set_action(name);
        }
    }
    if (!entry.key.empty()) {
        model->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(entry.key));
    }
    if (!entry.tooltip.empty()) {
        model->set_attribute_value("tooltip", Glib::Variant<Glib::ustring>::create(entry.tooltip));
    }
    return model;
}

Glib::RefPtr<Gio::Menu> make(const std::vector<MenuEntry>& entries, const std::string& group) {
    auto menu = Gio::Menu::create();
    fill(menu, entries, group);
    return menu;
}

Glib::RefPtr<Gio::SimpleActionGroup> forwarding(const std::vector<MenuEntry>& entries,
                                                Gtk::Widget& from) {
    auto group = Gio::SimpleActionGroup::create();
    addForwarders(group, entries, from);
    return group;
}

} // namespace zezezir::GioMenu
