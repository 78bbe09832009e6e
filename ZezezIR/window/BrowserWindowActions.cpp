// The window's menu actions: the "win." names the main menu, the tab menu and the keys
// reach. Those whose panels don't exist yet are registered disabled, so their menu items
// show and stay inactive.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/Bookmarks.h"
#include "ZezezIR/boosts/BoostsWindow.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/MenuState.h"
#include "ZezezIR/window/PageSave.h"
#include "ZezezIR/window/PrintJob.h"
#include "ZezezIR/window/TabCommands.h"

#include <gdkmm/clipboard.h>
#include <giomm/simpleaction.h>
#include <glibmm/main.h>
#include <gtkmm/popover.h>
#include <webkit/webkit.h>

#include <algorithm>

namespace zezezir {

namespace {

constexpr double kZoomStep = 0.1;
constexpr double kZoomMin = 0.5;
constexpr double kZoomMax = 3.0;

// The current tab's address when it is a page of the web, not one of the app's own.
std::optional<std::string> pinnableAddress(const BrowserWindow& window) {
    const auto& tab = window.current();
    return tab ? TabCommands::pinnableAddress(*tab) : std::nullopt;
}

// Tab commands: the tab menu names its tab by id; 0 names none, so the main menu, the
// command bar and keys reach the current tab where the command falls back to it.
struct TabCommand {
    const char* name;
    bool orCurrent;
    void (BrowserWindow::*act)(const BrowserWindow::TabRef&);
};

const TabCommand kTabCommands[] = {
    {"closeTabItem", false, &BrowserWindow::closeTab},
    {"closeOtherTabs", true, &BrowserWindow::closeOthers},
    {"closeTabsToRight", true, &BrowserWindow::closeToRight},
    {"togglePin", true, &BrowserWindow::togglePin},
    {"duplicateTab", true, &BrowserWindow::duplicateTab},
    {"reloadTab", false, &BrowserWindow::reloadTab},
    {"copyTabLink", true, &BrowserWindow::copyTabLink},
    {"openTabPrivately", false, &BrowserWindow::openTabPrivately},
    {"pauseMedia", true, &BrowserWindow::pauseMedia},
    {"sleepTabItem", false, &BrowserWindow::sleepTabItem},
    {"splitWithTab", false, &BrowserWindow::splitWithTab},
};

} // namespace

bool BrowserWindow::runTabCommand(std::string_view name, std::uint64_t id) {
    for (const TabCommand& command : kTabCommands) {
        if (name == command.name) {
            if (TabRef tab = TabCommands::menuTab(model, id, command.orCurrent)) {
                (this->*command.act)(tab);
            }
            return true;
        }
    }
    return false;
}

void BrowserWindow::installActions() {
    // Page actions work on the current tab's page, making its web view when it has none.
    auto onPage = [this](const char* name, void (*act)(WebKitWebView*)) {
        add_action(name, [this, act] {
            if (const TabRef& tab = model.current()) {
                act(tab->web().view());
            }
        });
    };
    add_action("newTabAction", [this] { newTabAction(); });
    add_action("focusAddress", [this] {
        address.grab_focus();
        address.select_region(0, -1);
    });
    add_action("closeCurrentTab", [this] {
        if (TabRef tab = model.current()) {
            closeTab(tab, false);
        }
    });
    add_action("close", [this] { close(); });
    add_action("printPage", [this] {
        if (const TabRef& tab = model.current()) {
            webkit_print_operation_run_dialog(PrintJob::operation(*tab).get(), GTK_WINDOW(gobj()));
        }
    });
    add_action("copyPageAddress", [this] {
        if (auto url = pinnableAddress(*this)) {
            get_clipboard()->set_text(*url);
            toast("Link copied");
        }
    });
    add_action("showFind", [this] {
        findBox.set_visible(true);
        findField.grab_focus();
        // GTK 4.8's search entry takes the focus without selecting: select the last query
        // so that the next one replaces it. No search here: a match would select text in
        // the page, whose claim on the primary selection clears the field's.
        findField.select_region(0, -1);
    });
    add_action("savePage", [this] {
        const auto& tab = model.current();
        auto url = tab ? tab->url() : std::nullopt;
        if (url && !HomePage::isHome(*url)) {
            PageSave::save(tab->web().view(), *this);
        }
    });
    // Linux has no share picker: the two ways to pass a link on, under the More button.
    add_action("sharePage", [this] {
        auto url = pinnableAddress(*this);
        if (!url) {
            return;
        }
        auto* popover = new Gtk::Popover();
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        auto* copy = Gtk::make_managed<Gtk::Button>("Copy Link");
        auto* email = Gtk::make_managed<Gtk::Button>("Email Link…");
        for (Gtk::Button* button : {copy, email}) {
            button->add_css_class("flat");
            box->append(*button);
        }
        copy->signal_clicked().connect([this, popover] {
            popover->popdown();
            activate_action("win.copyPageAddress");
        });
        email->signal_clicked().connect([popover, link = *url] {
            popover->popdown();
            gchar* body = g_uri_escape_string(link.c_str(), nullptr, false);
            const std::string mailto = std::string("mailto:?body=") + body;
            g_free(body);
            g_app_info_launch_default_for_uri(mailto.c_str(), nullptr, nullptr);
        });
        popover->set_child(*box);
        // Hung on the toolbar, pointing at More: an insensitive parent would make the
        // buttons insensitive too.
        popover->set_parent(bar);
        double x = 0;
        double y = 0;
        more.translate_coordinates(bar, 0, 0, x, y);
        popover->set_pointing_to(
            Gdk::Rectangle(int(x), int(y), more.get_width(), more.get_height()));
        popover->set_position(Gtk::PositionType::BOTTOM);
        popover->signal_closed().connect([popover] {
            Glib::signal_idle().connect_once([popover] {
                popover->unparent();
                delete popover;
            });
        });
        popover->popup();
    });
    add_action("findNext", [this] { find(false); });
    add_action("findPrevious", [this] { find(true); });
    onPage("reloadPage", webkit_web_view_reload);
    onPage("reloadFromOrigin", webkit_web_view_reload_bypass_cache);
    onPage("stopLoading", webkit_web_view_stop_loading);
    onPage("goBack", webkit_web_view_go_back);
    onPage("goForward", webkit_web_view_go_forward);
    onPage("zoomIn", [](WebKitWebView* view) {
        webkit_web_view_set_zoom_level(
            view, std::min(webkit_web_view_get_zoom_level(view) + kZoomStep, kZoomMax));
    });
    onPage("zoomOut", [](WebKitWebView* view) {
        webkit_web_view_set_zoom_level(
            view, std::max(webkit_web_view_get_zoom_level(view) - kZoomStep, kZoomMin));
    });
    onPage("actualSize", [](WebKitWebView* view) { webkit_web_view_set_zoom_level(view, 1.0); });
    // Stateful: its check mark in menus shows the layout (set by the menu validation).
    auto layout = Gio::SimpleAction::create_bool("toggleTabLayout", false);
    layout->signal_activate().connect([this](const Glib::VariantBase&) { toggleTabLayout(); });
    add_action(layout);
    add_action("toggleSidebar", [this] { toggleSidebar(); });
    add_action("closeSplit", [this] { closeSplit(); });
    add_action("addBookmark", [this] {
        const auto& tab = model.current();
        auto url = pinnableAddress(*this);
        if (!tab || !url) {
            return;
        }
        std::string title = tab->title();
        if (title.empty()) {
            title = tab->host().value_or(*url);
        }
        auto& bookmarks = oblet::Bookmarks::shared();
        const bool held = bookmarks.list().contains(*url);
        const auto added = bookmarks.toggle(*url, title);
        refreshStar();
        if (!added) {
            Alert{.message = held ? "The bookmark could not be removed."
                                  : "The bookmark could not be saved.",
                  .detail = added.error().message()}
                .show(this);
            return;
        }
        toast(*added ? "Bookmark added" : "Bookmark removed");
    });
    add_action("nextTab", [this] { nextTab(); });
    add_action("previousTab", [this] { previousTab(); });
    add_action_with_parameter(
        "selectTabNumber", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& number) {
            selectTabNumber(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(number).get());
        });
    add_action("sleepOtherTabs", [this] {
        maintainTabs(true, Tab::Clock::now());
        toast("Other tabs are asleep");
    });
    add_action("openInDefaultBrowser", [this] {
        if (auto url = pinnableAddress(*this)) {
            g_app_info_launch_default_for_uri(url->c_str(), nullptr, nullptr);
        }
    });
    add_action("boostSite", [this] {
        BoostsWindow::shared().show(current() ? current()->host() : std::nullopt);
    });
    add_action("minimize", [this] { minimize(); });
    add_action("toggleFullScreen", [this] { is_fullscreen() ? unfullscreen() : fullscreen(); });

