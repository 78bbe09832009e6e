/*
 * Carries a found item or a playlist address through the steps that end in the download engine:
 * refuse what can't be saved, settle a quality, propose a name, show the download dialog, queue
 * the answer. A found item already brings its qualities and size, so download reads no playlist,
 * while downloadHLS first reads one on a worker lane and asks its questions in the answer
 * callback. A Queue value is filled early and copied through the callbacks, because the entry
 * function has returned by the time the user answers. A stream passes through confirm and a plain
 * file skips it, but both reach the engine by enqueue.
 */
#include "ZezezIR/media/MediaFlow.h"

#include "ObletCore/download/FileName.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/downloads/DownloadDialog.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/downloads/DownloadText.h"
#include "ZezezIR/media/MediaWorkers.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <glib.h>
#include <gtkmm/window.h>

#include <array>

namespace zezezir::MediaFlow {

namespace {

// The last path segment of a URL and its pieces.
struct LastPart {
    std::string base;      // without the extension
    std::string extension; // without the dot; empty when none
};

// Splits at the last dot only: "clip.part.mp4" gives "clip.part" and "mp4". A leading dot belongs
// to the name, so ".hidden" keeps its dot and has no extension.
LastPart lastPart(const std::string& url) {
    std::string last = oblet::M3u8::lastPathComponent(url);
    if (last == "/") {
        last.clear(); // the root has no name of its own
    }
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {last, ""};
    }
    return {last.substr(0, dot), last.substr(dot + 1)};
}

// Names that say nothing about the content. They are compared with a lowered base, so entries here
// must be lower case.
constexpr std::array<std::string_view, 9> kGenericNames = {"index", "master",   "playlist",
                                                           "video", "manifest", "chunklist",
                                                           "media", "stream",   "prog_index"};

void alert(const std::string& message, const std::string& detail, GtkWindow* window) {
    Alert a;
    a.message = message;
    a.detail = detail;
    a.show(window ? Glib::wrap(window) : nullptr);
}

void cantRead(const std::string& url, GtkWindow* window) {
    alert(kCantRead, url, window);
}

// The one engine call every flow ends in.
struct Queue {
    oblet::DlType type = oblet::DlType::file;
    std::map<std::string, std::string> headers;
    std::optional<std::string> page;
    bool isPrivate = false;
    std::optional<std::string> store;
};

void enqueue(const Queue& q, const std::string& url, const std::optional<std::string>& audio,
             const DownloadDialog::Choice& choice) {
    oblet::DownloadEngine::NewDownload add;
    add.url = url;
    add.fileName = choice.name;
    add.type = q.type;
    add.headers = q.headers;
    // Callers fill in `page` whether or not the download is private; this is where a private one
    // loses it.
    add.pageUrl = q.isPrivate ? std::nullopt : q.page;
    add.audioUrl = audio;
    add.folder = choice.folder;
    add.isPrivate = q.isPrivate;
    add.later = choice.later;
    add.store = q.store;
    DownloadManager::shared().engine().add(std::move(add));
}

// The dialog, then the engine with the chosen quality's address and its audio.
void confirm(const std::string& fileName, const Choice& choice, const std::string& ownUrl,
             const std::optional<std::string>& host, GtkWindow* window, Queue q) {
    // A chosen quality is downloaded from its own address, with its separate audio if it names
    // one; otherwise the playlist's own address is used. Both are copied out here because `choice`
    // is a reference that may be gone when the dialog answers.
    const std::string url = choice.variant ? choice.variant->url : ownUrl;
    const auto audio = choice.variant ? choice.variant->audioURL : std::nullopt;
    DownloadDialog::show(fileName, choice.size, host, window,
                         [q = std::move(q), url, audio](std::optional<DownloadDialog::Choice> c) {
                             // An empty answer queues nothing.
                             if (c) {
                                 enqueue(q, url, audio, *c);
                             }
                         });
}

} // namespace

