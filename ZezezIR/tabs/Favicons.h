#pragma once

#include "ObletCore/base/SerialQueue.h"
#include "ZezezIR/app/GRef.h"
#include "ZezezIR/tabs/IconFetches.h"

#include <sigc++/signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

typedef struct _GdkTexture GdkTexture;
typedef struct _WebKitWebView WebKitWebView;

namespace zezezir {

// Site icons, one per host key, in memory and as 32 x 32 RGBA PNG files in the support
// folder's "icons" folder. After a page loads, a script in the app's own script world picks
// the page's icon link; the icon is fetched alongside other hosts' icons (IconFetches: no
// cookies, 10 s of silence or 60 s in all, at most 512 KiB), decoded by gdk-pixbuf at
// 32 x 32 on the cache's queue and announced through `changed()`. Private windows keep
// their icons in memory only. Every failure is silent: a later load of the host tries
// again. Main thread, but for the fetches and the queue.
class Favicons final {
public:
    static constexpr const char* kChanged = "ZezezIR.faviconChanged";
    static constexpr int kSide = 32;                                 // pixels of a stored icon
    static constexpr std::size_t kMaxBytes = IconFetches::kMaxBytes; // largest answer
    static constexpr int kMaxDeclaredSide = 4096;                    // pixels an image may declare
    static constexpr auto kFresh = std::chrono::hours(24 * 7);

    // The process's cache in "<support>/icons", made on first use. Destroyed at exit without
    // waiting for any icon still on its way.
    static Favicons& shared();

    // `timing` bounds each fetch; tests change it.
    explicit Favicons(std::filesystem::path dir, IconFetches::Timing timing = {});
    ~Favicons();
    Favicons(const Favicons&) = delete;
    Favicons& operator=(const Favicons&) = delete;

    // A host without its leading "www." (as written), else lower-cased.
    static std::string hostKey(std::string_view host);
    // "<key with '/' as '_'>.png".
    static std::string fileName(std::string_view key);
    // The script that answers the resolved address of the page's best icon link: the one
    // whose size is nearest 64 (no size: 180 for an apple icon, else 16; mask icons never
    // count), else the origin's "/favicon.ico".
    static const char* pickerScript();
    // The bytes of a "data:" address; none when it is no data address.
    static std::optional<std::string> dataBytes(std::string_view url);
    // The image in `bytes` as a 32 x 32 RGBA PNG; none for no bytes, more than kMaxBytes,
    // no image, or an image that declares a side over kMaxDeclaredSide.
    static std::optional<std::string> toPng(std::string_view bytes);

    const std::filesystem::path& folder() const { return dir; }
    std::filesystem::path fileOf(std::string_view host) const;

    // After a main-frame load finished in a page of a window (private or not).
    void pageLoaded(WebKitWebView* web, bool isPrivate);
    // The host's icon from memory, else from its file; none without one.
    GRef<GdkTexture> image(const std::string& host);
    // Forgets every icon, in memory and on disk; a fetch under way then stores nothing.
    void clear();
    // Whether the host's icon is being picked or fetched now.
    bool isLoading(std::string_view host) const { return loading.contains(hostKey(host)); }
    // Emitted with the host key after an icon was stored.
    sigc::signal<void(const std::string&)>& changed() { return changedSignal; }

private:
    enum class Privacy { Normal, Private };
    void fetch(const std::string& url, const std::string& key, const std::string& page,
               Privacy privacy);
    void store(const std::optional<std::string>& png, const std::string& key, Privacy privacy,
               std::uint64_t generation);
    bool fresh(const std::string& key) const;

    std::filesystem::path dir;
    std::map<std::string, GRef<GdkTexture>> memory;
    std::set<std::string> missing; // keys whose file was looked for and not found
    std::set<std::string> loading; // keys being picked or fetched
    sigc::signal<void(const std::string&)> changedSignal;
    // Raised by clear(): answers of fetches begun before it are dropped, and writes that
    // were queued before it skip their file.
    std::atomic<std::uint64_t> generation{0};
    std::mutex diskLock; // a write and clear()'s emptying of the folder never overlap
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    oblet::SerialQueue queue{"zezezir.favicons"}; // decoding and disk writes
    IconFetches fetches; // last: ends its transfers before the queue it hands bodies to
};

} // namespace zezezir