    for (const TabCommand& command : kTabCommands) {
        add_action_with_parameter(
            command.name, Glib::VARIANT_TYPE_UINT64,
            [this, name = command.name](const Glib::VariantBase& id) {
                runTabCommand(name,
                              Glib::VariantBase::cast_dynamic<Glib::Variant<guint64>>(id).get());
            });
    }
    add_action("reopenClosedTab", [this] { reopenClosedTab(); });
    add_action("newSplit", [this] { newSplit(); });
    add_action("nextSpace", [this] { stepSpace(+1); });
    add_action("previousSpace", [this] { stepSpace(-1); });
    add_action("newSpace", [this] { newSpace(); });
    add_action("showTabList", [this] { TabListController::shared().show(*this, tabsButton); });
    // Radio items: the state is the shown Space's number (set by the menu validation).
    auto spaceItem = Gio::SimpleAction::create_radio_integer("switchSpaceItem", 0);
    spaceItem->signal_activate().connect([this](const Glib::VariantBase& position) {
        switchSpaceItem(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(position).get());
    });
    add_action(spaceItem);
    // The strip's Space menu: radio items whose target is a Space id.
    spaceState = Gio::SimpleAction::create_radio_string("switchSpace", model.space());
    spaceState->signal_activate().connect([this](const Glib::VariantBase& id) {
        switchSpace(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(id).get());
    });
    add_action(spaceState);
}

} // namespace zezezir
