#pragma once

// Shared by the app and its web-process extension: how a frame's scripts name the view they
// post from. WebKit hands the messages of a page opened by window.open (a view made on
// "create", related to its opener's) to the opener's user content manager, whatever manager
// the new view was given, so the manager alone can't tell the two pages apart.
namespace zezezir::PageView {

// The app's own script world, where the click capture runs.
inline constexpr const char* kWorld = "zezezir";

// The read-only global, set in every frame of both worlds before the page's scripts run, that
// holds the frame's page id (`webkit_web_view_get_page_id` of its view).
inline constexpr const char* kProperty = "__obletView";

// The read-only global function, set in every frame of the page's world before the page's
// scripts run, that sends its one argument (a JSON text) to the frame's own view as the
// user message kMessageName ("s"). The web process names the view, so a page can't post as
// another page, as it could through a message handler of the manager pages share.
inline constexpr const char* kPost = "__obletPost";
inline constexpr const char* kMessageName = "zezezir.page-message";

} // namespace zezezir::PageView
