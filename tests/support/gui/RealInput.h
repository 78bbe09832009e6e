#pragma once

#include "tests/support/gui/GuiTest.h"

#include <chrono>
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace oblet::test {

// Real pointer and key input through the X server (XTest), as a user's hand would give:
// the events reach GTK and WebKit as trusted events with their buttons and modifiers.
namespace RealInput {

enum Modifier : unsigned { None = 0, Control = 1, Shift = 2, Alt = 4 };

// False when the display is not X11 or has no XTest.
bool available();

// Readies a test that sends real input: GTK is up and XTest is there. False when not: the
// test has then failed (no display, or no XTest under CI: see skipOutsideCi) or been
// skipped, and its SetUp() or body returns at once:
//     if (!RealInput::ready()) return;
bool ready();

// Moves the pointer to (x, y) in the widget's coordinates and clicks `button` (1 left,
// 2 middle, 3 right) while holding the modifiers. False when the widget is not on screen.
bool click(GtkWidget* widget, double x, double y, unsigned button = 1,
           unsigned modifiers = Modifier::None);

// Moves the pointer to (x, y) in the widget's coordinates and waits until GTK has seen it
// there (the widget shows as hovered): a press that follows goes to the widget however
// slowly the motion arrives. False when the widget is not on screen or never shows as
// hovered within `deadline`.
bool hover(GtkWidget* widget, double x, double y, std::chrono::milliseconds deadline = kHangGuard);

// As click(), with the button held down until `opened()` is true, as a hand that waits
// for what its press opens (a menu) before letting go; the wait runs the main loop. False
// when the widget is not on screen or `opened()` stayed false within `deadline`; the
// button is let go either way.
bool clickHolding(GtkWidget* widget, double x, double y, unsigned button,
                  const std::function<bool()>& opened,
                  std::chrono::milliseconds deadline = kHangGuard);

// Clicks `button` where the pointer rests and returns without running the main loop: the
// press and release are at the X server, behind every request GTK made so far, and GTK
// finds them before any work it left for an idle, as with a quick hand or a busy machine.
// May be called from a signal handler. False without an X display.
bool clickNow(unsigned button);

// Moves the pointer onto the widget and gives its window the keyboard focus, as a window
// manager does for the window a user picks; returns once GTK saw its window become active.
// False when the widget is not on screen.
bool focus(GtkWidget* widget);

// Gives the keyboard focus to the widget's window and types the key (an X keysym, e.g.
// XK_n) while holding the modifiers. False when the widget is not on screen.
bool key(GtkWidget* widget, unsigned long keysym, unsigned modifiers = Modifier::None);

// Presses and releases the key (an X keysym such as 's') while holding the modifiers; it
// goes to the window that has the keyboard focus. False without an X display.
bool press(unsigned keysym, unsigned modifiers = Modifier::None);

// Presses the first button at (fromX, fromY) of `from`, moves the pointer in small steps to
// (toX, toY) of `to` and releases it there: a drag as a hand makes it. `beforeRelease`
// runs while the pointer rests on the target, still pressed. False when either widget is
// not on screen.
bool drag(GtkWidget* from, double fromX, double fromY, GtkWidget* to, double toX, double toY,
          const std::function<void()>& beforeRelease = {});

// Two quick left clicks at (x, y) in the widget's coordinates. False when the widget is
// not on screen.
bool doubleClick(GtkWidget* widget, double x, double y);

} // namespace RealInput
} // namespace oblet::test
