/*
 * Turns pasted text into downloads. show() puts up a dialog whose answer goes to submit(), which
 * has links() pick the addresses out of the text and then branches on how many there are: too many
 * are refused, a single one goes through a dialog or the media flow, and several are named by
 * batch() and handed to the engine. Nothing is kept between calls, so submit() also works with no
 * dialog before it.
 */
#include "ZezezIR/media/AddLinksPanel.h"

#include "ObletCore/download/FileName.h"
#include "ObletCore/hls/M3u8.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/downloads/DownloadDialog.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/media/MediaFlow.h"
#include "ZezezIR/profile/UserAgent.h"

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <set>

namespace zezezir::AddLinksPanel {

namespace {

std::map<std::string, std::string> requestHeaders() {
    return {{"User-Agent", UserAgent::text()}};
}

bool isPlaylistLink(const std::string& link) {
    const std::string ext = oblet::FileName::extensionOf(oblet::M3u8::lastPathComponent(link));
    return oblet::UnicodeText::lower(ext) == "m3u8";
}

// True for a line break: LF, VT, FF, CR, NEL, LS, PS.
bool isBreak(gunichar c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

void tooMany(GtkWindow* window) {
    Alert alert;
    alert.message = "Too many links";
    alert.detail = "Add at most " + std::to_string(kLimit) + " at a time.";
    alert.show(window ? Glib::wrap(window) : nullptr);
}

} // namespace

std::vector<std::string> links(std::string_view text) {
    std::vector<std::string> lines;
    // g_utf8_get_char is undefined on malformed UTF-8, so the whole text is checked first and bad
    // text gives no links. A NUL byte inside the text fails the check too.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return {};
    }
    const char* p = text.data();
    const char* end = text.data() + text.size();
    const char* start = p;
    while (p < end) {
        const gunichar c = g_utf8_get_char(p);
        const char* next = g_utf8_next_char(p);
        // CR LF counts as two breaks: "a\r\nb" splits into "a", "" and "b", and the empty line is
        // dropped below.
        if (isBreak(c)) {
            lines.emplace_back(start, p);
            start = next;
        }
        p = next;
    }
    lines.emplace_back(start, end);

    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& line : lines) {
        const std::string link(oblet::UnicodeText::trimSpacesAndTabs(line));
        // The comparison is case-sensitive, so a link written "HTTP:" is left out, while "https:"
        // passes because it begins with the same four letters.
        if (link.empty() || !Url::parse(link) || !link.starts_with("http")) {
            continue;
        }
        // insert() tells whether the text is new, so the first of several equal links keeps its
        // place; links that differ in a single character both stay.
        if (seen.insert(link).second) {
            kept.push_back(link);
        }
    }
    return kept;
}

std::vector<oblet::DownloadEngine::NewDownload> batch(const std::vector<std::string>& links,
                                                      const std::filesystem::path& folder) {
    std::vector<oblet::DownloadEngine::NewDownload> downloads;
    std::set<std::string> taken;
    for (const auto& link : links) {
        std::string name = oblet::FileName::free(
            oblet::FileName::guess(link, std::nullopt, std::nullopt), folder, taken);
        // The guessed name is recorded before the next link is handled, so a later link with the
        // same name, in whatever case, gets another one.
        taken.insert(oblet::UnicodeText::lower(name));
        oblet::DownloadEngine::NewDownload add;
        add.type = oblet::DlType::file;
        if (isPlaylistLink(link)) {
            name = oblet::FileName::baseOf(name) + ".mp4";
            add.type = oblet::DlType::hls;
        }
        add.url = link;
        add.fileName = name;
        add.headers = requestHeaders();
        downloads.push_back(std::move(add));
    }
    return downloads;
}

void submit(std::string_view text, GtkWindow* window) {
    const auto found = links(text);
    // Counted after repeats are dropped: 30 different links pass, while 31 are refused as a whole
    // and none is queued.
    if (found.size() > kLimit) {
        tooMany(window);
        return;
    }
    if (found.size() == 1) {
        const std::string& link = found.front();
        if (isPlaylistLink(link)) {
            MediaFlow::downloadHLS(link, requestHeaders(), std::nullopt, false, window,
                                   std::nullopt);
            return;
        }
        // The callback holds its own copy of the link, because `found` is gone once submit()
        // returns and the answer may come later.
        DownloadDialog::show(oblet::FileName::guess(link, std::nullopt, std::nullopt), -1,
                             Url::host(link), window,
                             [link](std::optional<DownloadDialog::Choice> choice) {
                                 if (!choice) {
                                     return;
                                 }
                                 oblet::DownloadEngine::NewDownload add;
                                 add.url = link;
                                 add.fileName = choice->name;
                                 add.headers = requestHeaders();
                                 add.folder = choice->folder;
                                 add.later = choice->later;
                                 DownloadManager::shared().engine().add(std::move(add));
                             });
        return;
    }
    for (auto& add : batch(found, oblet::Prefs::shared().downloadFolder())) {
        DownloadManager::shared().engine().add(std::move(add));
    }
    DownloadManager::shared().showDownloads();
}

void show(GtkWindow* window) {
    auto* dialog = new Gtk::MessageDialog("Add download links", false, Gtk::MessageType::OTHER,
                                          Gtk::ButtonsType::NONE, true);
    if (window) {
        dialog->set_transient_for(*Glib::wrap(window));
    }
    dialog->set_secondary_text("One link per line, up to " + std::to_string(kLimit) + ".");
    auto* view = Gtk::make_managed<Gtk::TextView>();
    view->set_monospace(true);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_child(*view);
    scroll->set_size_request(420, 160);
    dialog->get_message_area()->append(*scroll);
    dialog->add_button("Download", 0);
    dialog->add_button("Cancel", 1);
    dialog->signal_response().connect([dialog, view, window](int response) {
        const std::string text = view->get_buffer()->get_text().raw();
        dialog->hide();
        // Deleting the dialog here would destroy it while its own signal is still being emitted,
        // so that waits until the main loop is idle.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
        // 0 is the "Download" button. Cancel gives 1 and closing the window a negative GTK
        // response, so neither submits anything.
        if (response == 0) {
            submit(text, window);
        }
    });
    dialog->show();
    view->grab_focus();
    // The clipboard's text prefills the view when it begins with "http".
    auto clipboard = Gdk::Display::get_default()->get_clipboard();
    auto buffer = view->get_buffer();
    // The read finishes after show() has returned, perhaps after the dialog is gone, so the
    // callback holds references to the clipboard and the buffer rather than to the view.
    clipboard->read_text_async([clipboard, buffer](const Glib::RefPtr<Gio::AsyncResult>& result) {
        try {
            const std::string text = clipboard->read_text_finish(result).raw();
            // A slow clipboard must not replace what was typed in the meantime.
            if (text.starts_with("http") && buffer->get_text().empty()) {
                buffer->set_text(text);
            }
        } catch (const Glib::Error&) {
            // No text on the clipboard: the view stays empty.
        }
    });
}

} // namespace zezezir::AddLinksPanel
