#pragma once

#include "ZezezIR/tabs/RowsView.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/tabs/TabRow.h"
#include "ZezezIR/tabs/TabsLayout.h"

#include <giomm/menu.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/connection.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkDrop GdkDrop;

namespace zezezir {

class BrowserWindow;

// The tabs of a window's current Space: a strip above the toolbar (pinned tabs as icons,
// then the others, then "+"), or a sidebar (the Space's name, PINNED rows, New Tab, the
// other rows, and the Space switcher at its foot). Rows are kept per tab id while their
// layout still fits and are placed by frame arithmetic. The view is also where tabs are
// dropped: it reorders them and, in the sidebar, pins or unpins by the drop point.
class TabsView final : public Gtk::Overlay {
public:
    explicit TabsView(BrowserWindow& browser);
    ~TabsView() override;

    // The sidebar (true) or the strip; the window rebuilds after setting it.
    void setVertical(bool vertical);
    bool vertical() const { return isVertical; }

    // Rebuilds now from the window's visible tabs; cancels a rebuild that was asked for.
    void rebuild();
    // Asks for one rebuild before GTK's next redraw; more requests until then add nothing.
    void setNeedsRebuild();
    // The strip's row width for the window's width now, and the rows placed again.
    void relayout();
    // Brings one tab's row up to date; nothing when it has none.
    void update(const Tab& tab);
    // Scrolls the tab's row into view.
    void reveal(const Tab& tab);

    // The row of a tab; none when it has none.
    TabRow* rowOf(const Tab& tab);
    // What the last rebuild shows, in order; the sidebar's foot holds the Space buttons.
    const std::vector<Gtk::Widget*>& items() const { return rowsView.items(); }
    Gtk::Box& footer() { return foot; }
    // The sidebar's New Tab button; none in the strip.
    Gtk::Widget* newTabButton() const { return newTab; }
    // How many rebuilds ran so far.
    int rebuilds() const { return rebuildCount; }
    // The drop line where a dragged tab would land, in this view's coordinates; none
    // while no tab drag hovers.
    std::optional<TabsLayout::Rect> dropLineFrame() const;

private:
    TabRow* rowFor(const std::shared_ptr<Tab>& tab, bool compact, bool inSplit);
    Gtk::Widget& keep(std::unique_ptr<Gtk::Widget> widget);
    Gtk::Widget& sectionLabel(const std::string& title);
    void buildFooter(bool show);
    Gtk::Widget& spaceMenuButton();
    void logArrangement();
    // Drops (the drop target's handlers).
    std::shared_ptr<Tab> draggedTab(GdkDrop* drop) const;
    std::vector<TabsLayout::Rect> rowFrames() const;
    int hover(GdkDrop* drop, double x, double y);
    bool dropAt(GdkDrop* drop, double x, double y);
    void hideDropLine();
    // Follows the window's width: the strip's row width depends on it.
    void size_allocate_vfunc(int width, int height, int baseline) override;

    BrowserWindow& browser; // owns this view
    bool isVertical = false;
    int rebuildCount = 0;
    Gtk::Box inner;
    Gtk::ScrolledWindow scroller;
    RowsView rowsView;
    Gtk::Box foot{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Box dropLine;
    Gtk::Widget* newTab = nullptr;                         // in `extras`
    std::map<std::uint64_t, std::unique_ptr<TabRow>> rows; // by tab id
    std::vector<std::unique_ptr<Gtk::Widget>> extras;      // labels, buttons, separators
    std::vector<std::unique_ptr<TabRow>> retired;          // replaced during a rebuild
    std::vector<std::unique_ptr<Gtk::Widget>> footItems;
    // The strip's Space menu, kept through rebuilds; shown while there are two Spaces.
    std::unique_ptr<Gtk::MenuButton> spaceButton;
    Glib::RefPtr<Gio::Menu> spaceMenu;
    std::string spaceFace;       // the current Space's name and symbol the button shows
    std::string spaceMenuListed; // the Spaces its menu lists
    sigc::connection pendingRebuild;
    sigc::connection pendingReveal;
    sigc::connection pendingRelayout;
    int laidOutFor = 0; // the window width of the last relayout
};

} // namespace zezezir
