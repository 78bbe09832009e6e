#pragma once

#include "ZezezIR/menus/MenuValidation.h"

#include <set>
#include <string>

namespace zezezir {

class BrowserWindow;

namespace MenuState {

// The window's "win." actions that wait for their commands: left disabled, whatever the
// menu validation says.
const std::set<std::string>& waiting();

// The validation inputs of a window.
MenuValidation::WindowState of(BrowserWindow& window);

// Sets the window's action states (enabled, the layout check, the current Space) and, when
// it is the active browser window (or none is), the main menu's changing titles and its
// Space items.
void push(BrowserWindow& window);

} // namespace MenuState

} // namespace zezezir
