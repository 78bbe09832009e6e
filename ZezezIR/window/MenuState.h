#pragma once

#include "ZezezIR/menus/MenuValidation.h"

namespace zezezir {

class BrowserWindow;

namespace MenuState {

// The validation inputs of a window.
MenuValidation::WindowState of(BrowserWindow& window);

// Sets the window's action states (enabled, the layout check, the current Space) and, when
// it is the active browser window (or none is), the main menu's changing titles and its
// Space items. Runs on every change the states depend on (the window's tab list, its
// current page and history, the layout, the bookmarks, the Spaces), so that menus and keys
// never act on a stale state. Pages report often: unless `force`d (the window just became
// the active one), nothing is pushed while the validation comes out as it did at the
// window's last push.
void push(BrowserWindow& window, bool force = false);

} // namespace MenuState

} // namespace zezezir
