/*
 * Drives real browser windows through the commands of the tab menu, the main menu and the Space
 * editor, and checks tabs, Spaces, sound, cookies and dialogs afterwards. A test loads small
 * titled pages from a local HTTP server, fires a "win." action or calls the editor, then reads the
 * window's state. What depends on the web process, the network or real input arrives through the
 * main loop and is awaited with runUntil or waitForTitle; the rest is checked straight after the
 * call. Spaces, closed tabs and the private profile are shared by the process, so tests that add
 * Spaces remove them again before they end.
 */
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SpaceEditor.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gdkmm/clipboard.h>
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/popovermenu.h>
#include <webkit/webkit.h>

#include <X11/keysym.h>

#include <memory>
#include <tuple>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using TabRef = std::shared_ptr<Tab>;
namespace SpaceEditor = zezezir::SpaceEditor;

// The title doubles as the sign that a page has loaded, since the tests wait for it by name. It
// goes into the HTML unescaped, so it must hold no markup.
std::string titledPage(const std::string& title) {
    return "<!doctype html><title>" + title + "</title><body>" + title + "</body>";
}

// Runs a window action as the tab menu does: with the tab's id, 0 for none.
void act(BrowserWindow& window, const char* name, const TabRef& tab) {
    // The variant must be a 64-bit unsigned integer, the type these actions take; GTK does not run
    // an action whose parameter has another type.
    window.activate_action(std::string("win.") + name,
                           Glib::Variant<guint64>::create(tab ? tab->id : 0));
}

// Whether the keyboard focus of the widget's window is in it (an entry's is its text child).
bool holdsFocus(Gtk::Widget& widget) {
    // A widget outside any window has no root; the null then passes through the cast and the
    // answer is false.
    auto* root = GTK_WINDOW(gtk_widget_get_root(widget.gobj()));
    GtkWidget* focus = root ? gtk_window_get_focus(root) : nullptr;
    return focus && (focus == widget.gobj() || gtk_widget_is_ancestor(focus, widget.gobj()));
}

// GoogleTest builds a new fixture for each test, so the server, its routes and its request counts
// start afresh, while the shared Spaces and profiles do not.
class TabCommandsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test touches widgets
        // without a display.
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        for (const char* name : {"one", "two", "three", "four"}) {
            server.setRoute(std::string("/") + name + ".html",
                            Route::text(titledPage(name), "text/html"));
        }
    }

    std::unique_ptr<BrowserWindow>
    makeWindow(std::shared_ptr<Profile> profile = Profile::normal()) {
        // The window is presented at once because focus, mapping and real input need it on screen.
        // The caller owns it, and resetting the pointer closes it.
        auto window = std::make_unique<BrowserWindow>(std::move(profile));
        window->present();
        return window;
    }

    TabRef loaded(BrowserWindow& window, const char* name,
                  const std::optional<std::string>& space = {}) {
        // The route is named after its title, so "one" loads /one.html and waits for the title
        // "one". Without a space argument the window chooses where the tab goes.
        auto tab = window.newTab(server.url(std::string("/") + name + ".html"), nullptr, space);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. A page that fails to load is reported and the test goes on.
        EXPECT_TRUE(waitForTitle(tab, name));
        return tab;
    }

    // A window with pages one, two and three loaded, in that order, the first selected.
    std::tuple<std::unique_ptr<BrowserWindow>, TabRef, TabRef, TabRef> threeTabs() {
        auto window = makeWindow();
        auto one = loaded(*window, "one");
        auto two = loaded(*window, "two");
        auto three = loaded(*window, "three");
        // Each load opens another tab, so the first is selected explicitly to give the callers a
        // known current tab.
        window->selectTab(one);
        return {std::move(window), one, two, three};
    }

    TestHttpServer server;
};

