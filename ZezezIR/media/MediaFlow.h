#pragma once

#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/media/MediaRequests.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zezezir {

class BrowserWindow;
class Tab;

// Turns something playable into a queued download: an item the media finder found, or
// a playlist a page offered or the user pasted. Streams are read, live and protected
// ones refused, a quality picked by "defaultQuality" or by asking, then the download
// dialog and the engine. Main thread; only the playlist reads run elsewhere.
namespace MediaFlow {

struct Choice {
    std::optional<oblet::M3u8::Variant> variant; // none: the playlist lists no qualities
    std::int64_t size = -1;                      // bytes, an estimate; -1: unknown
};

using ChoiceDone = std::function<void(std::optional<Choice>)>;

inline constexpr const char* kCantRead = "Couldn't read this video";
inline constexpr const char* kRefused = "This video can't be downloaded";
inline constexpr const char* kRefusedDetail = "It is a live stream or protected (DRM).";
inline constexpr const char* kChooseQuality = "Choose a quality";

// The choice made without asking: none, one quality, or "best"/"smallest" among several;
// none when the user is to be asked.
std::optional<Choice> preset(const std::vector<oblet::M3u8::Variant>& variants, double duration,
                             const std::string& preference);
// A quality sheet entry: "720p  —  ~1.2 GB", the size only when known.
std::string entryTitle(const oblet::M3u8::Variant& variant, double duration);

// The proposed file name of a found item; `title` is its tab's page title.
std::string name(const MediaFinder::Item& item, const std::optional<std::string>& title);
// "Trip.mp4" with a height of 1080 is "Trip 1080p.mp4"; no change below 1.
std::string withHeight(const std::string& name, int height);
// The name of a playlist a page sent: "index 720p.mp4".
std::string playlistName(const std::string& url, int height);

// Asks when the preference says so; `done` runs exactly once (none: cancelled).
void chooseVariant(const std::vector<oblet::M3u8::Variant>& variants, double duration,
                   GtkWindow* window, ChoiceDone done);

// The download of a found item (the media panel).
void download(const MediaFinder::Item& item, const std::shared_ptr<Tab>& tab,
              BrowserWindow& window);

// The download of a playlist address; returns at once, the playlist is read off the
// main thread. Without a window the dialogs are windows of their own.
void downloadHLS(const std::string& url, std::map<std::string, std::string> headers,
                 std::optional<std::string> page, bool isPrivate, GtkWindow* window,
                 std::optional<std::string> store);

// "This video can't be downloaded" on the window.
void refuse(GtkWindow* window);

} // namespace MediaFlow

} // namespace zezezir
