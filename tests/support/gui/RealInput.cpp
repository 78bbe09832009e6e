#include "tests/support/gui/RealInput.h"

#include "tests/support/SkipOutsideCi.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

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

void holdModifiers(Display* x, unsigned modifiers, bool down) {
    if (modifiers & Control) {
        key(x, XK_Control_L, down);
    }
    if (modifiers & Shift) {
        key(x, XK_Shift_L, down);
    }
    if (modifiers & Alt) {
        key(x, XK_Alt_L, down);
    }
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

bool ready() {
    // The assertion and the skip end this lambda only; the caller returns on false.
    [] {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        if (!available()) {
            GTEST_SKIP() << skipOutsideCi("needs XTest");
        }
    }();
    return !::testing::Test::HasFatalFailure() && !::testing::Test::IsSkipped();
}

namespace {

struct ScreenPoint {
    Window window; // the widget's X window
    int x, y;      // root-window position
};

// Where a point of the widget is on the screen; none when the widget is not on an X surface.
std::optional<ScreenPoint> onScreen(Display* display, GtkWidget* widget, double x, double y) {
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
    const Window window = gdk_x11_surface_get_xid(surface);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display),
                          int((inNative.x + offsetX) * scale), int((inNative.y + offsetY) * scale),
                          &rootX, &rootY, &child);
    return ScreenPoint{window, rootX, rootY};
}

// Moves the pointer to (x, y) in the widget's coordinates; the widget's X window, or 0
// when the widget is not on screen.
Window pointTo(Display* display, GtkWidget* widget, double x, double y) {
    const auto at = onScreen(display, widget, x, y);
    if (!at) {
        return 0;
    }
    XTestFakeMotionEvent(display, -1, at->x, at->y, CurrentTime);
    settle(display);
    return at->window;
}

} // namespace

bool click(GtkWidget* widget, double x, double y, unsigned button, unsigned modifiers) {
    Display* display = xDisplay();
    if (!display || !pointTo(display, widget, x, y)) {
        return false;
    }
    holdModifiers(display, modifiers, true);
    settle(display);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    settle(display);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    settle(display);
    holdModifiers(display, modifiers, false);
    settle(display);
    return true;
}

bool clickNow(unsigned button) {
    Display* display = xDisplay();
    if (!display) {
        return false;
    }
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    return true;
}

bool hover(GtkWidget* widget, double x, double y, std::chrono::milliseconds deadline) {
    Display* display = xDisplay();
    if (!display || !pointTo(display, widget, x, y)) {
        return false;
    }
    return runUntil(
        [widget] { return gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT; },
        deadline);
}

bool clickHolding(GtkWidget* widget, double x, double y, unsigned button,
                  const std::function<bool()>& opened, std::chrono::milliseconds deadline) {
    Display* display = xDisplay();
    if (!display || !pointTo(display, widget, x, y)) {
        return false;
    }
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    settle(display);
    const bool done = runUntil(opened, deadline);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    settle(display);
    return done;
}

bool focus(GtkWidget* widget) {
    Display* display = xDisplay();
    // The pointer rests on the widget and its window takes the keyboard (no window
    // manager here to give it).
    const Window window = display ? pointTo(display, widget, 1, 1) : 0;
    if (!window) {
        return false;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    settle(display);
    // Keys sent before GTK saw the focus arrive would go nowhere.
    GtkRoot* root = gtk_widget_get_root(widget);
    for (int i = 0; i < 100 && GTK_IS_WINDOW(root) && !gtk_window_is_active(GTK_WINDOW(root));
         ++i) {
        settle(display);
    }
    return true;
}

bool key(GtkWidget* widget, unsigned long keysym, unsigned modifiers) {
    if (!focus(widget)) {
        return false;
    }
    Display* display = xDisplay();
    holdModifiers(display, modifiers, true);
    settle(display);
    // Down and up at once: a key held while the tests are slow would repeat.
    key(display, keysym, true);
    key(display, keysym, false);
    settle(display);
    holdModifiers(display, modifiers, false);
    settle(display);
    return true;
}

bool doubleClick(GtkWidget* widget, double x, double y) {
    Display* display = xDisplay();
    if (!display || !pointTo(display, widget, x, y)) {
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

bool press(unsigned keysym, unsigned modifiers) {
    Display* display = xDisplay();
    if (!display) {
        return false;
    }
    holdModifiers(display, modifiers, true);
    settle(display);
    key(display, keysym, true);
    key(display, keysym, false);
    settle(display);
    holdModifiers(display, modifiers, false);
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
    XTestFakeMotionEvent(display, -1, start->x, start->y, CurrentTime);
    settle(display);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    settle(display);
    // Small steps, so the drag passes its threshold and the target sees motion.
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i) {
        const int x = start->x + (end->x - start->x) * i / kSteps;
        const int y = start->y + (end->y - start->y) * i / kSteps;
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