TEST_F(TabCommandsWindowTest, MenuTabCommandsDuplicateCopyPinAndCloseGroups) {
    auto [window, one, two, three] = threeTabs();

    act(*window, "duplicateTab", one);
    ASSERT_EQ(window->tabs().size(), 4u);
    // The copy goes in next to its source: one, copy, two, three. Index 1 is therefore the new
    // tab, not page two.
    const TabRef copy = window->tabs()[1];
    EXPECT_EQ(window->current(), copy) << "right after the duplicated tab, selected";
    ASSERT_TRUE(waitForTitle(copy, "one"));
    // One request came from the first load and one from the duplicate, which fetches the page
    // itself.
    EXPECT_EQ(server.stats("/one.html").requests, 2);

    act(*window, "copyTabLink", two);
    EXPECT_EQ(window->lastToast(), "Link copied");
    std::optional<std::string> copied;
    // The read finishes on the main loop, so the callback runs inside the runUntil below. The
    // optional tells "not answered yet" from an empty text.
    window->get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
        copied = window->get_clipboard()->read_text_finish(result);
    });
    ASSERT_TRUE(runUntil([&] { return copied.has_value(); }));
    EXPECT_EQ(*copied, server.url("/two.html"));

    act(*window, "togglePin", three);
    EXPECT_TRUE(three->pinned);
    // Page three was opened last, yet pinned tabs lead the visible order, so it moves to the
    // front.
    EXPECT_EQ(window->visibleTabs().front(), three);

    // Close Other Tabs on the pinned tab keeps it and closes every unpinned tab; the
    // current tab was one of them, so the kept one shows.
    act(*window, "closeOtherTabs", three);
    EXPECT_EQ(window->tabs(), std::vector<TabRef>{three});
    EXPECT_EQ(window->current(), three);

    // An id of no tab here does nothing, even where the current tab would stand in.
    Tab stranger(nullptr);
    window->activate_action("win.togglePin", Glib::Variant<guint64>::create(stranger.id));
    // The pinned tab is also the current one here, so a fallback from an unknown id to the current
    // tab would show up as an unpin.
    EXPECT_TRUE(three->pinned);
    act(*window, "togglePin", nullptr); // the main menu's item: the current tab
    EXPECT_FALSE(three->pinned);
}

TEST_F(TabCommandsWindowTest, CloseToTheRightNumberKeysAndReopenTheLastClosed) {
    auto [window, one, two, three] = threeTabs();
    ASSERT_EQ(window->visibleTabs(), (std::vector<TabRef>{one, two, three}));

    // The cases build on each other: 5 has to leave the selection that 2 made, and 1 then brings
    // back the first tab, which the closing and reopening below start from.
    struct Case {
        int number;
        TabRef expected;
    };
    // 9 is the last tab; a number past the last changes nothing.
    for (const Case& c : std::vector<Case>{{9, three}, {2, two}, {5, two}, {1, one}}) {
        SCOPED_TRACE(c.number);
        // This action takes a plain int, the tab's number counted from 1, and not a tab id, so it
        // can't go through act().
        window->activate_action("win.selectTabNumber", Glib::Variant<int>::create(c.number));
        EXPECT_EQ(window->current(), c.expected);
    }

    act(*window, "closeTabsToRight", two);
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{one, two}));
    window->activate_action("win.reopenClosedTab");
    ASSERT_EQ(window->tabs().size(), 3u);
    // Page three was at index 2 when it closed. It comes back behind the current tab, page one,
    // which gives one, three, two.
    EXPECT_EQ(window->tabs()[1], window->current()) << "after the current tab";
    ASSERT_TRUE(waitForTitle(window->current(), "three"));
    EXPECT_EQ(window->current()->url(), server.url("/three.html"));
}

// A page that makes a one-second 440 Hz WAV in a Blob and plays it in a loop; its title
// says whether playing began.
constexpr const char* kSoundPage = R"(<!doctype html><title>sound</title><audio loop></audio>
<script>
var rate = 8000, n = rate, buf = new ArrayBuffer(44 + n * 2), v = new DataView(buf);
function text(at, t) { for (var i = 0; i < t.length; i++) v.setUint8(at + i, t.charCodeAt(i)); }
text(0, 'RIFF'); v.setUint32(4, 36 + n * 2, true); text(8, 'WAVE'); text(12, 'fmt ');
v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
v.setUint32(24, rate, true); v.setUint32(28, rate * 2, true); v.setUint16(32, 2, true);
v.setUint16(34, 16, true); text(36, 'data'); v.setUint32(40, n * 2, true);
for (var i = 0; i < n; i++)
  v.setInt16(44 + i * 2, Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate)), true);
