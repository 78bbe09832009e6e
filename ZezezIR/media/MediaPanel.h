#pragma once

#include "ZezezIR/media/MediaFinder.h"

#include <gtkmm/listbox.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

class BrowserWindow;
class Tab;

// The popover of the videos button: what the media finder found on the tab's pages when
// it opened, one row per item, each downloadable by a double-click or its button.
class MediaPanel final : public Gtk::Popover {
public:
    static constexpr int kWidth = 380;    // pixels
    static constexpr int kRowHeight = 44; // pixels
    static constexpr int kEmptyHeight = 48;
    static constexpr int kRowsShown = 6;

    MediaPanel(std::shared_ptr<Tab> tab, BrowserWindow& window);
    ~MediaPanel() override;

    // A new panel on the anchor (the one before it closes); it removes itself when closed.
    static MediaPanel& show(const std::shared_ptr<Tab>& tab, BrowserWindow& window,
                            Gtk::Widget& anchor);
    // Removes the panel now showing on the anchor at once (the anchor is going away).
    static void dismiss(Gtk::Widget& anchor);
    // The panel now showing; none when closed.
    static MediaPanel* current() { return shown; }

    // "2:05", "1:02:03"; none when the seconds are not above 0 or too many to count.
    static std::optional<std::string> duration(double seconds);
    // "Stream · up to 1080p · 1:02:03 · ~1.5 GB".
    static std::string facts(const MediaFinder::Item& item);
    // The list area's height for that many rows.
    static int listHeight(std::size_t rows);

    const std::vector<MediaFinder::Item>& items() const { return rows; }
    Gtk::ListBox& list() { return table; }
    // The download flow of row `index`; nothing outside the rows or once the window is gone.
    void start(int index);

private:
    Gtk::Widget& rowView(int index);

    static inline MediaPanel* shown = nullptr;

    std::shared_ptr<Tab> tab;
    BrowserWindow* window; // not owned; checked against the open windows before use
    std::vector<MediaFinder::Item> rows;
    Gtk::ListBox table;
    Gtk::ScrolledWindow scroll;
};

} // namespace zezezir
