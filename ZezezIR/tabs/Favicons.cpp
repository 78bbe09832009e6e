/*
 * Finds, fetches, decodes and keeps one icon per host key. pageLoaded() decides whether a host
 * needs asking and runs the picker script; its answer goes to fetch(), then toPng() on the queue,
 * then store() back on the main thread. The `loading` set admits one such run per key, and each
 * way out of it has to erase the key. `generation` ties an answer to the cache contents it was
 * asked for, and `alive` tells late callbacks that the cache has gone. image() serves from memory
 * and falls back to the file.
 */
#include "ZezezIR/tabs/Favicons.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/ClockTime.h"
#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/tabs/TabIcon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace zezezir {

namespace {

constexpr std::size_t kChunk = 4096; // fed to the decoder at a time, so a refusal stops it

// The comparison is strict, so the earlier link wins a tie. A size such as "any" doesn't parse and
// takes the default: an apple icon without a size counts as 180, a distance of 116, and loses to a
// plain one counted as 16, a distance of 48. `best.href` is already resolved against the page,
// unlike the attribute.
constexpr const char* kPicker = R"JS((() => {
  let best = null, bestDistance = Infinity;
  for (const link of document.querySelectorAll('link[rel]')) {
    const rel = (link.getAttribute('rel') || '').toLowerCase();
    if (!rel.includes('icon') || rel.includes('mask') || !link.hasAttribute('href')) continue;
    let size = parseInt((link.getAttribute('sizes') || '').split('x')[0], 10);
    if (!size) size = rel.includes('apple') ? 180 : 16;
    const distance = Math.abs(size - 64);
    if (distance < bestDistance) { best = link; bestDistance = distance; }
  }
  return best ? best.href : location.origin + '/favicon.ico';
})())JS";

struct Decoding {
    bool refused = false;
};

// Bytes that GDK can't decode give an empty reference, which store() and image() both test for.
GRef<GdkTexture> textureOf(std::string_view png) {
    GBytes* bytes = g_bytes_new(png.data(), png.size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    return GRef<GdkTexture>::adopt(texture);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(g_ascii_tolower(char(c))); });
    return out;
}

} // namespace

Favicons& Favicons::shared() {
    static Favicons cache(oblet::supportDir() / "icons");
    return cache;
}

Favicons::Favicons(std::filesystem::path folder, IconFetches::Timing timing)
    : dir(std::move(folder)), fetches(timing) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
}

Favicons::~Favicons() = default;

std::string Favicons::hostKey(std::string_view host) {
    if (host.starts_with("www.")) {
        return std::string(host.substr(4));
    }
    return lowered(host);
}

std::string Favicons::fileName(std::string_view key) {
    // A '/' left in the key would make the name a path into a subfolder.
    std::string name(key);
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".png";
}

const char* Favicons::pickerScript() {
    return kPicker;
}

std::filesystem::path Favicons::fileOf(std::string_view host) const {
    return dir / fileName(hostKey(host));
}

// Splits at the first comma: "data:image/png;base64,AAAA" has the meta "image/png;base64" and the
// payload "AAAA", which decodes to three bytes. Percent escapes are undone before base64, so a '+'
// written as "%2B" decodes properly. A malformed escape gives none.
std::optional<std::string> Favicons::dataBytes(std::string_view url) {
    if (!lowered(url.substr(0, 5)).starts_with("data:")) {
        return std::nullopt;
    }
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string meta = lowered(url.substr(5, comma - 5));
    const std::string payload(url.substr(comma + 1));
    GBytes* raw = g_uri_unescape_bytes(payload.c_str(), payload.size(), nullptr, nullptr);
    if (!raw) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(raw, &size));
    // An empty payload may come back as a null pointer, which std::string must not be given even
    // with a length of zero.
    std::string bytes(data ? data : "", size);
    g_bytes_unref(raw);
    if (meta.ends_with(";base64")) {
        gsize decoded = 0;
        guchar* out = g_base64_decode(bytes.c_str(), &decoded);
        bytes.assign(reinterpret_cast<const char*>(out), decoded);
        g_free(out);
    }
    return bytes;
}