var audio = document.querySelector('audio');
audio.src = URL.createObjectURL(new Blob([buf], {type: 'audio/wav'}));
audio.play().then(function () { document.title = 'playing'; },
                  function (e) { document.title = 'refused ' + e.name; });
</script>)";

TEST_F(TabCommandsWindowTest, PauseMediaStopsAPagePlayingSound) {
    // The clip loops, so the sound can't run out by itself. Were it to end after its one second,
    // the waits for silence below would pass without any pause.
    server.setRoute("/sound.html", Route::text(kSoundPage, "text/html"));
    auto window = makeWindow();
    auto quiet = loaded(*window, "one");
    auto sound = window->newTab(server.url("/sound.html"));
    // The title changes only when the promise of play() settles. A refusal leaves "refused" and
    // the error's name there, which the failure message prints.
    ASSERT_TRUE(waitForTitle(sound, "playing")) << sound->title();
    WebKitWebView* view = sound->web().view();
    // Two independent signs are awaited: WebKit's own view of audible output, and the tab's set of
    // playing frames. They need not change in the same turn of the main loop.
    ASSERT_TRUE(runUntil(
        [&] { return webkit_web_view_is_playing_audio(view) && !sound->playingFrames.empty(); }));
    EXPECT_TRUE(sound->busy()) << "a playing tab is never put to sleep";

    // From the main menu (no tab named): the current tab.
    act(*window, "pauseMedia", nullptr);
    ASSERT_TRUE(runUntil(
        [&] { return !webkit_web_view_is_playing_audio(view) && sound->playingFrames.empty(); }));
    EXPECT_EQ(evaluate(view, "document.querySelector('audio').paused"), "true");
    EXPECT_EQ(evaluate(view, "document.querySelector('audio').currentTime > 0"), "true")
        << "paused where it was, not reloaded";

    // From the tab menu of a background tab: that tab, while another is current.
    ASSERT_EQ(evaluate(view, "document.querySelector('audio').play().then(() => 1), 1"), "1");
    ASSERT_TRUE(runUntil([&] { return webkit_web_view_is_playing_audio(view); }));
    window->selectTab(quiet);
    // The resumed frame has to be on record before the pause; otherwise an empty set in the last
    // wait would prove nothing.
    ASSERT_TRUE(runUntil([&] { return !sound->playingFrames.empty(); }));
    act(*window, "pauseMedia", sound);
    ASSERT_TRUE(runUntil(
        [&] { return !webkit_web_view_is_playing_audio(view) && sound->playingFrames.empty(); }));
}

