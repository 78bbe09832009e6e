/*
 * Links page scripts, media finder and windows through two callbacks: a script's message goes to
 * the finder with a shared pointer to its tab, and a changed tab refreshes the windows where it is
 * current.
 */
#include "ZezezIR/media/MediaWiring.h"

#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <nlohmann/json.hpp>

namespace zezezir {

void installMedia() {
    PageScripts::setMediaSink([](const nlohmann::json& body, Tab& tab, BrowserWindow*) {
        MediaFinder::shared().report(body, tab.shared_from_this());
    });
    MediaFinder::shared().setChanged([](const Tab& tab) {
        for (BrowserWindow* window : BrowserWindow::all()) {
            if (window->current().get() == &tab) {
                window->refreshMedia();
            }
        }
    });
}

} // namespace zezezir
