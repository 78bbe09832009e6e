/*
 * Builds a browser window's toolbar, find bar and page area, and keeps them in step with the
 * current tab of its tab model. The constructor makes the tab strip and toolbar, lays them out
 * from the shared preferences, and only then installs the actions and lists the window. After
 * that, refresh() copies the current tab's state into the toolbar, while showPages() puts the
 * views of one or two shown tabs into the page area, partly at once and partly on the next main
 * loop turn. Callbacks that run later are tied to the window's life by a weak token or by sigc
 * tracking, and the destructor unhooks the tabs, which may live on.
 */
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/media/MediaPanel.h"
#include "ZezezIR/window/MenuState.h"

#include "ObletCore/adblock/Site.h"
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/ShieldPanel.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/app/GRef.h"
#include "ZezezIR/app/Popovers.h"
#include "ZezezIR/app/WindowGroups.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/PeekPanel.h"
#include "ZezezIR/window/SymbolButton.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <webkit/webkit.h>

namespace zezezir {

namespace {

// The selectors work only through class names given to widgets in code: private-window,
// page-progress, toast and bookmarked are set below, so renaming one there without changing it
// here silently drops its style.
constexpr const char* kStyle = R"(
.tab-row { border-radius: 7px; }
.tab-row .tab-title { font-size: 12.5px; }
.tab-row.tab-selected { background: alpha(@theme_selected_bg_color, 0.22); }
.tab-row.tab-in-split { background: alpha(@theme_selected_bg_color, 0.1); }
.tab-row.tab-hover { background: alpha(currentColor, 0.09); }
.tab-row.tab-strip-idle { background: alpha(currentColor, 0.045); }
.tab-row button.tab-button { min-width: 14px; min-height: 14px; padding: 0; }
.tabs-view.tabs-sidebar { background: mix(@theme_bg_color, @theme_fg_color, 0.04); }
.tabs-view .tabs-section { font-size: 10px; font-weight: 600; opacity: 0.55; }
.tabs-view .space-name { font-size: 13px; font-weight: bold; }
.tabs-view .space-current { color: @theme_selected_bg_color; }
.tabs-view .strip-new-tab { font-size: 16px; }
.tabs-view .drop-line { background: @theme_selected_bg_color; }
progressbar.page-progress trough, progressbar.page-progress progress { min-height: 2px; }
/* Twelve steps a turn, as a spinning indicator does: GTK redraws only when the angle
   changes, so a loading tab costs the window 12 frames a second, not one per display
   refresh (each a whole-window repaint where GL is drawn in software). */
.tab-row spinner:checked { animation-timing-function: steps(12); }
.toast { background: rgba(40, 40, 48, 0.88); color: white; border-radius: 10px;
         padding: 8px 16px; font-weight: 500; font-size: 13px; }
window.private-window, window.private-window .tabs-view { background: #1e1a29; color: #ece9f5; }
window.private-window entry { background: #2b2540; color: #ece9f5; }
window.private-window button:not(:disabled) { color: #ece9f5; }
button.bookmarked, window.private-window button.bookmarked { color: #e5a50a; }
.peek-panel { background: @theme_bg_color; border-radius: 10px;
              border: 1px solid alpha(currentColor, 0.15);
              box-shadow: 0 8px 28px rgba(0, 0, 0, 0.35); }
.peek-panel .peek-title { font-size: 12.5px; }
.peek-panel.peek-dark { background: #1e1a29; color: #ece9f5; }
.peek-panel.peek-dark button { color: #ece9f5; }
.peek-panel.peek-dark button:not(.flat) { background: #2b2540; border-color: #3d3557;
                                          box-shadow: none; }
.peek-panel.peek-dark button:not(.flat):hover { background: #3a3352; }
)";

// The provider is attached to the display, not to a window, so one call styles every window; the
// flag keeps later windows from adding the same rules again.
void installStyleOnce() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kStyle);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The address text a tab shows: empty for the home page and for no address.
std::string addressText(const Tab& tab) {
    auto url = tab.url();
    return url && !HomePage::isHome(*url) ? *url : std::string();
}

// The pointers do not own their windows: the constructor adds one as its last steps run and the
// destructor erases it. Being a local static, the list is created at first use and does not depend
// on start-up order.
std::vector<BrowserWindow*>& windowList() {
    static std::vector<BrowserWindow*> windows;
    return windows;
}

} // namespace

// This is the live list, not a copy: opening or destroying a window while looping over it changes
// the vector under the loop.
const std::vector<BrowserWindow*>& BrowserWindow::all() {
    return windowList();
}

// The model's first Space is the fixed id "private" for a private profile, otherwise the first
// Space in the shared list, which must therefore not be empty. It is read through windowProfile
// because the parameter has been moved from by then, so windowProfile has to be declared before
// model in the class.
BrowserWindow::BrowserWindow(std::shared_ptr<Profile> profile)
    : windowProfile(std::move(profile)),
      model(windowProfile->isPrivate() ? std::string("private")
                                       : oblet::Spaces::shared().all().front().id) {
    installStyleOnce();
    // A closed window's GTK side goes a turn before the window is freed: a page's news on
    // that turn has no window to show in.
    gtkDestroyed = signal_destroy().connect([this] {
        // Dropping the token makes the weak pointer held by the idle callback in showPages()
        // expire, so that callback returns before it touches the window.
        alive.reset();
        for (const auto& tab : model.all()) {
            tab->observers.clear();
        }
    });
    // A menu or a question left open as this window closes would otherwise keep every
    // window deaf; a question open in one window holds that window only.
    Popovers::popDownWhenUnmapped();
    Dialogs::closeWithTheirWindow();
    WindowGroups::onePerWindow();
    set_title("ZezezIR");
    // GTK leaves placement to the window manager: the size is ours, the position is not.
    set_default_size(1280, 840);
    if (isPrivate()) {
        add_css_class("private-window");
    }
    // The strip has to exist before applyLayout(), which dereferences it, and buildChrome() has to
    // come first too, since it fills the column that applyLayout() places.
    tabStrip = std::make_unique<TabsView>(*this);
    buildChrome();
    applyLayout();
    watchLibrary();
    installActions();
    windowList().push_back(this);
    // The action states follow the tab list itself: a tab opened or closed in the
    // background, a split or a move between Spaces changes what the menus, the keys and
    // the command bar can do without any new selection.
    model.onChange([this] { MenuState::push(*this); });
    // Forced: the layout pushed before the actions existed.
    MenuState::push(*this, true);
}

BrowserWindow::~BrowserWindow() {
    // The model's callback captures this window and pushes menu states, so it goes first: nothing
    // the teardown below does to the tabs can then call back into a window half taken apart.
    model.onChange(nullptr);
    std::erase(windowList(), this);
    faviconChanged.disconnect();
    gtkDestroyed.disconnect();
    // The token is already empty when the destroy signal came before the destructor.
    if (alive) {
        *alive = false;
    }
    // The panels hang from buttons that are members of this window, so they are dismissed while
    // those buttons still exist.
    ShieldPanel::dismiss(shield);
    MediaPanel::dismiss(videos);
    TabListController::windowGone(*this);
    // GTK expects a popover attached to a widget to be unparented before that widget is finalized.
    if (morePopover) {
        morePopover->unparent();
    }
    closePeek();
    // Tabs may outlive the window in other hands: cut every link back to it.
    for (const auto& tab : model.all()) {
        MediaFinder::shared().forget(*tab);
        tab->observers.clear();
        tab->makeWeb = nullptr;
        // Asking with webIfLoaded() rather than web() means a tab that has no view yet is skipped
        // here.
        if (auto web = tab->webIfLoaded()) {
            web->onFocus = nullptr;
            web->onPendingOpen = nullptr;
            web->onMenuOpen = nullptr;
            web->onOpenLink = nullptr;
            // The view leaves the window's containers before they are destroyed, so whoever still
            // holds the tab can put it in another one.
            web->removeFromParent();
        }
    }
}

// One text serves both SymbolButton::set and the tooltip. Code that later changes a symbol, such
// as refresh() and refreshStar(), therefore sets both again.
Gtk::Button& BrowserWindow::toolButton(Gtk::Button& button, const char* symbol, const char* tip) {
    SymbolButton::set(button, symbol, tip);
    button.set_has_frame(false);
    button.set_tooltip_text(tip);
    button.set_hexpand(false);
    return button;
}

// Runs once, from the constructor. It stacks toolbar, progress line, find bar and page area in the
// column, but gives the window a root box that is still empty: applyLayout() adds the strip and
// the column to it.
void BrowserWindow::buildChrome() {
    toolButton(back, "chevron.left", "Back (Ctrl+[)");
    toolButton(forward, "chevron.right", "Forward (Ctrl+])");
    toolButton(reload, "arrow.clockwise", "Reload (Ctrl+R)");
    toolButton(sidebarButton, "sidebar.left", "Show or hide the sidebar (Shift+Ctrl+L)");
    toolButton(downloads, "arrow.down.circle", "Downloads (Alt+Ctrl+L)");
    toolButton(star, "star", "Bookmark this page (Ctrl+D)");
    toolButton(more, "ellipsis.circle", "More");
    toolButton(tabsButton, "square", "All tabs (Shift+Ctrl+\\)");
    more.signal_clicked().connect([this] { showMore(); });
    // This button and tabsButton name a window action instead of having a click handler, so GTK
    // enables and disables them together with the action, and the click does the same as the
    // action's menu item or key.
    star.set_action_name("win.addBookmark");
    tabsButton.set_action_name("win.showTabList");
    downloads.signal_clicked().connect([] { DownloadManager::shared().showDownloads(); });
    // The view is looked up at the click, not captured, because the current tab changes during the
    // window's life; with no view the click does nothing.
    back.signal_clicked().connect([this] {
        if (WebKitWebView* view = webView()) {
            webkit_web_view_go_back(view);
        }
    });
    forward.signal_clicked().connect([this] {
        if (WebKitWebView* view = webView()) {
            webkit_web_view_go_forward(view);
        }
    });
    // The button both stops and reloads. The choice is made from the view's state at the click, by
    // the same test refresh() uses to pick the symbol.
    reload.signal_clicked().connect([this] {
        if (WebKitWebView* view = webView()) {
            if (webkit_web_view_is_loading(view)) {
                webkit_web_view_stop_loading(view);
            } else {
                webkit_web_view_reload(view);
            }
        }
    });
    sidebarButton.signal_clicked().connect([this] { toggleSidebar(); });

    SymbolButton::setCounted(shield, "shield.lefthalf.filled", "Shield", "");
    shield.set_has_frame(false);
    shield.set_tooltip_text("Ad blocking on this site");
    shield.signal_clicked().connect([this] { showShield(); });
    videos.signal_clicked().connect([this] { showMedia(); });
    SymbolButton::setCounted(videos, "film", "Videos on this page", "");
    videos.set_has_frame(false);
    videos.set_tooltip_text("Download videos and files found on this page");
    // Stays hidden until refreshMedia() counts at least one item for the current tab.
    videos.set_visible(false);

    address.browser = this;
    address.set_placeholder_text(isPrivate() ? "Private: search or enter address"
                                             : "Search or enter address");
    address.signal_activate().connect([this] { go(); });

    for (Gtk::Widget* item : std::initializer_list<Gtk::Widget*>{
             &sidebarButton, &back, &forward, &reload, &address, &star, &videos, &shield,
             &downloads, &tabsButton, &more}) {
        bar.append(*item);
    }

    progress.add_css_class("page-progress");
    // Hidden by its opacity, keeping its 2 px: showing and hiding it at each load would
    // resize the page twice per load, and each resize makes the web process lay the page
    // out and paint it again (a launch's first page among them).
    progress.set_opacity(0);
    // Pointer events pass through the line, which is there even when it cannot be seen.
    progress.set_can_target(false);

    // gtkmm's Entry setter refuses a GTK search entry: set the property.
    findField.property_placeholder_text() = "Find on page";
    findField.set_size_request(260, -1);
    findField.signal_search_changed().connect([this] { find(false); });
    // Return searches (backward with Shift), Escape hides the bar: before the field's own.
    auto findKeys = Gtk::EventControllerKey::create();
    findKeys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    findKeys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
                // Shift is masked out and tested alone, so other state bits such as Caps Lock do
                // not change the direction. Returning true ends the key's handling, so the entry
                // does not act on Return as well.
                find((state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK);
                return true;
            }
            if (key == GDK_KEY_Escape) {
                hideFind();
                return true;
            }
            // Other keys go on to the field, so typing works as usual.
            return false;
        },
        false);
    findField.add_controller(findKeys);
    // Managed buttons belong to the box they are appended to, so they need no member and go with
    // findBox.
    auto* previous = Gtk::make_managed<Gtk::Button>("‹");
    auto* next = Gtk::make_managed<Gtk::Button>("›");
    auto* done = Gtk::make_managed<Gtk::Button>("Done");
    previous->signal_clicked().connect([this] { find(true); });
    next->signal_clicked().connect([this] { find(false); });
    done->signal_clicked().connect([this] { hideFind(); });
    findStatus.add_css_class("dim-label");
    findBox.append(findField);
    findBox.append(*previous);
    findBox.append(*next);
    findBox.append(findStatus);
    findBox.append(*done);
    findBox.set_margin_top(4);
    findBox.set_margin_bottom(4);
    findBox.set_margin_start(10);
    findBox.set_margin_end(10);
    findBox.set_visible(false);

    splitPane.set_wide_handle(false);
    splitPane.set_resize_start_child(true);
    splitPane.set_resize_end_child(true);
    splitPane.set_hexpand(true);
    splitPane.set_vexpand(true);
    content.set_hexpand(true);
    content.set_vexpand(true);
    // The overlay lets toasts lie on top of the page without taking room from it, so showing one
    // does not resize the page.
    pageOverlay.set_child(content);
    pageOverlay.set_vexpand(true);

    column.append(bar);
    column.append(progress);
    column.append(findBox);
    column.append(pageOverlay);
    column.set_hexpand(true);
    set_child(root);
}

// Any value but "sidebar", a missing one included, means the strip on top; toggleTabLayout()
// writes "top" for it.
BrowserWindow::Layout BrowserWindow::layoutFromPrefs() {
    auto value = oblet::Prefs::shared().d().string(oblet::Prefs::kTabLayout);
    return value == "sidebar" ? Layout::Sidebar : Layout::TopStrip;
}

// Puts the strip and the column into the root box again according to the preferences. It can run
// any number of times: the constructor calls it once, and applyLayoutToAll() after a preference
// has changed.
void BrowserWindow::applyLayout() {
    currentLayout = layoutFromPrefs();
    const bool sidebar = currentLayout == Layout::Sidebar;
    // On the first call neither widget has a parent; on later ones both must come out, because GTK
    // does not append a widget that already has one. Taking both out also lets them go back in the
    // right order, strip before column.
    if (tabStrip->get_parent()) {
        root.remove(*tabStrip);
    }
    if (column.get_parent()) {
        root.remove(column);
    }
    // A horizontal box puts the strip to the left of the column as a sidebar, a vertical one puts
    // it above as a row of tabs.
    root.set_orientation(sidebar ? Gtk::Orientation::HORIZONTAL : Gtk::Orientation::VERTICAL);
    tabStrip->setVertical(sidebar);
    sidebarButton.set_visible(sidebar);
    if (sidebar) {
        const bool hidden = oblet::Prefs::shared().d().boolean(oblet::Prefs::kSidebarHidden);
        tabStrip->set_visible(!hidden);
        tabStrip->set_size_request(240, -1);
        bar.set_margin_top(6);
        // Beside the sidebar a narrow gap; without it the window's edge, as along the top.
        bar.set_margin_start(hidden ? 10 : 8);
        bar.set_margin_bottom(6);
        bar.set_margin_end(10);
    } else {
        tabStrip->set_visible(true);
        // Undoes the 240 px minimum width of the sidebar, which would otherwise stay on the strip
        // after a switch to the top.
        tabStrip->set_size_request(-1, -1);
        bar.set_margin_top(4);
        bar.set_margin_start(10);
        bar.set_margin_bottom(6);
        bar.set_margin_end(10);
    }
    root.append(*tabStrip);
    root.append(column);
    tabStrip->rebuild();
    MenuState::push(*this);
}

// The layout is a shared preference, so a change has to reach the other windows too. A window that
// belongs to no Application gives a null pointer here and lays out only itself.
void BrowserWindow::applyLayoutToAll() {
    auto* app = dynamic_cast<Application*>(get_application().get());
    if (!app) {
        applyLayout();
        return;
    }
    for (BrowserWindow* window : app->windows()) {
        window->applyLayout();
    }
}

// From the top strip the first call switches to the sidebar and shows it, whatever the hidden flag
// was; from then on each call flips the flag. So top becomes sidebar shown, then sidebar hidden,
// then sidebar shown, and it never returns to the top strip: toggleTabLayout() does that.
void BrowserWindow::toggleSidebar() {
    auto& prefs = oblet::Prefs::shared().d();
    if (layoutFromPrefs() != Layout::Sidebar) {
        prefs.set(oblet::Prefs::kTabLayout, "sidebar");
        prefs.set(oblet::Prefs::kSidebarHidden, false);
    } else {
        prefs.set(oblet::Prefs::kSidebarHidden, !prefs.boolean(oblet::Prefs::kSidebarHidden));
    }
    applyLayoutToAll();
}

void BrowserWindow::toggleTabLayout() {
    auto& prefs = oblet::Prefs::shared().d();
    prefs.set(oblet::Prefs::kTabLayout, layoutFromPrefs() == Layout::Sidebar ? "top" : "sidebar");
    // Clearing the flag makes a switch to the sidebar show it, even if it was hidden when that
    // layout was last in use.
    prefs.set(oblet::Prefs::kSidebarHidden, false);
    applyLayoutToAll();
}

// Null when there is no current tab or the tab has no view, so callers check the result. The
// pointer is borrowed from the tab and is meant for immediate use, not for keeping.
WebKitWebView* BrowserWindow::webView() const {
    const auto& tab = model.current();
    auto web = tab ? tab->webIfLoaded() : nullptr;
    return web ? web->view() : nullptr;
}

// Without a current tab the toolbar keeps what it last showed. Otherwise everything is read afresh
// from the tab and its view, so it does not matter what changed or how often this is called. It
// also pushes the menu states, through refreshStar().
void BrowserWindow::refresh() {
    const TabRef& tab = model.current();
    if (!tab) {
        return;
    }
    // Text being typed is left alone, so a page that changes its address or progress meanwhile
    // does not wipe it.
    if (!address.editing()) {
        address.set_text(addressText(*tab));
    }
    auto web = tab->webIfLoaded();
    WebKitWebView* view = web ? web->view() : nullptr;
    // A tab without a view has no history to move in: both buttons are disabled, the reload button
    // shows its idle symbol and the progress is 0.
    back.set_sensitive(view && webkit_web_view_can_go_back(view));
    forward.set_sensitive(view && webkit_web_view_can_go_forward(view));
    const bool loading = view && webkit_web_view_is_loading(view);
    if (loading) {
        SymbolButton::set(reload, "xmark", "Stop");
        reload.set_tooltip_text("Stop");
    } else {
        SymbolButton::set(reload, "arrow.clockwise", "Reload");
        reload.set_tooltip_text("Reload (Ctrl+R)");
    }
    refreshShield();
    refreshMedia();
    progress.set_opacity(loading ? 1 : 0);
    progress.set_fraction(view ? webkit_web_view_get_estimated_load_progress(view) : 0);
    refreshStar();
    const std::string title = tab->title();
    set_title(title.empty() ? "ZezezIR" : title);
}

void BrowserWindow::refreshMedia() {
    const TabRef& tab = model.current();
    // With three items found the button shows with "3"; with none, or no tab, the count is "0" but
    // the button is hidden.
    const std::size_t count = tab ? MediaFinder::shared().items(*tab).size() : 0;
    videos.set_visible(count > 0);
    SymbolButton::setCounted(videos, "film", "Videos on this page", std::to_string(count));
}

void BrowserWindow::showMedia() {
    if (const TabRef& tab = model.current()) {
        MediaPanel::show(tab, *this, videos);
    }
}

void BrowserWindow::refreshShield() {
    const TabRef& tab = model.current();
    if (!tab) {
        return;
    }
    // A page may have no host. The shield then looks active if the preference is on, as there is
    // no site that could be exempt, but the button is disabled at the end because the panel works
    // per site.
    const auto host = tab->host();
    const bool active = oblet::Prefs::shared().d().boolean(oblet::Prefs::kAdBlock) &&
                        (!host || !AdBlock::shared().isAllowed(*host, isPrivate()));
    if (active) {
        // The count appears from 1 up: 5 blocked requests give "5", while 0 gives an empty text
        // instead of a zero.
        SymbolButton::setCounted(shield, "shield.lefthalf.filled", "Shield",
                                 tab->blockedCount >= 1 ? std::to_string(tab->blockedCount) : "");
        shield.remove_css_class("dim-label");
    } else {
        SymbolButton::setCounted(shield, "shield.slash", "Shield", "");
        shield.add_css_class("dim-label");
    }
    shield.set_sensitive(host.has_value());
}

void BrowserWindow::showShield() {
    const TabRef& tab = model.current();
    const auto host = tab ? tab->host() : std::nullopt;
    if (!host) {
        return;
    }
    // The panel's callback holds the tab weakly, so an open panel does not keep a closed tab
    // alive; if the tab has gone, only the shield is refreshed.
    std::weak_ptr<Tab> weakTab = tab;
    // The panel is given the site that Site::of derives from the host, or the host itself where it
    // derives none.
    ShieldPanel::show(shield, oblet::Site::of(*host).value_or(*host), tab->blockedCount,
                      isPrivate(), [this, weakTab] {
                          // Ad blocking changed for the site: its page loads again with or
                          // without the rules.
                          auto tab = weakTab.lock();
                          auto web = tab ? tab->webIfLoaded() : nullptr;
                          if (web) {
                              WebKitWebView* view = web->view();
                              // The page's blocking has to be set up before the reload, or the
                              // page would load under the previous choice. The manager comes from
                              // messagesManager() because a view made for window.open uses its
                              // opener's, not its own.
                              AdBlock::shared().preparePage(BrowserWebView::messagesManager(view),
                                                            view, tab->url(), isPrivate());
                              webkit_web_view_reload(view);
                          }
                          refreshShield();
                      });
}

void BrowserWindow::refreshStar() {
    const TabRef& tab = model.current();
    const auto url = tab ? tab->url() : std::nullopt;
    // The prefix matches both http: and https: addresses. Internal pages and other schemes, such
    // as file:, hide the star.
    const bool bookmarkable = url && !HomePage::isInternal(*url) && url->starts_with("http");
    star.set_visible(bookmarkable);
    if (bookmarkable && oblet::Bookmarks::shared().list().contains(*url)) {
        SymbolButton::set(star, "star.fill", "Bookmarked");
        star.add_css_class("bookmarked");
        star.set_tooltip_text("Remove bookmark (Ctrl+D)");
    } else {
        SymbolButton::set(star, "star", "Bookmark");
        star.remove_css_class("bookmarked");
        star.set_tooltip_text("Bookmark this page (Ctrl+D)");
    }
    // The menu states are pushed here because the star's state can change with no change in the
    // tab list, for instance when the page moves to another address.
    MenuState::push(*this);
}

// Shows one message at a time at the bottom of the page: an earlier one is removed at once, even
// in the middle of its fade.
void BrowserWindow::toast(const std::string& text) {
    lastToastText = text;
    // The labels are managed, so removing one from the overlay destroys it; the map's raw pointers
    // are cleared right after for that reason.
    for (auto& [id, pill] : toasts) {
        pageOverlay.remove_overlay(*pill);
    }
    toasts.clear();
    auto* pill = Gtk::make_managed<Gtk::Label>(text);
    pill->add_css_class("toast");
    pill->set_name("toast");
    pill->set_halign(Gtk::Align::CENTER);
    pill->set_valign(Gtk::Align::END);
    pill->set_margin_bottom(24);
    pill->set_can_target(false);
    pageOverlay.add_overlay(*pill);
    // Timers find their label by this number, not by pointer, since the label may be gone. If
    // toast 2 comes 1000 ms after toast 1, the timer of toast 1 still fires at 1600 ms, finds no
    // entry 1 at its first step and stops, leaving toast 2 its full time.
    const unsigned id = ++toastGeneration;
    toasts[id] = pill;
    // Both timers are tracked to the window, so sigc disconnects them when it is destroyed and
    // they do not run on a freed window.
    Glib::signal_timeout().connect_once(
        sigc::track_obj(
            [this, id] {
                // Fade over 0.3 s in ten steps, then remove; a newer toast may have taken
                // this one's place already.
                auto step = std::make_shared<int>(0);
                Glib::signal_timeout().connect(sigc::track_obj(
                                                   [this, id, step] {
                                                       auto it = toasts.find(id);
                                                       if (it == toasts.end()) {
                                                           return false;
                                                       }
                                                       // Steps 1 to 9, 30 ms apart, set the opacity from
                                                       // 0.9 down to 0.1; the tenth removes the label and
                                                       // ends the timer.
                                                       if (++*step < 10) {
                                                           it->second->set_opacity(1.0 -
                                                                                   *step / 10.0);
                                                           return true;
                                                       }
                                                       pageOverlay.remove_overlay(*it->second);
                                                       toasts.erase(it);
                                                       return false;
                                                   },
                                                   *this),
                                               30);
            },
            *this),
        1600);
}

std::vector<WebKitWebView*> BrowserWindow::shownPages() const {
    std::vector<WebKitWebView*> pages;
    for (const auto& web : shownWebs) {
        // A view can still be in the list after something else took its widget out of the window;
        // without a parent it is not on screen and is left out.
        if (gtk_widget_get_parent(web->widget())) {
            pages.push_back(web->view());
        }
    }
    return pages;
}

// Brings the page area in line with the model's shown tabs: one view directly in the content box,
// or two in the split pane. Calling it with nothing changed does nothing. When a single page is
// wanted, those it replaces stay until the idle callback below, so for that time the box can hold
// both the old and the new.
void BrowserWindow::showPages() {
    const auto shown = model.shownTabs();
    if (shown.empty()) {
        return;
    }
    std::vector<std::shared_ptr<BrowserWebView>> wanted;
    for (const auto& tab : shown) {
        // Called for its effect: it makes sure the tab has a view, so that webIfLoaded() on the
        // next line gives one. The code below uses the entries without a null check.
        tab->web();
        wanted.push_back(tab->webIfLoaded());
    }
    bool same = wanted.size() == shownWebs.size();
    for (std::size_t i = 0; same && i < wanted.size(); ++i) {
        // The same list is not enough: a view whose widget has lost its parent has to be placed
        // again.
        same = wanted[i] == shownWebs[i] && gtk_widget_get_parent(wanted[i]->widget());
    }
    if (same) {
        return;
    }
    // Pages leaving a single-page area stay in it until the main loop turns (before any
    // layout or drawing): WebKit never paints a page again that was hidden and shown
    // within one turn, as when tabs come and go in one go (two new tabs, then Close Other
    // Tabs).
    // So does a split left for a single page, with its pages but that one: both leaving at
    // once left GTK's pick of the widget under the pointer on the page area.
    const bool single = wanted.size() == 1;
    GtkWidget* split = GTK_WIDGET(splitPane.gobj());
    // True when going from two pages to one while the pane is still in place. For A and B becoming
    // A, the loop below takes A out and leaves B in the pane; for A and B becoming C, both stay in
    // it. The pane itself leaves later.
    const bool splitLeaves = single && splitPane.get_parent();
    // Only views outside the content box itself, such as those in the pane, are handled here; its
    // direct children are sorted out in the loop further down.
    for (const auto& web : shownWebs) {
        if (gtk_widget_get_parent(web->widget()) != GTK_WIDGET(content.gobj()) &&
            !(splitLeaves && web != wanted[0])) {
            web->removeFromParent();
        }
    }
    if (splitPane.get_parent() && !splitLeaves) {
        content.remove(splitPane);
    }
    std::vector<GRef<GtkWidget>> leaving;
    for (Gtk::Widget* child = content.get_first_child(); child;) {
        // Read before the child may be removed, since removal breaks the link to its sibling.
        Gtk::Widget* next = child->get_next_sibling();
        GtkWidget* widget = child->gobj();
        if (single && (WEBKIT_IS_WEB_VIEW(widget) || widget == split)) {
            if (widget != wanted[0]->widget()) {
                // The reference keeps the widget valid until the callback runs, even if its tab is
                // closed in the meantime.
                leaving.push_back(GRef<GtkWidget>::retain(widget));
            }
        } else {
            content.remove(*child);
        }
        child = next;
    }
    // Updated before the callback is queued, because the callback judges by this list what still
    // belongs on screen.
    shownWebs = wanted;
    if (!leaving.empty()) {
        Glib::signal_idle().connect_once(
            [leaving, window = std::weak_ptr<bool>(alive), this] {
                // The token is checked before any member is touched, since the window may have
                // closed after this was queued. The priority set at the end runs ahead of GTK's
                // own layout and drawing.
                if (window.expired()) {
                    return;
                }
                placeShownPage();
                for (const auto& page : leaving) {
                    // showPages() may have run again within the same turn, so the list is
                    // consulted as it is now: a page that came back stays, and the pane stays if
                    // two pages are shown again.
                    const bool shown =
                        page.get() == GTK_WIDGET(splitPane.gobj())
                            ? shownWebs.size() == 2
                            : std::any_of(shownWebs.begin(), shownWebs.end(), [&](const auto& web) {
                                  return web->widget() == page.get();
                              });
                    // A later call may already have moved or removed the widget, and
                    // gtk_box_remove needs a direct child of the box.
                    if (!shown && gtk_widget_get_parent(page.get()) == GTK_WIDGET(content.gobj())) {
                        gtk_box_remove(content.gobj(), page.get());
                        if (page.get() == GTK_WIDGET(splitPane.gobj())) {
                            // Its pages leave with it, as they did before it stayed.
                            gtk_paned_set_start_child(splitPane.gobj(), nullptr);
                            gtk_paned_set_end_child(splitPane.gobj(), nullptr);
                        }
                    }
                }
            },
            Glib::PRIORITY_HIGH_IDLE);
    }
    if (wanted.size() == 1) {
        GtkWidget* widget = wanted[0]->widget();
        // A page already in the box is not taken out and put back, which would hide and show it
        // within one turn.
        if (gtk_widget_get_parent(widget) != GTK_WIDGET(content.gobj())) {
            wanted[0]->removeFromParent();
            gtk_box_append(content.gobj(), widget);
        }
        return;
    }
    // GTK's pane does not accept a child that still has a parent, so both views come out of
    // wherever they are first. Only indexes 0 and 1 are used: the model is expected to show at
    // most two tabs.
    for (const auto& web : wanted) {
        web->removeFromParent();
    }
    gtk_paned_set_start_child(splitPane.gobj(), wanted[0]->widget());
    gtk_paned_set_end_child(splitPane.gobj(), wanted[1]->widget());
    content.append(splitPane);
    // Before its first layout the content box has width 0, so the window's width stands in. A
    // width of 1000 puts the divider at 500.
    const int width = content.get_width() > 0 ? content.get_width() : get_width();
    splitPane.set_position(width / 2);
}

// Called from the idle callback of showPages(), before the leaving widgets are removed. It does
// nothing for a split, an unmapped area, or a page that is hidden or not in the box.
void BrowserWindow::placeShownPage() {
    // GTK picks the widget under a pointer that has not moved again only when the one it
    // had goes (here, the leaving page), and never when a new one is laid out there: a page
    // still without a place then left the page area as that widget, and the next click
    // went to the area (the one after worked). The page takes the place it will be laid
    // out in before the leaving page goes, so GTK picks it.
    if (shownWebs.size() != 1 || !content.get_mapped()) {
        return;
    }
    GtkWidget* page = shownWebs[0]->widget();
    if (gtk_widget_get_parent(page) != GTK_WIDGET(content.gobj()) ||
        !gtk_widget_get_visible(page)) {
        return;
    }
    const int width = content.get_width();
    const int height = content.get_height();
    int minimum = 0, natural = 0;
    // GTK wants a widget measured before it is given a size. The results are not used, because the
    // page gets the whole area whatever it asks for.
    gtk_widget_measure(page, GTK_ORIENTATION_HORIZONTAL, height, &minimum, &natural, nullptr,
                       nullptr);
    gtk_widget_measure(page, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
    const GtkAllocation place{0, 0, width, height};
    gtk_widget_size_allocate(page, &place, -1);
}

// If AddressField::url makes no address of the text, nothing is loaded and the text stays as
// typed.
void BrowserWindow::go() {
    if (auto url = AddressField::url(address.get_text().raw())) {
        open(*url);
    }
}

void BrowserWindow::find(bool backwards) {
    WebKitWebView* view = webView();
    const std::string text = findField.get_text();
    if (!view) {
        return;
    }
    WebKitFindController* finder = webkit_web_view_get_find_controller(view);
    // Each page's finder reports to the window's status once.
    if (!g_object_get_data(G_OBJECT(finder), "zezezir-status")) {
        g_object_set_data(G_OBJECT(finder), "zezezir-status", this);
        g_signal_connect(finder, "found-text",
                         G_CALLBACK(+[](WebKitFindController*, guint, BrowserWindow* window) {
                             window->findStatus.set_text("");
                         }),
                         this);
        g_signal_connect(finder, "failed-to-find-text",
                         G_CALLBACK(+[](WebKitFindController*, BrowserWindow* window) {
                             window->findStatus.set_text("Not found");
                         }),
                         this);
    }
    // Emptying the field ends the search, which takes the highlights off the page, and clears a
    // "Not found" left from the last text.
    if (text.empty()) {
        webkit_find_controller_search_finish(finder);
        findStatus.set_text("");
        return;
    }
    // Wrapping lets a search go on from the other end of the page; G_MAXUINT puts no practical
    // limit on the number of matches.
    guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (backwards) {
        options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    }
    webkit_find_controller_search(finder, text.c_str(), options, G_MAXUINT);
}

// Ends the search on the page as well as hiding the bar, or the highlights would remain. Focus
// goes back to the page so that the next keys reach it and not the hidden field, whose text is
// kept.
void BrowserWindow::hideFind() {
    findBox.set_visible(false);
    findStatus.set_text("");
    if (WebKitWebView* view = webView()) {
        webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view));
        gtk_widget_grab_focus(GTK_WIDGET(view));
    }
}

void BrowserWindow::loadRequest(BrowserWebView& web, const std::string& url) {
    // WebKitGTK has no per-request time-out; its network layer applies its own.
    webkit_web_view_load_uri(web.view(), url.c_str());
}

} // namespace zezezir
