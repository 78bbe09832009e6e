#pragma once

// What the app tells every web process when the rules block more, for the web-process
// extension's frame loads (webextension/OwnFrameLoads). No GTK or WebKit here.

namespace zezezir::RulesGrew {

// Name of the WebKitUserMessage sent to every web process after a growth; no parameters.
inline constexpr const char* kMessageName = "zezezir.rules-grew";

// Makes a request conditional, so the engine registers no load for it (no record made of
// the frame's load under way, none read). RFC 9110 13.1.5: a server ignores If-Range on a
// request without Range, so the page gets what it asked for.
inline constexpr const char* kHeader = "If-Range";
inline constexpr const char* kHeaderValue = "\"-\"";

} // namespace zezezir::RulesGrew
