#pragma once

#include <gtkmm/application.h>

#include <string>
#include <vector>

namespace zezezir {

class BrowserWindow;

// The application object: turns the command line into windows and keeps the list of
// open windows in the order they were opened.
class Application final : public Gtk::Application {
public:
    static Glib::RefPtr<Application> create();

    // Arguments after the program name that don't start with "-" and parse as URLs
    // with a scheme.
    static std::vector<std::string> urlArguments(const std::vector<std::string>& args);

    BrowserWindow* newWindow(const std::vector<std::string>& urls);
    const std::vector<BrowserWindow*>& windows() const { return openWindows; }

protected:
    Application();
    int on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) override;
    void on_activate() override;

private:
    std::vector<BrowserWindow*> openWindows; // owned by GTK; removed on close
};

} // namespace zezezir
