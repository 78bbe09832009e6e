#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdint>
#include <execinfo.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace oblet::test {

namespace {

// A crash prints what it was and its frames to stderr, then ends the process as it would
// have (leaving a core where the limits allow): a rare crash in a run of hundreds of tests
// otherwise leaves only "SEGFAULT" behind. The test executables export their symbols, so
// most frames carry a name, the rest an offset. Only async-signal-safe calls in here, but
// for backtrace(): glibc's may take the unwinder's lock or allocate, so a crash inside
// malloc or the unwinder can hang or end here without its frames (the warm-up at start
// loads the unwinder, so its first call allocates nothing). The core is the fallback.
class CrashLine final {
public:
    CrashLine& text(std::string_view part) {
        for (char c : part) {
            put(c);
        }
        return *this;
    }
    CrashLine& number(unsigned long value) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value && n < int(sizeof digits));
        while (n) {
            put(digits[--n]);
        }
        return *this;
    }
    CrashLine& hex(std::uintptr_t value) {
        text("0x");
        bool started = false;
        for (int shift = int(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
            const unsigned digit = (value >> shift) & 0xf;
            if (digit || started || shift == 0) {
                put("0123456789abcdef"[digit]);
                started = true;
            }
        }
        return *this;
    }
    void write() {
        put('\n');
        (void)!::write(STDERR_FILENO, line, length);
        length = 0;
    }

private:
    void put(char c) {
        if (length < sizeof line - 1) {
            line[length++] = c;
        }
    }
    char line[256];
    std::size_t length = 0;
};

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

// The program counter and stack pointer when the signal came; zero where unknown.
std::pair<std::uintptr_t, std::uintptr_t> registersOf(const void* context) {
    const auto* registers = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return {std::uintptr_t(registers->uc_mcontext.gregs[REG_RIP]),
            std::uintptr_t(registers->uc_mcontext.gregs[REG_RSP])};
#elif defined(__aarch64__)
    return {std::uintptr_t(registers->uc_mcontext.pc), std::uintptr_t(registers->uc_mcontext.sp)};
#else
    (void)registers;
    return {0, 0};
#endif
}

void printCrash(int signal, siginfo_t* info, void* context) {
    const auto [pc, sp] = registersOf(context);
    char thread[17] = {};
    ::prctl(PR_GET_NAME, thread, 0, 0, 0);
    CrashLine line;
    line.text("\n*** crashed: ").text(signalName(signal)).text(" (").number(unsigned(signal));
    if (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) {
        // Sent (abort(), kill): no address faulted; the sender is named instead.
        line.text("), sent by pid ").number(unsigned(info->si_pid));
    } else {
        line.text("), fault address ").hex(std::uintptr_t(info->si_addr));
    }
    line.text(", pc ")
        .hex(pc)
        .text(", thread \"")
        .text(thread)
        .text("\" (")
        .number(unsigned(::syscall(SYS_gettid)))
        .text(")")
        .write();
    // A call through a null pointer (or a return to 0) leaves the unwinder nothing to go
    // on: the frames stop at this handler and libc. Right after such a call the word at
    // the stack pointer is the address it would have returned to, in its caller.
    if (sp && sp % sizeof(void*) == 0) {
        void* caller = *reinterpret_cast<void* const*>(sp);
        line.text("*** word at the stack pointer ")
            .hex(sp)
            .text(": ")
            .hex(std::uintptr_t(caller))
            .text(" (the caller, after a call to a bad address):")
            .write();
        ::backtrace_symbols_fd(&caller, 1, STDERR_FILENO);
    }
    line.text("*** frames:").write();
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void printCrashes() {
    void* warmUp[1];
    ::backtrace(warmUp, 1); // loads the unwinder now, not inside the crash
    struct sigaction action = {};
    action.sa_sigaction = printCrash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

bool initGtk() {
    static const bool ok = [] {
        printCrashes();
        if (!gtk_init_check()) {
            return false;
        }
        Gtk::init_gtkmm_internals(); // gtkmm wrappers need their type registry
        return true;
    }();
    return ok;
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const WaitDeadline end(deadline);
    while (!done()) {
        if (end.passed()) {
            return false;
        }
        // Non-blocking turns with a short nap: a blocking iteration could sleep past the
        // deadline when nothing is scheduled.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(2000);
        }
    }
    return true;
}

void runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

bool waitForFrames(GtkWidget* widget, int frames, std::chrono::milliseconds deadline) {
    int begun = 0;
    // Held for the wait: a widget its window drops meanwhile (a list rebuilt) must still be
    // there to take its callback off.
    g_object_ref(widget);
    const guint tick = gtk_widget_add_tick_callback(
        widget,
        [](GtkWidget*, GdkFrameClock*, gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &begun, nullptr);
    const bool drawn = runUntil([&] { return begun >= frames; }, deadline);
    gtk_widget_remove_tick_callback(widget, tick);
    g_object_unref(widget);
    return drawn;
}

GdkTexture* snapshotWebView(WebKitWebView* view, std::chrono::milliseconds deadline) {
    // Shared with the callback, which may land after this gave up.
    struct Wait {
        GdkTexture* texture = nullptr; // owned until returned
        bool done = false;
        ~Wait() {
            if (texture) {
                g_object_unref(texture);
            }
        }
    };
    auto wait = std::make_shared<Wait>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(data));
            (*w)->texture =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            (*w)->done = true;
        },
        new std::shared_ptr<Wait>(wait));
    if (!runUntil([&] { return wait->done; }, deadline)) {
        return nullptr;
    }
    return std::exchange(wait->texture, nullptr);
}

GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (match(root)) {
        return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findWidget(child, match)) {
            return found;
        }
    }
    return nullptr;
}

std::vector<std::string> hiddenMenuItems(GtkWidget* popoverMenu) {
    GtkWidget* scroller =
        findWidget(popoverMenu, [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); });
    if (!scroller) {
        return {"<no scrolled list>"};
    }
    std::vector<std::string> hidden;
    std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
        // GTK's menu items are model buttons, a private type: known by its name.
        if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkModelButton") {
            gchar* text = nullptr;
            g_object_get(widget, "text", &text, nullptr);
            graphene_rect_t bounds;
            if (!gtk_widget_compute_bounds(widget, scroller, &bounds) || bounds.origin.y < 0 ||
                bounds.origin.y + bounds.size.height > gtk_widget_get_height(scroller) + 0.5) {
                hidden.emplace_back(text ? text : "");
            }
            g_free(text);
            return;
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            if (gtk_widget_get_visible(child)) {
                visit(child);
            }
        }
    };
    visit(scroller);
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    if (hidden.empty() && gtk_adjustment_get_upper(v) > gtk_adjustment_get_page_size(v) + 0.5) {
        hidden.emplace_back("<a scroll bar>");
    }
    return hidden;
}

std::string evaluate(WebKitWebView* view, const std::string& script) {
    // Shared with the callback, which may land after this gave up.
    struct Answer {
        bool done = false;
        std::string text;
    };
    auto answer = std::make_shared<Answer>();
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Answer>> answer(
                static_cast<std::shared_ptr<Answer>*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr)) {
                char* text = jsc_value_to_string(value);
                (*answer)->text = text;
                g_free(text);
                g_object_unref(value);
            }
            (*answer)->done = true;
        },
        new std::shared_ptr<Answer>(answer));
    runUntil([&] { return answer->done; });
    return answer->text;
}

LoadWatcher::LoadWatcher(WebKitWebView* view) : view(view) {
    g_object_ref(view);
    handler = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event == WEBKIT_LOAD_FINISHED) {
                ++static_cast<LoadWatcher*>(self)->finishedLoads;
            }
        }),
        this);
    failHandler = g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
            static_cast<LoadWatcher*>(self)->lastError =
                std::string(uri ? uri : "") + ": " + (error ? error->message : "unknown error");
            return FALSE;
        }),
        this);
}

LoadWatcher::~LoadWatcher() {
    g_signal_handler_disconnect(view, handler);
    g_signal_handler_disconnect(view, failHandler);
    g_object_unref(view);
}

bool LoadWatcher::waitForLoads(int count, std::chrono::milliseconds deadline) {
    return runUntil([&] { return finishedLoads >= count; }, deadline);
}

int distinctColours(GdkTexture* texture) {
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(size_t(width) * size_t(height) * 4);
    gdk_texture_download(texture, pixels.data(), size_t(width) * 4);
    std::set<guint32> colours;
    for (size_t i = 0; i + 3 < pixels.size() && colours.size() < 64; i += 4) {
        colours.insert(guint32(pixels[i]) | guint32(pixels[i + 1]) << 8 |
                       guint32(pixels[i + 2]) << 16 | guint32(pixels[i + 3]) << 24);
    }
    return int(colours.size());
}

std::filesystem::path snapshotDir() {
    const char* dir = g_getenv("ZEZEZIR_SNAPSHOT_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("test-snapshots");
}

bool savePng(GdkTexture* texture, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return gdk_texture_save_to_png(texture, path.c_str()) != FALSE;
}

SnapshotOnFailure::SnapshotOnFailure(GtkWidget* widget, std::string name)
    : widget(widget), name(std::move(name)) {
    g_object_ref(widget);
}

SnapshotOnFailure::~SnapshotOnFailure() {
    if (::testing::Test::HasFailure()) {
        if (GdkTexture* texture = snapshotWidget(widget)) {
            auto path = snapshotDir() / (name + ".png");
            if (savePng(texture, path)) {
                std::fprintf(stderr, "snapshot of failing test: %s\n", path.c_str());
            }
            g_object_unref(texture);
        }
    }
    g_object_unref(widget);
}

} // namespace oblet::test