// The top page plays and holds a frame of another origin that plays and holds a frame of
// the top's origin that plays too: Pause Media silences all three, and the message that
// carries the pause across frames stays hidden from the pages' own listeners.
TEST_F(TabCommandsWindowTest, PauseMediaStopsSoundInEveryFrameOfEveryOrigin) {
    TestHttpServer other; // another port: another origin
    // Collects each message event that reaches the page's own listener, so that a pause message
    // leaking through can be counted afterwards.
    const std::string seen = "<script>window.seen = [];"
                             "addEventListener('message', function (e) { seen.push(e.data); });"
                             "</script>";
    // The pages nest across the two servers: top on the first, middle on the second, inner on the
    // first again. A pause that only reached frames of the top's origin directly would miss the
    // middle one.
    server.setRoute("/top.html", Route::text(std::string(kSoundPage) + "<iframe src=\"" +
                                                 other.url("/middle.html") + "\"></iframe>",
                                             "text/html"));
    other.setRoute("/middle.html", Route::text(std::string(kSoundPage) + seen + "<iframe src=\"" +
                                                   server.url("/inner.html") + "\"></iframe>",
                                               "text/html"));
    server.setRoute("/inner.html", Route::text(std::string(kSoundPage) + seen, "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/top.html"));
    ASSERT_TRUE(waitForTitle(tab, "playing")) << tab->title();
    WebKitWebView* view = tab->web().view();
    // The title speaks for the top page only, so the test also waits until top, middle and inner
    // are all recorded as playing.
    ASSERT_TRUE(runUntil([&] { return tab->playingFrames.size() == 3; }))
        << "playing frames: " << tab->playingFrames.size();
    // The inner frame has the top's origin: the top page can read it.
    const std::string inner = "frames[0].frames[0]";
    // Scripts may step through frames of another origin but not read their documents. The path
    // thus crosses the middle frame and reads only the inner one.
    ASSERT_EQ(evaluate(view, inner + ".document.title"), "playing");

    act(*window, "pauseMedia", tab);
    ASSERT_TRUE(runUntil([&] {
        return !webkit_web_view_is_playing_audio(view) && tab->playingFrames.empty();
    })) << "still playing: "
        << tab->playingFrames.size() << " frames";
    // The middle frame's audio element can't be read from here; the silent view and the empty set
    // of playing frames vouch for it.
    EXPECT_EQ(evaluate(view, "document.querySelector('audio').paused"), "true");
    EXPECT_EQ(evaluate(view, inner + ".document.querySelector('audio').paused"), "true");
    EXPECT_EQ(evaluate(view, inner + ".seen.length"), "0") << "the page saw the pause message";
}

TEST_F(TabCommandsWindowTest, OpenPrivatelyReusesThePrivateWindowAndHomeTabsStay) {
    auto window = makeWindow();
    auto one = loaded(*window, "one");
    // Opened before the command runs, so that there is a private window to reuse.
    auto privateWindow = makeWindow(Profile::privateProfile());
    auto hidden = loaded(*privateWindow, "two");

    act(*window, "openTabPrivately", one);
    ASSERT_EQ(privateWindow->tabs().size(), 2u) << "the open private window takes it";
    ASSERT_TRUE(waitForTitle(privateWindow->current(), "one"));
    EXPECT_EQ(window->tabs(), std::vector<TabRef>{one}) << "the tab itself stays";
    // The two are the normal and the private window; a third would mean the command had opened its
    // own.
    EXPECT_EQ(BrowserWindow::all().size(), 2u) << "no window was made";

    // A null tab sends id 0. Pinning and pausing take that as the current tab, whereas this
    // command ignores it.
    act(*window, "openTabPrivately", nullptr);
    EXPECT_EQ(privateWindow->tabs().size(), 2u) << "it acts on a menu tab only";
    auto home = window->newTab(std::nullopt);
    act(*window, "openTabPrivately", home);
    EXPECT_EQ(privateWindow->tabs().size(), 2u) << "the home page has no address to open";
    // The private window goes first, so that none is left on the profile when it is discarded.
    privateWindow.reset();
    Profile::discardPrivate();
}

TEST_F(TabCommandsWindowTest, SplitWithATabAndANewSplit) {
    auto window = makeWindow();
    auto one = loaded(*window, "one");
    auto two = loaded(*window, "two");

    // Page two was loaded last and is the current tab, so this asks for a split of one tab with
    // itself.
    act(*window, "splitWithTab", two);
    EXPECT_FALSE(window->split()) << "a split with the current tab itself does nothing";
    window->selectTab(one);
    act(*window, "splitWithTab", two);
    ASSERT_TRUE(window->split());
    // The current tab becomes the left half and the tab named by the menu the right half.
    EXPECT_EQ(*window->split(), std::make_pair(one, two));
    EXPECT_EQ(window->shownPages().size(), 2u);

    // The old split is closed first, so that the one seen below can only come from newSplit, which
    // pairs the current tab with a new one.
    window->activate_action("win.closeSplit");
    window->activate_action("win.newSplit");
    ASSERT_TRUE(window->split());
    const TabRef added = window->split()->second;
    EXPECT_EQ(window->split()->first, one);
    EXPECT_EQ(window->current(), added);
    // The new tab goes in right after the left one, ahead of page two, which had been its partner.
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{one, added, two}));
    EXPECT_TRUE(holdsFocus(window->addressField()));
}

