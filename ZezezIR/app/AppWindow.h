#pragma once

namespace Gtk {
class Window;
}

namespace zezezir {

// The application's windows other than the browser windows (Settings, Library, Downloads,
// Boosts). Each belongs to the application while it is shown, so the application's keys
// and "app." buttons work in it, and the browser's close keys (Ctrl+W, Shift+Ctrl+W, the
// main menu's "win.closeCurrentTab" and "win.close") close it.
namespace AppWindow {

// Sets this up once, when the window is made.
void adopt(Gtk::Window& window);

} // namespace AppWindow

} // namespace zezezir
