#include "tests/support/gui/RealInput.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace oblet::test::RealInput {

namespace {

Display* xDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

void key(Display* x, KeySym symbol, bool down) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, symbol), down, CurrentTime);
}

// Lets the X server and GTK see what was sent.
void settle(Display* x) {
    XSync(x, False);
    for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    g_usleep(30000);
    for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

} // namespace

bool available() {
    Display* x = xDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    return x && XTestQueryExtension(x, &event, &error, &major, &minor);
}

namespace {

// The pointer over (x, y) of the widget; false when it is not on screen.
bool moveTo(Display* display, GtkWidget* widget, double x, double y) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) {
        return false;
    }
    graphene_point_t inWidget{float(x), float(y)}, inNative{};
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &inWidget, &inNative)) {
        return false;
    }
    double offsetX = 0, offsetY = 0;
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    const int scale = gdk_surface_get_scale_factor(surface);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                          int((inNative.x + offsetX) * scale), int((inNative.y + offsetY) * scale),
                          &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    settle(display);
    return true;
}

} // namespace

bool click(GtkWidget* widget, double x, double y, unsigned button, unsigned modifiers) {
    Display* display = xDisplay();
    if (!display || !moveTo(display, widget, x, y)) {
        return false;
    }
    if (modifiers & Control) {
        key(display, XK_Control_L, true);
    }
    if (modifiers & Shift) {
        key(display, XK_Shift_L, true);
    }
    settle(display);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    settle(display);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    settle(display);
    if (modifiers & Shift) {
        key(display, XK_Shift_L, false);
    }
    if (modifiers & Control) {
        key(display, XK_Control_L, false);
    }
    settle(display);
    return true;
}

bool press(unsigned keysym, unsigned modifiers) {
    Display* display = xDisplay();
    if (!display) {
        return false;
    }
    if (modifiers & Control) {
        key(display, XK_Control_L, true);
    }
    if (modifiers & Shift) {
        key(display, XK_Shift_L, true);
    }
    key(display, keysym, true);
    key(display, keysym, false);
    if (modifiers & Shift) {
        key(display, XK_Shift_L, false);
    }
    if (modifiers & Control) {
        key(display, XK_Control_L, false);
    }
    settle(display);
    return true;
}

bool doubleClick(GtkWidget* widget, double x, double y) {
    Display* display = xDisplay();
    if (!display || !moveTo(display, widget, x, y)) {
        return false;
    }
    // Both presses reach the server at once, well inside any double-click time.
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    settle(display);
    return true;
}

} // namespace oblet::test::RealInput