TEST_F(TabCommandsWindowTest, SpacesStepMoveAndKeepTheirOwnCookiesOnceRehomed) {
    // Each answer sets the cookie for the whole site, so a second request from the same store
    // carries it and a request from a fresh store does not.
    Route cookie = Route::text(titledPage("jar"), "text/html");
    cookie.headers = {{"Set-Cookie", "jar=space-value; Path=/"}};
    server.setRoute("/jar.html", cookie);
    auto& spaces = oblet::Spaces::shared();
    // Tells the Spaces where data stores come from before the editor gives one to a Space further
    // down.
    spaces.useDataStores(zezezir::SpaceSessions::inProfileFolders());
    const oblet::Space jar = spaces.add("Jar", "cart.fill");

    auto window = makeWindow();
    auto one = loaded(*window, "one");
    window->activate_action("win.nextSpace");
    // Compared with the list's second entry rather than a fixed id, since stepping follows the
    // order of the list.
    EXPECT_EQ(window->space(), spaces.all()[1].id);
    window->activate_action("win.previousSpace");
    EXPECT_EQ(window->space(), "home");
    window->activate_action("win.previousSpace");
    EXPECT_EQ(window->space(), spaces.all().back().id) << "wraps to the last Space";
    window->switchSpace("home");

    // Moving the only tab of the Space leaves a home tab; both Spaces share the default
    // store, so the page is not loaded again.
    window->move(one, jar.id);
    EXPECT_EQ(one->space, jar.id);
    EXPECT_EQ(window->space(), "home");
    ASSERT_EQ(window->visibleTabs().size(), 1u);
    // Moving the tab away must not take the window along: it stays in "home" on a replacement tab.
    EXPECT_NE(window->current(), one);
    // Still the single request of the first load, so the move kept the live page.
    EXPECT_EQ(server.stats("/one.html").requests, 1);

    window->switchSpace(jar.id);
    auto tab = loaded(*window, "jar", jar.id);
    ASSERT_EQ(server.requests("/jar.html").size(), 1u);
    // The first visit only received the cookie. This second one shows that it is sent back,
    // without which its absence later would mean nothing.
    window->load(server.url("/jar.html"), tab);
    ASSERT_TRUE(runUntil([&] { return server.requests("/jar.html").size() == 2; }));
    EXPECT_TRUE(server.requests("/jar.html").back().header("Cookie"))
        << "without its own store the Space sends the cookie";

    // The editor's checkbox, ticked by hand, gives the Space its own store; the shown tab
    // wakes on it at once and sends no cookie.
    SpaceEditor::edit(spaces.get(jar.id), window.get(), {});
    // The sheet belongs to the open editor, and closing the editor clears shown(), so the pointer
    // is not used after the response below.
    const SpaceEditor::Sheet* sheet = SpaceEditor::shown();
    ASSERT_TRUE(sheet);
    GtkWidget* box = GTK_WIDGET(sheet->ownCookies->gobj());
    // A real click needs coordinates on a widget that is laid out. With height 0 the middle would
    // fall on the edge.
    ASSERT_TRUE(
        runUntil([&] { return gtk_widget_get_mapped(box) && gtk_widget_get_height(box) > 0; }));
    ASSERT_TRUE(waitForFrames(box));
    // The click lands 10 pixels from the left, halfway down; a box 24 pixels high is hit at (10,
    // 12).
    ASSERT_TRUE(RealInput::click(box, 10, gtk_widget_get_height(box) / 2.0));
    ASSERT_TRUE(runUntil([&] { return sheet->ownCookies->get_active(); }));
    sheet->dialog->response(Gtk::ResponseType::OK);
    // Emitting the response runs the handler before the call returns, so the store can be checked
    // without waiting.
    ASSERT_TRUE(spaces.get(jar.id)->dataStore);
    // The test loads nothing here: the third request comes from the shown tab waking on the new
    // store.
    ASSERT_TRUE(runUntil([&] { return server.requests("/jar.html").size() == 3; }));
    EXPECT_FALSE(server.requests("/jar.html").back().header("Cookie"));
    // The view is asked for again instead of being kept from earlier, because WebKit fixes a
    // view's network session when the view is created.
    EXPECT_EQ(webkit_web_view_get_network_session(tab->web().view()),
              zezezir::SpaceSessions::ofSpace(spaces, jar.id));
    // The window closes before its Space is removed. The list outlives this test, and others count
    // on finding no Space left over.
    window.reset();
    spaces.remove(jar.id);
}

