#pragma once

#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/tabs/TabRowLook.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GdkDrag GdkDrag;

namespace zezezir {

class BrowserWindow;

// One tab in the tab strip or the sidebar: its icon (a spinner while it loads), title,
// speaker while it plays sound and close button, with the tab's state in its background
// and opacity. A press selects the tab, a middle click closes it, and dragging carries
// the tab's id to the tab strips of the window.
class TabRow final : public Gtk::Box {
public:
    // The drag's content type: the app's own, so no other program takes a tab.
    static constexpr const char* kDragType = "application/x-org.zezezir.tab";

    TabRow(std::shared_ptr<Tab> tab, BrowserWindow& browser, bool vertical, bool inSplit,
           bool compact);
    ~TabRow() override;

    // Shows the tab as it is now.
    void update();
    void setInSplit(bool inSplit);

    const std::shared_ptr<Tab>& tab() const { return shown; }
    bool vertical() const { return isVertical; }
    bool compact() const { return isCompact; }
    const TabRowLook& look() const { return current; }
    // The icon shown now (tests).
    GdkPaintable* shownIcon() { return gtk_image_get_paintable(icon.gobj()); }
    // The width the strip gives the row.
    double preferredWidth = 160;

    // The id of the tab a drag of this process carries; none for any other drag.
    static std::optional<std::uint64_t> draggedTab(GdkDrag* drag);
    // Makes `widget` a drag source carrying the id of the tab `tab` gives at the start of a
    // drag; none given, no drag starts. Rows of other lists carry tabs this way too.
    static void carry(GtkWidget* widget, std::function<std::shared_ptr<Tab>()> tab);

private:
    void setHover(bool on);
    void pause();
    // The spinner and the speaker exist only in their states.
    void setLoading(bool on);
    void setPlaying(bool on);

    std::shared_ptr<Tab> shown;
    BrowserWindow& browser; // owns the tab view that owns this row
    bool isVertical;
    bool isCompact;
    bool inSplit;
    bool hover = false;
    TabRowLook current;
    std::optional<TabRowLook> shownLook; // what the widgets show now
    std::string shownLabel;
    Gtk::Image icon;
    Gtk::Label title;
    std::unique_ptr<Gtk::Spinner> spinner; // while loading
    std::unique_ptr<Gtk::Button> sound;    // while playing
    Gtk::Button close;
};

} // namespace zezezir