std::optional<Choice> preset(const std::vector<oblet::M3u8::Variant>& variants, double duration,
                             const std::string& preference) {
    // A Choice without a variant means "go on with the playlist itself", unlike the empty optional
    // at the end, which means "ask the user".
    if (variants.empty()) {
        return Choice{};
    }
    const auto take = [&](const oblet::M3u8::Variant& v) {
        return Choice{v, estimate(duration, v.bandwidth)};
    };
    // A single quality is taken whatever the preference says. Several rely on the list being
    // ordered best first: the front is the best, the back the smallest.
    if (variants.size() == 1 || preference == "best") {
        return take(variants.front());
    }
    if (preference == "smallest") {
        return take(variants.back());
    }
    return std::nullopt;
}

std::string entryTitle(const oblet::M3u8::Variant& variant, double duration) {
    std::string title = variant.label();
    const std::int64_t size = estimate(duration, variant.bandwidth);
    // The estimate is -1 when unknown and 0 for a zero bandwidth; neither is shown. An hour at
    // 2,800,000 bits per second counts as 1,260,000,000 bytes.
    if (duration > 0 && size >= 1) {
        title += "  \u2014  ~" + DownloadText::bytes(size);
    }
    return title;
}

// The address's own name wins unless it is generic or too short; then the page title is used, then
// "video". A path ending in "master.m3u8" on a tab titled "Trip" becomes "Trip.mp4".
std::string name(const MediaFinder::Item& item, const std::optional<std::string>& title) {
    const LastPart part = lastPart(item.url);
    std::string base = part.base;
    const std::string lowered = oblet::UnicodeText::lower(base);
    // The length is counted in characters, not bytes, so a two-letter name in any script is too
    // short. An empty name, as from a root address, falls under this as well.
    const bool generic =
        std::find(kGenericNames.begin(), kGenericNames.end(), lowered) != kGenericNames.end() ||
        g_utf8_strlen(base.c_str(), -1) < 3;
    if (generic) {
        base = title && !title->empty() ? *title : "video";
    }
    if (base.empty()) {
        base = "video";
    }
    std::string extension;
    switch (item.kind) {
    case MediaFinder::Item::Kind::hls:
        // A stream's own extension names the playlist, not the saved video, so it is replaced. The
        // other kinds keep theirs and use a default only when there is none.
        extension = "mp4";
        break;
    case MediaFinder::Item::Kind::video:
        extension = part.extension.empty() ? "mp4" : part.extension;
        break;
    case MediaFinder::Item::Kind::audio:
        extension = part.extension.empty() ? "m4a" : part.extension;
        break;
    }
    // Sanitized last, over the whole name, because a page title can hold characters such as a
    // slash that a file name can't.
    return oblet::FileName::sanitize(base + "." + extension);
}

std::string withHeight(const std::string& name, int height) {
    if (height < 1) {
        return name;
    }
    // Whatever follows the last dot is replaced by "mp4", which fits the one caller, the stream
    // branch of download. A name without a dot is kept whole.
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    return base + " " + std::to_string(height) + "p.mp4";
}

std::string playlistName(const std::string& url, int height) {
    // Generic words stay here, unlike in name(), as there is no page title to use instead:
    // "index.m3u8" without a height gives "index.mp4".
    std::string base = lastPart(url).base;
    if (base.empty()) {
        base = "video";
    }
    if (height >= 1) {
        base += " " + std::to_string(height) + "p";
    }
    return oblet::FileName::sanitize(base + ".mp4");
}

void refuse(GtkWindow* window) {
    alert(kRefused, kRefusedDetail, window);
}