TEST_F(TabCommandsWindowTest, NewSpaceFromTheEditorTakesTheNextNameAndSymbol) {
    auto& spaces = oblet::Spaces::shared();
    const oblet::Space second = spaces.add("Second", "briefcase.fill");
    // A precondition for the numbers below: with two Spaces present, the next one is offered as
    // "Space 3" with the symbol at index 2, counted from 0.
    ASSERT_EQ(spaces.all().size(), 2u);
    auto window = makeWindow();
    loaded(*window, "one");

    window->activate_action("win.newSpace");
    const SpaceEditor::Sheet* sheet = SpaceEditor::shown();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->symbol->get_selected(), 2u) << "star.fill";
    EXPECT_TRUE(holdsFocus(*sheet->name));
    GtkWidget* name = GTK_WIDGET(sheet->name->gobj());
    ASSERT_TRUE(
        runUntil([&] { return gtk_widget_get_mapped(name) && gtk_widget_get_height(name) > 0; }));
    // The picture is only a by-product, so a missing snapshot doesn't fail the test. The caller
    // owns the texture and must release it.
    if (GdkTexture* texture = snapshotWidget(GTK_WIDGET(sheet->dialog->gobj()))) {
        savePng(texture, snapshotDir() / "SpaceEditor.png");
        g_object_unref(texture);
    }
    // The key goes in as real input and is handled on the main loop, hence the wait for a third
    // Space after it.
    ASSERT_TRUE(RealInput::key(name, XK_Return)) << "the name field activates Create";
    ASSERT_TRUE(runUntil([&] { return spaces.all().size() == 3; }));
    const oblet::Space made = spaces.all().back();
    EXPECT_EQ(made.name, "Space 3");
    EXPECT_EQ(made.symbol, "star.fill");
    EXPECT_FALSE(made.dataStore);
    EXPECT_EQ(window->space(), made.id) << "the window switches to the new Space";
    // The new Space opens with a tab of its own, while page one stays in the Space where it was
    // loaded.
    EXPECT_EQ(window->visibleTabs().size(), 1u);
    window.reset();
    spaces.remove(made.id);
    spaces.remove(second.id);
}

TEST_F(TabCommandsWindowTest, DeletingASpaceClosesItsTabsInTheWindowsOpenAtTheAnswer) {
    auto& spaces = oblet::Spaces::shared();
    const oblet::Space doomed = spaces.add("Doomed", "flame.fill");
    auto first = makeWindow();
    auto second = makeWindow();
    auto third = makeWindow();
    auto keep = loaded(*first, "one", std::string("home"));
    auto a = loaded(*first, "two", doomed.id);
    auto pinned = loaded(*first, "three", doomed.id);
    // Pinned so that the deletion can show that a pin protects no tab from it.
    first->setPinned(pinned, true);
    auto b = loaded(*second, "four", doomed.id);
    loaded(*second, "one", std::string("home"));
    // This window has to be showing the doomed Space at the answer, so that its switch back to
    // "home" can be seen.
    second->switchSpace(doomed.id);
    auto c = loaded(*third, "two", doomed.id);
    loaded(*third, "three", std::string("home"));

    // Only puts the question. The Space and its tabs stay until the dialog gets its response.
    SpaceEditor::remove(doomed, *first);
    Gtk::MessageDialog* question = SpaceEditor::shownDelete();
    ASSERT_TRUE(question);
    // The count covers all three windows: two tabs in the first, one in the second and one in the
    // third make 4.
    EXPECT_EQ(question->property_text().get_value(), "Delete the Space “Doomed”?");
    EXPECT_EQ(question->property_secondary_text().get_value(),
              "Its 4 tabs will close. You can find them in History › Archive.");

    // A window closed while the question is open is never touched.
    third.reset();
    // Counted after the third window is gone, so that whatever its closing adds to the archive
    // isn't taken for the deletion's work.
    const auto archived = oblet::ClosedTabs::shared().archive().items().size();
    question->response(Gtk::ResponseType::OK);

    EXPECT_FALSE(spaces.get(doomed.id));
    EXPECT_EQ(first->tabs(), std::vector<TabRef>{keep});
    EXPECT_EQ(second->space(), "home") << "the window that showed it moved first";
    for (const auto& tab : second->tabs()) {
        EXPECT_EQ(tab->space, "home");
    }
    // Three and not the 4 of the question: the third window left with its tab before the answer,
    // so pages two, three and four remain.
    EXPECT_EQ(oblet::ClosedTabs::shared().archive().items().size(), archived + 3)
        << "the pinned tab is archived too";
    // The test's own reference keeps this tab alive after its window, so its Space can still be
    // read.
    EXPECT_EQ(c->space, doomed.id) << "the closed window's tab stays as it was";
}

