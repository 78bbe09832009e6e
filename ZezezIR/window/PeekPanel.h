#pragma once

#include "ZezezIR/tabs/Tab.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>

namespace zezezir {

class BrowserWindow;

// A floating panel over a browser window showing one tab that is not among its tabs.
class PeekPanel final : public Gtk::Window {
public:
    PeekPanel(std::shared_ptr<Tab> tab, BrowserWindow& browser);
    ~PeekPanel() override;

    void refreshTitle();
    const std::shared_ptr<Tab>& tab() const { return shown; }

private:
    std::shared_ptr<Tab> shown;
    BrowserWindow& browser; // the panel's parent window, which outlives it
    Gtk::Box box{Gtk::Orientation::VERTICAL};
    Gtk::Label heading;
};

} // namespace zezezir
