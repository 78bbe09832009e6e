#pragma once

#include "ObletCore/library/BrowserImport.h"

#include <filesystem>
#include <functional>
#include <string>

namespace Gtk {
class Window;
}

namespace zezezir {

// The import from other browsers: which browser (of those with data), the import itself
// into the shared bookmarks and history, and its summary. The import runs on the main
// thread between the choice and the summary.
namespace ImportDialog {

// Where the other browsers keep their folders: the XDG configuration folder.
std::filesystem::path defaultConfigDir();

// The summary's detail: "<b> bookmarks, <h> history entries", and ", <p> pinned tabs" when
// the sidebar gave any.
std::string summary(const oblet::BrowserImport::Result& result);

// Asks on `parent` (or on its own without one) which browser of `configDir` to import.
// With none found it offers a bookmarks file instead, through `chooseFile` (by default the
// application's bookmark-file import).
void ask(Gtk::Window* parent, std::function<void()> chooseFile = {},
         const std::filesystem::path& configDir = defaultConfigDir());

} // namespace ImportDialog
} // namespace zezezir