TEST_F(TabCommandsWindowTest, DeletingTheOnlySpaceAsksNothing) {
    auto window = makeWindow();
    // Holds only if the tests before this one removed the Spaces they had added.
    ASSERT_EQ(oblet::Spaces::shared().all().size(), 1u);
    const oblet::Space only = oblet::Spaces::shared().all().front();
    SpaceEditor::remove(only, *window);
    EXPECT_EQ(SpaceEditor::shownDelete(), nullptr);

    // Its menu offers the editor but not the deletion.
    Gtk::PopoverMenu* menu = SpaceEditor::menu(only, *window, window->tabsView(), 4, 4);
    ASSERT_TRUE(menu);
    GMenuModel* model = menu->get_menu_model()->gobj();
    ASSERT_EQ(g_menu_model_get_n_items(model), 2);
    std::vector<std::string> actions;
    for (int i = 0; i < 2; ++i) {
        // The "s" format hands back a newly allocated string, so it is copied into the vector and
        // then freed.
        gchar* action = nullptr;
        ASSERT_TRUE(g_menu_model_get_item_attribute(model, i, "action", "s", &action));
        actions.emplace_back(action);
        g_free(action);
    }
    GtkWidget* popover = GTK_WIDGET(menu->gobj());
    // Finds a menu row by its exact label text and gives null while the row does not exist, which
    // the wait below relies on.
    auto labelled = [&](const char* text) {
        return findWidget(popover, [&](GtkWidget* w) {
            return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == text;
        });
    };
    ASSERT_TRUE(runUntil([&] { return labelled("Delete Space…") != nullptr; }));
    // Sensitivity counts the ancestors too, so the label of a disabled menu item reports false
    // although the label itself was never disabled.
    EXPECT_FALSE(gtk_widget_is_sensitive(labelled("Delete Space…")))
        << "Delete Space… is disabled with a single Space";
    EXPECT_TRUE(gtk_widget_is_sensitive(labelled("Edit Space…")));
    EXPECT_EQ(SpaceEditor::shownDelete(), nullptr);
    // Runs the first item's action from the popover, so the name is looked up where a click on the
    // item would look it up.
    ASSERT_TRUE(gtk_widget_activate_action(popover, actions[0].c_str(), nullptr));
    ASSERT_TRUE(SpaceEditor::shown());
    EXPECT_EQ(SpaceEditor::shown()->name->get_text().raw(), only.name);
    EXPECT_EQ(SpaceEditor::shown()->dialog->property_text().get_value(), "Edit Space");
    SpaceEditor::shown()->dialog->response(Gtk::ResponseType::CANCEL);
    // Cancel closes the editor within the response call, so nothing is shown straight afterwards.
    EXPECT_EQ(SpaceEditor::shown(), nullptr);
    menu->popdown();
}

} // namespace