std::optional<std::string> Favicons::toPng(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxBytes) {
        return std::nullopt;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Decoding decoding;
    // Emitted once the header has told the image's size, before the pixels are decoded, so a huge
    // declared size is turned down early. The handler can't stop the loader itself; it sets the
    // flag that the feeding loop checks before its next chunk.
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* loader, int width, int height, gpointer data) {
                         if (width > kMaxDeclaredSide || height > kMaxDeclaredSide || width < 1 ||
                             height < 1) {
                             static_cast<Decoding*>(data)->refused = true;
                             return;
                         }
                         gdk_pixbuf_loader_set_size(loader, kSide, kSide);
                     }),
                     &decoding);
    bool fed = true;
    // The last chunk is what remains: 10000 bytes go in as 4096, 4096 and 1808.
    for (std::size_t at = 0; fed && !decoding.refused && at < bytes.size(); at += kChunk) {
        const std::size_t length = std::min(kChunk, bytes.size() - at);
        fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                                      length, nullptr);
    }
    // Closing a loader that was stopped early reports an error, which is what it is.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // Borrowed from the loader, so it isn't released here and the loader has to outlive its use
    // below.
    GdkPixbuf* decoded =
        fed && closed && !decoding.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<std::string> png;
    if (decoded) {
        // Some decoders ignore the size asked for; the stored icon is always the square.
        GdkPixbuf* square =
            gdk_pixbuf_get_width(decoded) == kSide && gdk_pixbuf_get_height(decoded) == kSide
                ? GDK_PIXBUF(g_object_ref(decoded))
                : gdk_pixbuf_scale_simple(decoded, kSide, kSide, GDK_INTERP_HYPER);
        // Adds an opaque alpha channel where there is none. The result is a new pixbuf either way,
        // hence its own release below.
        GdkPixbuf* rgba = square ? gdk_pixbuf_add_alpha(square, FALSE, 0, 0, 0) : nullptr;
        gchar* buffer = nullptr;
        gsize size = 0;
        if (rgba && gdk_pixbuf_save_to_buffer(rgba, &buffer, &size, "png", nullptr, nullptr)) {
            png = std::string(buffer, size);
        }
        g_free(buffer);
        if (rgba) {
            g_object_unref(rgba);
        }
        if (square) {
            g_object_unref(square);
        }
    }
    g_object_unref(loader);
    return png;
}

bool Favicons::fresh(const std::string& key) const {
    struct stat info {};
    if (::stat((dir / fileName(key)).c_str(), &info) != 0) {
        return false;
    }
    // The file's time is read as any stored time, clamped, so its age can't overflow. One
    // further ahead than the span is a clock set back since, or damage: waiting for it
    // would keep the icon as it is for as long.
    const auto age = std::chrono::system_clock::now() -
                     *oblet::ClockTime::fromCount(static_cast<double>(info.st_mtim.tv_sec));
    // With a span of seven days, a file six days old is fresh; one eight days old, or dated eight
    // days ahead, is not.
    return age < kFresh && age > -kFresh;
}

void Favicons::pageLoaded(WebKitWebView* web, bool isPrivate) {
    const char* uri = web ? webkit_web_view_get_uri(web) : nullptr;
    const auto parts = uri ? Url::parse(uri) : std::nullopt;
    if (!parts || !parts->scheme.starts_with("http") || !parts->host || parts->host->empty()) {
        return;
    }
    const std::string key = hostKey(*parts->host);
    // A second load of the host while its icon is on the way asks nothing.
    if (loading.contains(key)) {
        return;
    }
    // An icon in memory is enough for a private page, whatever its age. A normal page also needs a
    // fresh file, so an icon first stored by a private window, which has no file, is fetched again
    // and then written to disk.
    if (memory.contains(key)) {
        if (isPrivate || fresh(key)) {
            return;
        }
    } else if (!isPrivate && fresh(key) && image(*parts->host)) {
        return;
    }
    loading.insert(key);
    // Carried through the asynchronous script call on the heap; the callback takes ownership on
    // entry and so frees it on each return.
    struct Ask {
        Favicons* cache;
        std::weak_ptr<bool> alive;
        std::string key;
        std::string page;
        Privacy privacy;
    };
    auto* ask = new Ask{this, alive, key, uri, isPrivate ? Privacy::Private : Privacy::Normal};
    webkit_web_view_evaluate_javascript(
        web, kPicker, -1, PageScripts::kWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            std::optional<std::string> href;
            if (value && jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                href = text;
                g_free(text);
            }
            if (value) {
                g_object_unref(value);
            }
            // The cache may have been destroyed while the script ran, so `ask->cache` is not
            // touched before this test. The script's value is released first, as that is due
            // either way.
            if (ask->alive.expired()) {
                return;
            }
            if (href && Url::parse(*href)) {
                ask->cache->fetch(*href, ask->key, ask->page, ask->privacy);
            } else {
                ask->cache->loading.erase(ask->key);
            }
        },
        ask);
}

