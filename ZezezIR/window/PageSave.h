#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace Gtk {
class Window;
}

namespace zezezir::PageSave {

// The file name offered for a page: its title (or "Page") made safe as a file name, then
// ".mhtml"; a title with "/" or a leading "." names no folder and no hidden file.
std::string proposedName(std::string_view title);

// The page as one MHTML document (WebKitGTK's single-file archive); on failure the text
// is none and the reason is given.
void archive(WebKitWebView* view,
             std::function<void(std::optional<std::string> bytes, std::string error)> done);

// Writes the bytes; the reason when that fails.
std::optional<std::string> write(const std::filesystem::path& path, const std::string& bytes);

// Archives the page, asks where to save it and writes it there; every failure shows an
// alert with its reason on the window.
void save(WebKitWebView* view, Gtk::Window& window);

} // namespace zezezir::PageSave
