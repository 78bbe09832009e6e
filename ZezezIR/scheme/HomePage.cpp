/*
 * Builds and serves the browser's own pages and carries out the links on them. registerScheme
 * hands WebKit the serve callback, which chooses a page by address and answers with HTML made in
 * memory. For the home page, homeHTML(bool) gathers the bookmarks, the blocked count and an icon
 * lookup from the shared stores, and homeHTML(Content) turns them into markup. The links and the
 * search form on that page are addresses of the same scheme, which handleAction turns into work in
 * the app after checking which page they came from. Error pages are loaded straight into the view.
 */
#include "ZezezIR/scheme/HomePage.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/HtmlEscape.h"
#include "ObletCore/library/Bookmarks.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/import/ImportDialog.h"
#include "ZezezIR/library/LibraryWindow.h"
#include "ZezezIR/media/AddLinksPanel.h"
#include "ZezezIR/tabs/AddressField.h"
#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <webkit/webkit.h>

#include <cstdlib>
#include <sstream>

namespace zezezir::HomePage {

namespace {

// Both homeHTML functions use this limit: one stops copying bookmarks at it and the other stops
// drawing, so a caller that fills Content with more still gets a bounded page.
constexpr int kMaxTiles = 24;

// The shell pages and the home page share these variables. The dark block replaces all of the
// colours but --accent, which keeps one value in both schemes.
constexpr std::string_view kPalette =
    ":root{color-scheme:light dark;--accent:#7b5cff;--bg:#f6f5fb;--card:#fff;--text:#1d1b26;"
    "--muted:#6f6b80}"
    "@media (prefers-color-scheme:dark){:root{--bg:#17151f;--card:#221f2c;--text:#ece9f5;"
    "--muted:#9a95ab}}";

constexpr std::string_view kShellStyle =
    "body{margin:0;background:var(--bg);color:var(--text);font:15px system-ui,sans-serif}"
    "main{max-width:720px;margin:0 auto;padding:12vh 24px 40px}"
    "h1{font-size:24px;margin:0 0 6px}"
    ".muted{color:var(--muted)}"
    ".btn{display:inline-block;background:var(--accent);color:#fff;border-radius:8px;"
    "padding:8px 16px;text-decoration:none}"
    "a{color:var(--accent)}";

// Goes after kPalette, because rules of equal weight win by coming later. Both blocks hold the
// same colours, so a private home page is dark under either system scheme; --accent still comes
// from kPalette.
constexpr std::string_view kPrivatePalette =
    ":root{--bg:#1e1a29;--card:#2b2540;--text:#ece9f5;--muted:#a59dbd}"
    "@media (prefers-color-scheme:dark){:root{--bg:#1e1a29;--card:#2b2540;--text:#ece9f5;"
    "--muted:#a59dbd}}";

// The class names are tied to the markup written by tile and homeHTML, so a change to one needs
// the other. In a tile, .l is the square, .t the title under it and .x the remove link, hidden
// until the pointer is over the tile.
constexpr std::string_view kHomeStyle =
    "body{margin:0;background:var(--bg);color:var(--text);font:15px system-ui,sans-serif}"
    "main{max-width:760px;margin:0 auto;padding:14vh 24px 40px;text-align:center}"
    ".muted{color:var(--muted)}"
    ".logo{font-size:34px;font-weight:700;letter-spacing:-.5px}"
    ".logo span{color:var(--accent)}"
    "form{max-width:560px;margin:26px auto 10px}"
    "input{box-sizing:border-box;width:100%;font-size:17px;padding:13px 18px;border-radius:12px;"
    "border:1px solid color-mix(in srgb,var(--muted) 35%,transparent);background:var(--card);"
    "color:var(--text);outline:none}"
    "input:focus{border-color:var(--accent)}"
    ".links{margin:8px 0 26px}"
    ".links a{color:var(--accent);text-decoration:none;margin:0 5px}"
    ".tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(104px,1fr));gap:14px;"
    "justify-content:center}"
    ".tile{position:relative}"
    ".tile a{color:var(--text);text-decoration:none}"
    ".l{width:52px;height:52px;margin:0 auto 6px;display:flex;align-items:center;"
    "justify-content:center;border-radius:14px;color:#fff;font-size:22px;font-weight:600}"
    ".t{font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
    ".x{position:absolute;top:-6px;right:14px;font-size:16px;color:var(--muted);"
    "visibility:hidden;text-decoration:none}"
    ".tile:hover .x{visibility:visible}"
    ".card a{color:var(--accent)}" // the default link blue is unreadable on the dark cards
    ".card{background:var(--card);border-radius:12px;padding:14px 18px;max-width:560px;"
    "margin:0 auto 18px;text-align:left}";

// Only letters and digits stay as they are.
std::string encodeAll(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: as a negative char, a byte of 0x80 or more would index outside
    // kHex. UTF-8 is encoded byte by byte, so an é (bytes C3 A9) becomes %C3%A9.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else {
            out += '%';
            // A slash is 0x2F: the high half is 2 and the low half 15, which gives %2F.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string withoutWww(std::string text) {
    for (auto at = text.find("www."); at != std::string::npos; at = text.find("www.")) {
        text.erase(at, 4);
    }
    return text;
}

// The first character (UTF-8) upper-cased.
std::string firstLetter(const std::string& text) {
    // GLib's character functions need valid UTF-8, so other text gives back its first byte
    // unchanged, and empty text gives an empty string.
    if (text.empty() || !g_utf8_validate(text.c_str(), -1, nullptr)) {
        return text.empty() ? std::string() : text.substr(0, 1);
    }
    const gunichar upper = g_unichar_toupper(g_utf8_get_char(text.c_str()));
    // g_unichar_to_utf8 writes at most six bytes and no terminator; the zeroed buffer supplies the
    // end of the string.
    char buffer[8] = {};
    g_unichar_to_utf8(upper, buffer);
    return buffer;
}

// Uses the host's icon when the lookup is set and finds one, otherwise a letter on a coloured
// square, taken from the host or, without a host, from the title. Bookmark text is escaped or
// percent-encoded before it enters the markup, because a quote or an angle bracket in it would
// otherwise change the page.
std::string tile(const BookmarkTile& bookmark, const Content& content) {
    const std::optional<std::string> host = Url::host(bookmark.url);
    std::string square;
    std::optional<std::string> icon;
    if (host && content.iconBase64) {
        icon = content.iconBase64(*host);
    }
    if (icon) {
        square = "<div class=l style=\"background:var(--card)\"><img width=28 height=28 "
                 "src=\"data:image/png;base64," +
                 oblet::htmlEscaped(*icon) + "\"></div>";
    } else {
        const std::string hostText = host.value_or("");
        const std::string letter = firstLetter(withoutWww(host ? hostText : bookmark.title));
        // Tiles of one host share a colour because the hue comes from the host's hash. The
        // remainder keeps it within 0 to 359 degrees: a hash of 1000 gives 280.
        const std::size_t hue = std::hash<std::string>{}(hostText) % 360;
        square = "<div class=l style=\"background:hsl(" + std::to_string(hue) + ",55%,52%)\">" +
                 oblet::htmlEscaped(letter) + "</div>";
    }
    return "<div class=tile><a href=\"" + oblet::htmlEscaped(bookmark.url) + "\">" + square +
           "<div class=t>" + oblet::htmlEscaped(bookmark.title) +
           "</div></a><a class=x title=\"Remove\" "
           "href=\"zezezir://remove?url=" +
           encodeAll(bookmark.url) + "\">×</a></div>";
}

// The locale has to be set on the stream before the number is written, since it supplies the
// separators: 1234567 becomes 1,234,567 in US English and stays 1234567 in the classic locale.
std::string grouped(std::int64_t value, const std::locale& locale) {
    std::ostringstream out;
    out.imbue(locale);
    out << value;
    return out.str();
}

// Answers WebKit's requests for the scheme. An address that is neither home nor the blocked page
// gets an empty shell page, so an action address that arrives here carries nothing out.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri) {
        return;
    }
    // An ephemeral session marks a private window. When the request has no view or the view no
    // session, the normal page is built.
    bool isPrivate = false;
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (WebKitNetworkSession* session = webkit_web_view_get_network_session(view)) {
            isPrivate = webkit_network_session_is_ephemeral(session);
        }
    }
    std::string html;
    if (isHome(uri)) {
        html = homeHTML(isPrivate);
    } else if (isBlocked(uri)) {
        html = AdBlock::blockedPage(Url::queryItem(uri, "url").value_or(""));
    } else {
        html = pageShell("ZezezIR", "");
    }
    // g_bytes_new copies the HTML, so the response doesn't depend on the local string after this
    // function returns. The stream and the response hold references of their own, and the unrefs
    // below drop only the ones made here.
    GBytes* bytes = g_bytes_new(html.data(), html.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(html.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

// The raw prefix is compared as well as the parsed scheme, so only the lower-case spelling passes,
// whatever case the parser reports.
bool isHome(std::string_view url) {
    auto parts = Url::parse(url);
    return parts && parts->scheme == kScheme && parts->host == "home" &&
           url.substr(0, kScheme.size()) == kScheme;
}

// The address is encoded whole so that its own ? and & stay inside the one "url" value, which
// serve and handleAction read back with Url::queryItem.
std::string blockedAddress(std::string_view url) {
    return "zezezir://blocked?url=" + encodeAll(url);
}

bool isBlocked(std::string_view url) {
    auto parts = Url::parse(url);
    return parts && parts->scheme == kScheme && parts->host == "blocked" &&
           url.substr(0, kScheme.size()) == kScheme;
}

bool isPage(std::string_view url) {
    return isHome(url) || isBlocked(url);
}

std::string percentEncodeAll(std::string_view text) {
    return encodeAll(text);
}

bool isInternal(std::string_view url) {
    auto parts = Url::parse(url);
    return parts && url.substr(0, kScheme.size()) == kScheme && parts->scheme == kScheme;
}

// The title is escaped here but the body goes in as it is, so a caller must escape the text it
// puts there, as errorHTML does.
std::string pageShell(std::string_view title, std::string_view body) {
    std::string page = "<!doctype html><html><head><meta charset=utf-8><title>";
    page += oblet::htmlEscaped(title);
    page += "</title><style>";
    page += kPalette;
    page += kShellStyle;
    page += "</style></head><body><main>";
    page += body;
    page += "</main></body></html>";
    return page;
}

std::string homeHTML(const Content& content) {
    std::string page = "<!doctype html><html><head><meta charset=utf-8><title>New Tab</title>"
                       "<style>";
    page += kPalette;
    if (content.isPrivate) {
        page += kPrivatePalette;
    }
    page += kHomeStyle;
    page += "</style></head><body><main>";
    page += "<div class=logo>Oblet<span>DM</span></div>"
            "<div class=muted>Fast browsing without ads. Downloads that resume.</div>"
            "<form action=\"zezezir://search\"><input name=q autofocus autocomplete=off "
            "placeholder=\"Search or enter address\"></form>"
            "<div class=links><a href=\"zezezir://add-link\">Add download links</a>"
            "<a href=\"zezezir://downloads\">Downloads</a>"
            "<a href=\"zezezir://bookmarks\">Bookmarks</a>"
            "<a href=\"zezezir://history\">History</a></div>";
    if (content.isPrivate) {
        page += "<div class=card>🕶 <b>Private window.</b> Pages you visit here aren't saved in "
                "History, and cookies and site data are<br>forgotten when you close the last "
                "private window. Downloads are still saved.</div>";
    }
    if (content.bookmarks.empty()) {
        page += "<div class=card><b>Welcome to ZezezIR.</b> Ads are blocked, and videos and files "
                "on a page can be saved with the<br>film button in the toolbar. "
                "<a href=\"zezezir://import\">Import bookmarks</a> from Chrome, Safari or "
                "Arc.</div>";
    }
    page += "<div class=tiles>";
    // The limit counts bookmarks looked at, not tiles drawn, so one whose address doesn't parse
    // still uses up a place. With 30 bookmarks the 25th ends the loop, because counted is 24 by
    // then.
    int counted = 0;
    for (const BookmarkTile& bookmark : content.bookmarks) {
        if (counted++ == kMaxTiles) {
            break;
        }
        if (Url::parse(bookmark.url)) {
            page += tile(bookmark, content);
        }
    }
    page += "</div>";
    if (content.blockedTotal >= 1) {
        page += "<p class=muted>" + grouped(content.blockedTotal, content.locale) +
                " ads and trackers blocked</p>";
    }
    page += "</main></body></html>";
    return page;
}

std::string homeHTML(bool isPrivate) {
    Content content;
    content.isPrivate = isPrivate;
    content.blockedTotal = AdBlock::shared().total;
    // The empty name takes the locale from the environment, and the constructor throws when the
    // system doesn't have that locale. The classic one then costs only the digit grouping.
    try {
        content.locale = std::locale("");
    } catch (const std::runtime_error&) {
        content.locale = std::locale::classic();
    }
    for (const oblet::Bookmark& bookmark : oblet::Bookmarks::shared().list().items()) {
        if (content.bookmarks.size() == kMaxTiles) {
            break;
        }
        content.bookmarks.push_back({bookmark.url, bookmark.title});
    }
    // Runs later, while homeHTML(content) draws the tiles. The image is asked for first, so the
    // file is read only for a host that has one; a miss at either point leads to a letter tile.
    content.iconBase64 = [](const std::string& host) -> std::optional<std::string> {
        Favicons& icons = Favicons::shared();
        if (!icons.image(host)) {
            return std::nullopt;
        }
        auto png = oblet::AtomicFile::read(icons.fileOf(host));
        if (!png) {
            return std::nullopt;
        }
        // g_base64_encode returns memory that the caller owns, so the text is copied and then
        // released with g_free.
        gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size());
        std::string encoded(text);
        g_free(text);
        return encoded;
    };
    return homeHTML(content);
}

// Both the message and the address are escaped; in the href a quote would otherwise end the
// attribute. An address that doesn't parse gives no page, which showError reports as false.
std::optional<std::string> errorHTML(std::string_view message, std::string_view url) {
    auto parts = Url::parse(url);
    if (!parts || !parts->scheme.starts_with("http")) {
        return std::nullopt;
    }
    std::string body = "<h1>Can't open this page</h1><p class=muted>";
    body += oblet::htmlEscaped(parts->host ? std::string_view(*parts->host) : url);
    body += "</p><p>";
    body += oblet::htmlEscaped(message);
    body += "</p><p><a class=btn href=\"";
    body += oblet::htmlEscaped(url);
    body += "\">Try again</a></p>";
    return pageShell("Can't open this page", body);
}

bool showError(std::string_view message, std::string_view url, WebKitWebView* view) {
    auto html = errorHTML(message, url);
    if (!html || !view) {
        return false;
    }
    // A string_view need not end in a zero byte, so the address is copied for the C call. WebKit
    // takes it as the page's URI, which keeps the failed address on the view and lets the user see
    // what was asked for.
    const std::string address(url);
    webkit_web_view_load_alternate_html(view, html->c_str(), address.c_str(), nullptr);
    return true;
}

// The order of the checks matters. Other schemes and home return false first; open-anyway has its
// own rule because it comes from the blocked page; the remaining actions need a click on the home
// page. Refused and unknown actions return true just like completed ones.
bool handleAction(std::string_view url, std::string_view from, BrowserWindow& window, Tab& tab,
                  bool clicked) {
    auto parts = Url::parse(url);
    if (!parts || parts->scheme != kScheme || url.substr(0, kScheme.size()) != kScheme) {
        return false;
    }
    const std::string host = parts->host.value_or("");
    if (host == "home") {
        return false;
    }
    if (host == "open-anyway") {
        // Only the blocked page's own link, for the page it stopped, and only to the web:
        // no other page may use this to slip an address past the blocker.
        auto target = Url::queryItem(url, "url");
        auto parts = target ? Url::parse(*target) : std::nullopt;
        const bool web = parts && (parts->scheme == "http" || parts->scheme == "https");
        // The blocked page stands in at the stopped address itself (or is served by the
        // scheme); either way it is the page the tab stopped.
        const bool fromBlockedPage = (isBlocked(from) && Url::queryItem(from, "url") == target) ||
                                     (target && from == *target);
        // The click, the web scheme, the originating page and the tab's own blockedURL must all
        // agree on the target. The tab's fields are set before loadRequest so that they are in
        // place when the load begins.
        if (clicked && web && fromBlockedPage && tab.blockedURL == *target) {
            tab.openOnce = *target;
            tab.ownLoad = *target;
            BrowserWindow::loadRequest(tab.web(), *target);
        }
        return true;
    }
    if (!isHome(from) || !clicked) {
        return true;
    }
    if (host == "search") {
        // The form sends the typed text as "q". AddressField::url decides which address it stands
        // for, and when it gives none, no page opens.
        if (auto query = Url::queryItem(url, "q")) {
            if (auto address = AddressField::url(*query)) {
                window.open(*address);
            }
        }
    }
    if (host == "downloads") {
        DownloadManager::shared().showDownloads();
    } else if (host == "import") {
        ImportDialog::ask(&window);
    } else if (host == "history") {
        LibraryWindow::show(LibraryWindow::Kind::history);
    } else if (host == "bookmarks") {
        LibraryWindow::show(LibraryWindow::Kind::bookmarks);
    } else if (host == "add-link") {
        AddLinksPanel::show(GTK_WINDOW(window.gobj()));
    } else if (host == "remove") {
        if (auto target = Url::queryItem(url, "url")) {
            oblet::Bookmarks::shared().remove(*target);
            // Loading home again makes serve build the page from the changed list, so the removed
            // tile disappears.
            BrowserWindow::loadRequest(tab.web(), std::string(kUrl));
        }
    }
    return true;
}

// WebKit accepts a scheme only once for a context, and the default context lasts as long as the
// process, so the flag does too.
void registerScheme() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve, nullptr,
                                           nullptr);
    // The home page's form submits to the scheme; let it be treated like a local page.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), std::string(kScheme).c_str());
}

} // namespace zezezir::HomePage
