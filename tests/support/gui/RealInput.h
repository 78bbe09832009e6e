#pragma once

typedef struct _GtkWidget GtkWidget;

namespace oblet::test {

// Real pointer and key input through the X server (XTest), as a user's hand would give:
// the events reach GTK and WebKit as trusted events with their buttons and modifiers.
namespace RealInput {

enum Modifier : unsigned { None = 0, Control = 1, Shift = 2 };

// False when the display is not X11 or has no XTest.
bool available();

// Moves the pointer to (x, y) in the widget's coordinates and clicks `button` (1 left,
// 2 middle, 3 right) while holding the modifiers. False when the widget is not on screen.
bool click(GtkWidget* widget, double x, double y, unsigned button = 1,
           unsigned modifiers = Modifier::None);

// Presses and releases a key (an X keysym such as XK_z) with the modifiers, as the
// window with the keyboard focus gets it. False when the display is not X11.
bool press(unsigned keysym, unsigned modifiers = Modifier::None);

// Two quick left clicks at (x, y) in the widget's coordinates. False when the widget is
// not on screen.
bool doubleClick(GtkWidget* widget, double x, double y);

} // namespace RealInput
} // namespace oblet::test