void download(const MediaFinder::Item& item, const std::shared_ptr<Tab>& tab,
              BrowserWindow& window) {
    GtkWindow* parent = GTK_WINDOW(window.gobj());
    // Asked on behalf of the tab's page, like the page's own questions: each one goes when
    // the tab closes or drops its page, the one after a quality too.
    const Dialogs::ForTab asking(parent, tab ? tab->id : 0);
    // Made while `asking` is in force and copied into the callback below, so the question after
    // the quality still counts as the tab's.
    const Dialogs::Later later(parent);
    Queue q;
    q.headers = headers(item.page);
    q.page = item.page;
    q.isPrivate = window.isPrivate();
    // Only a tab in a normal window passes on its space's data store; it stays unset for a private
    // window or a space that isn't found.
    if (!q.isPrivate && tab) {
        const auto space = oblet::Spaces::shared().get(tab->space);
        q.store = space ? space->dataStore : std::nullopt;
    }
    const auto title = tab ? std::optional<std::string>(tab->title()) : std::nullopt;
    const std::string proposed = name(item, title);
    const auto host = item.page ? Url::host(*item.page) : std::nullopt;
    if (item.kind != MediaFinder::Item::Kind::hls) {
        q.type = oblet::DlType::file;
        DownloadDialog::show(proposed, item.size, host, parent,
                             [q, url = item.url](std::optional<DownloadDialog::Choice> c) {
                                 if (c) {
                                     enqueue(q, url, std::nullopt, *c);
                                 }
                             });
        return;
    }
    // The flag comes with the item, so a stream is refused before any question and without reading
    // its playlist again.
    if (item.drmOrLive) {
        refuse(parent);
        return;
    }
    q.type = oblet::DlType::hls;
    // A window that goes answers its sheets first, as cancelled: `parent` outlives a choice.
    chooseVariant(item.variants, item.hlsDuration, parent,
                  [q, proposed, host, url = item.url, parent, later](std::optional<Choice> choice) {
                      if (!choice) {
                          return;
                      }
                      // 0 leaves the proposed name as it is.
                      const int height = choice->variant ? choice->variant->height : 0;
                      later.ask(parent, [&] {
                          confirm(withHeight(proposed, height), *choice, url, host, parent, q);
                      });
                  });
}

void downloadHLS(const std::string& url, std::map<std::string, std::string> requestHeaders,
                 std::optional<std::string> page, bool isPrivate, GtkWindow* window,
                 std::optional<std::string> store) {
    // The window may close while the playlist is read: hold it until the answer.
    GtkWindow* held = window ? GTK_WINDOW(g_object_ref(window)) : nullptr;
    // The questions show after the page's ask ended: still its tab's, and none once the tab
    // went.
    const Dialogs::Later later(window);
    // What the worker hands back. Without a playlist the facts keep their defaults and are not
    // looked at.
    struct Read {
        std::optional<oblet::M3u8::Playlist> playlist;
        Facts facts;
    };
    MediaWorkers::shared().run<Read>(
        MediaWorkers::Lane::user,
        [url, requestHeaders] {
            // Runs off the main thread, so it works on copies and touches no window. For a master
            // playlist, facts() makes a second request.
            Read read;
            read.playlist = fetchPlaylist(url, requestHeaders);
            if (read.playlist) {
                read.facts = facts(*read.playlist, requestHeaders);
            }
            return read;
        },
        [url, requestHeaders, page, isPrivate, held, store, later](Read read) {
            // The reference keeps the pointer valid for this check. A window that was hidden
            // meanwhile counts as none, and the dialogs then stand alone.
            GtkWindow* window = held && gtk_widget_get_visible(GTK_WIDGET(held)) ? held : nullptr;
            later.ask(window, [&] {
                if (!read.playlist) {
                    cantRead(url, window);
                    return;
                }
                // Only an address that is itself a media playlist is refused. For a master the
                // flag was read from its first quality alone, and the user may pick another.
                if (std::holds_alternative<oblet::M3u8::Media>(*read.playlist) &&
                    read.facts.drmOrLive) {
                    refuse(window);
                    return;
                }
                Queue q;
                q.type = oblet::DlType::hls;
                q.headers = requestHeaders;
                q.page = page;
                q.isPrivate = isPrivate;
                q.store = store;
                // The quality may be chosen after this callback has returned and `held` is
                // released, so the choice gets a reference of its own. It is dropped once, after a
                // choice or a cancel alike, which relies on chooseVariant running its callback
                // exactly once.
                GtkWindow* kept = window ? GTK_WINDOW(g_object_ref(window)) : nullptr;
                chooseVariant(read.facts.variants, read.facts.duration, window,
                              [q, url, kept, later](std::optional<Choice> choice) {
                                  if (choice) {
                                      later.ask(kept, [&] {
                                          const int height =
                                              choice->variant ? choice->variant->height : 0;
                                          confirm(playlistName(url, height), *choice, url,
                                                  Url::host(url), kept, q);
                                      });
                                  }
                                  if (kept) {
                                      g_object_unref(kept);
                                  }
                              });
            });
            // Outside the asked function on purpose: its early returns, or its not being run, must
            // not skip this release.
            if (held) {
                g_object_unref(held);
            }
        });
}

} // namespace zezezir::MediaFlow
