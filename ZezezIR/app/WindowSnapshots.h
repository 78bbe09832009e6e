#pragma once

#include "ObletCore/library/WindowSnapshot.h"

namespace zezezir {

class BrowserWindow;

// What the tab store keeps of an open window: its tabs of every Space in strip order
// (a sleeping tab's saved address, an awake tab's page), the current tab and the Space.
oblet::WindowSnapshot snapshotOf(const BrowserWindow& window);

} // namespace zezezir
