/*
 * Hashes a download's saved file on a detached thread and shows the digests on the main loop.
 * checksum() starts the work and posts the outcome back; showDigests() presents both digests and,
 * when asked to compare, opens a second alert with the verdict. Both callbacks hold only a weak
 * pointer to `self`, so neither keeps the window alive.
 */
#include "ZezezIR/downloads/DownloadsWindow.h"

#include "ObletCore/base/MainContext.h"
#include "ObletCore/download/Checksum.h"
#include "ZezezIR/downloads/Alert.h"

#include <thread>

namespace zezezir {

void DownloadsWindow::checksum(const oblet::Download& d) {
    if (!d.savedPath) {
        return;
    }
    // Copied because the thread can outlive both `d` and the list it came from.
    const std::string path = *d.savedPath;
    const std::string name = d.fileName;
    // Hashing a large file takes seconds: a thread of its own, the result to the main loop.
    std::thread([path, name, weak = std::weak_ptr<DownloadsWindow*>(self),
                 post = oblet::postToMainContext()] {
        auto result = oblet::Checksum::ofFile(path);
        post([result = std::move(result), name, weak]() mutable {
            // Locked here on the main loop, not in the thread, which never touches the window
            // itself.
            auto window = weak.lock();
            if (!window) {
                return;
            }
            if (result.ok()) {
                (*window)->showDigests(oblet::Download{.fileName = name}, result->md5,
                                       result->sha256);
            } else if (result.error().kind == oblet::Checksum::Failure::Kind::readFailed) {
                Alert alert;
                alert.message = "The checksum of “" + name + "” could not be computed";
                alert.detail = result.error().message;
                alert.show(*window);
            }
            // A file that can't be opened shows nothing, as for a record without a file.
        });
    }).detach();
}

// From checksum() the record carries a file name and nothing else, so no other field of `d` can be
// relied on here.
void DownloadsWindow::showDigests(const oblet::Download& d, std::string md5, std::string sha256) {
    Alert alert;
    alert.message = d.fileName;
    alert.detail = "MD5\n" + md5 + "\n\nSHA-256\n" + sha256;
    alert.buttons = {"Compare", "Close"};
    alert.field = "";
    alert.placeholder = "Paste a checksum to compare";
    alert.fieldWidth = 360;
    // Moves the strings, so it must come after the alert's detail text is built from them.
    const oblet::Checksum::Digests digests{std::move(md5), std::move(sha256)};
    alert.show(this, [weak = std::weak_ptr<DownloadsWindow*>(self),
                      digests](int button, const std::string& text) {
        auto window = weak.lock();
        // Button 0 is Compare, the first entry of `alert.buttons`.
        if (!window || button != 0) {
            return;
        }
        Alert verdict;
        verdict.message = oblet::Checksum::verdict(oblet::Checksum::matches(text, digests));
        verdict.show(*window);
    });
}

} // namespace zezezir
