#pragma once

#include "ZezezIR/app/SignalConnection.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace zezezir {

// The app's side of counting blocked loads: WebKit's web processes run our extension
// (webextension/), which reports every load a content filter stopped to the page's view.
// The same block can be reported twice (the preload scanner and the parser both try), so
// a resource URL counts once per page load.
class BlockedLoads final {
public:
    // Points WebKit's web processes at the app's extension folder. Must run before the
    // first web view is made; later calls do nothing.
    static void useExtension();

    // True when the resource was not seen before on this page load.
    bool add(const std::string& resource);
    // A page load committed: its resources count again.
    void newPage() { seen.clear(); }

    // Watches one web view: `blocked` runs once per resource its filters stopped on each
    // page load. The handlers end with the returned connections.
    static std::vector<std::unique_ptr<SignalConnection>> watch(WebKitWebView* view,
                                                                std::function<void()> blocked);

private:
    std::set<std::string> seen;
};

} // namespace zezezir