void Favicons::fetch(const std::string& url, const std::string& key, const std::string& page,
                     Privacy privacy) {
    const auto parts = Url::parse(url);
    const std::string scheme = parts ? lowered(parts->scheme) : "";
    if (scheme != "http" && scheme != "https" && scheme != "data") {
        loading.erase(key);
        return;
    }
    // A data address involves no request, so the ad check is for web addresses alone.
    if (scheme != "data" && AdBlock::shared().isAdPage(url, page, privacy == Privacy::Private)) {
        loading.erase(key);
        return;
    }
    // Taken when the fetch starts: if it is 3 here and clear() raises it to 4 meanwhile, store()
    // drops the answer.
    const std::uint64_t asked = generation;
    std::weak_ptr<bool> weak = alive;
    // Decoded on the queue, stored on the main thread.
    auto decode = [this, weak, key, privacy, asked](std::optional<std::string> bytes) {
        // For a web address this runs on the fetch worker's thread. Using the queue there relies
        // on `fetches` being the last member: it is destroyed first and joins its worker while the
        // queue still exists.
        queue.async([this, weak, key, privacy, asked, bytes = std::move(bytes)] {
            std::optional<std::string> png = bytes ? toPng(*bytes) : std::nullopt;
            oblet::postToMainContext()([this, weak, key, privacy, asked, png = std::move(png)] {
                // Tested on the main thread, where the cache lives, so it can't be destroyed
                // between the test and the call.
                if (!weak.expired()) {
                    store(png, key, privacy, asked);
                }
            });
        });
    };
    if (scheme == "data") {
        decode(dataBytes(url));
    } else {
        fetches.get(url, {{"User-Agent", UserAgent::text()}}, std::move(decode));
    }
}

void Favicons::store(const std::optional<std::string>& png, const std::string& key, Privacy privacy,
                     std::uint64_t asked) {
    // Comes before the early returns, so that a failed or outdated answer also lets a later load
    // ask again.
    loading.erase(key);
    if (!png || asked != generation) {
        return;
    }
    GRef<GdkTexture> texture = textureOf(*png);
    if (!texture) {
        return;
    }
    memory[key] = texture;
    missing.erase(key);
    if (privacy == Privacy::Normal) {
        queue.async([this, key, bytes = *png, asked] {
            // The generation is compared under the lock. Either the write finishes first and
            // clear() then deletes its file, or clear() has raised the number and the write is
            // skipped; no old icon reappears in an emptied folder.
            std::lock_guard lock(diskLock);
            if (asked == generation) {
                oblet::AtomicFile::write(dir / fileName(key), bytes);
            }
        });
    }
    TabIcon::forget(key);
    // Emitted last, so a handler that calls image() gets the new texture.
    changedSignal.emit(key);
}

GRef<GdkTexture> Favicons::image(const std::string& host) {
    const std::string key = hostKey(host);
    if (auto it = memory.find(key); it != memory.end()) {
        return it->second;
    }
    // Remembers failed lookups, so repeated calls for a host without an icon don't read the disk
    // each time. A file that doesn't decode counts as missing too. store() or clear() lifts the
    // mark.
    if (missing.contains(key)) {
        return {};
    }
    GRef<GdkTexture> texture;
    if (auto bytes = oblet::AtomicFile::read(dir / fileName(key))) {
        texture = textureOf(*bytes);
    }
    if (texture) {
        memory[key] = texture;
    } else {
        missing.insert(key);
    }
    return texture;
}

// `loading` is left alone: a fetch under way still ends in store(), which erases its key before it
// drops the outdated answer.
void Favicons::clear() {
    memory.clear();
    missing.clear();
    {
        std::lock_guard lock(diskLock);
        ++generation;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        // The folder is made again at once because later writes expect it to exist.
        std::filesystem::create_directories(dir, ignored);
    }
    TabIcon::forgetAll();
}

} // namespace zezezir
