#include "tests/support/gui/RealInput.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <utility>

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

// The root-window position of a point of the widget; none when it is not on an X surface.
std::optional<std::pair<int, int>> onScreen(Display* display, GtkWidget* widget, double x,
                                            double y) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!display || !surface || !GDK_IS_X11_SURFACE(surface)) {
        return std::nullopt;
    }
    graphene_point_t inWidget{float(x), float(y)}, inNative{};
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &inWidget, &inNative)) {
        return std::nullopt;
    }
    double offsetX = 0, offsetY = 0;
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    const int scale = gdk_surface_get_scale_factor(surface);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                          int((inNative.x + offsetX) * scale), int((inNative.y + offsetY) * scale),
                          &rootX, &rootY, &child);
    return std::pair{rootX, rootY};
}

bool click(GtkWidget* widget, double x, double y, unsigned button, unsigned modifiers) {
    Display* display = xDisplay();
    const auto at = onScreen(display, widget, x, y);
    if (!at) {
        return false;
    }
    XTestFakeMotionEvent(display, -1, at->first, at->second, CurrentTime);
    settle(display);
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

bool drag(GtkWidget* from, double fromX, double fromY, GtkWidget* to, double toX, double toY,
          const std::function<void()>& beforeRelease) {
    Display* display = xDisplay();
    const auto start = onScreen(display, from, fromX, fromY);
    const auto end = onScreen(display, to, toX, toY);
    if (!start || !end) {
        return false;
    }
    XTestFakeMotionEvent(display, -1, start->first, start->second, CurrentTime);
    settle(display);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    settle(display);
    // Small steps, so the drag passes its threshold and the target sees motion.
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i) {
        const int x = start->first + (end->first - start->first) * i / kSteps;
        const int y = start->second + (end->second - start->second) * i / kSteps;
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        settle(display);
    }
    settle(display);
    if (beforeRelease) {
        beforeRelease();
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    settle(display);
    settle(display);
    return true;
}

} // namespace oblet::test::RealInput
