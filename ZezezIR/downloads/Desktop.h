#pragma once

#include <filesystem>
#include <string>

namespace zezezir {

// What the downloads UI asks of the desktop: the file manager, the default application
// of a file, and the count on the launcher icon. Every call returns at once.
namespace Desktop {

// The desktop file the launcher count is addressed to.
inline constexpr const char* kLauncherUri = "application://org.zezezir.ZezezIR.desktop";
inline constexpr const char* kLauncherPath = "/org/zezezir/ZezezIR/LauncherEntry";

// Shows the file selected in the file manager (its ShowItems D-Bus call); when no file
// manager answers, opens the folder that holds it.
void showInFolder(const std::filesystem::path& file);

// Opens a folder, or a file in its default application.
void open(const std::filesystem::path& path);

// Sets the launcher entry's count (the freedesktop launcher-entry signal); 0 hides it.
void setLauncherCount(int count);

// Adds a finished file to the recent files.
void addRecent(const std::filesystem::path& file);

} // namespace Desktop

} // namespace zezezir
