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
    enum class WindowKind { Normal, Private };

    // Tests pass Flags::NON_UNIQUE so parallel runs don't hand their command line to
    // each other over D-Bus.
    static Glib::RefPtr<Application>
    create(Gio::Application::Flags extra = Gio::Application::Flags::NONE);

    // Arguments after the program name that don't start with "-" and parse as URLs
    // with a scheme.
    static std::vector<std::string> urlArguments(const std::vector<std::string>& args);

    // A shown window of that kind with one tab per address, or the home page without any.
    BrowserWindow* newWindow(const std::vector<std::string>& urls,
                             WindowKind kind = WindowKind::Normal);
    const std::vector<BrowserWindow*>& windows() const { return openWindows; }

protected:
    explicit Application(Gio::Application::Flags extra);
    void on_startup() override;
    int on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) override;
    void on_activate() override;

private:
    void windowClosed(BrowserWindow* window);

    std::vector<BrowserWindow*> openWindows; // owned by GTK; removed on close
};

} // namespace zezezir
