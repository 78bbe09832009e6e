/*
 * Keeps a content manager's Boost scripts in step with the hosts of its pages and with the store.
 * Preparing records the page's host, builds a key from the recorded hosts and the store's version,
 * and rebuilds the scripts only when that key has changed. The record hangs on the manager and is
 * freed with it. Two builders wrap a Boost's CSS and JavaScript as script source. Saving or
 * removing a Boost changes the store first, then reloads the loaded tabs of the sites the store
 * reports.
 */
#include "ZezezIR/boosts/BoostInjector.h"

#include "ObletCore/library/Boosts.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <webkit/webkit.h>

namespace zezezir::BoostInjector {

namespace {

constexpr const char* kPreparedKey = "zezezir-boosts";

// What a manager was last prepared for, and the Boost scripts it holds because of it.
struct Prepared {
    // With pages on b.com and a.com at version 7 the key is "a.com b.com |7", and "a.com b.com
    // |7+" once scripts are in.
    std::string key;                            // "<hosts>|<version>", "+" when Boosts were added
    std::map<std::uint64_t, std::string> hosts; // by page id: each page's lowercase host
    std::vector<WebKitUserScript*> scripts;     // one reference each
    int rebuilds = 0;

    ~Prepared() {
        for (WebKitUserScript* script : scripts) {
            webkit_user_script_unref(script);
        }
    }
};

Prepared& preparedOf(WebKitUserContentManager* manager) {
    auto* prepared = static_cast<Prepared*>(g_object_get_data(G_OBJECT(manager), kPreparedKey));
    if (!prepared) {
        prepared = new Prepared;
        // The manager owns the record through this destroy callback, so references to it hold only
        // as long as the manager lives.
        g_object_set_data_full(G_OBJECT(manager), kPreparedKey, prepared,
                               [](gpointer data) { delete static_cast<Prepared*>(data); });
    }
    return *prepared;
}

// A page opened by another's window.open runs in the opener's manager whatever its address:
// each Boost runs only on the pages of its own site, whichever page its manager holds.
void add(WebKitUserContentManager* manager, Prepared& prepared, const std::string& source,
         WebKitUserScriptInjectionTime when, const std::string& site) {
    // Two patterns are needed: the first covers the site itself, the second its subdomains.
    const std::string exact = "*://" + site + "/*";
    const std::string below = "*://*." + site + "/*";
    const char* allowed[] = {exact.c_str(), below.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, allowed, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    prepared.scripts.push_back(script); // the reference made here is the one kept
}

std::string lowerHost(const std::optional<std::string>& url) {
    if (!url) {
        return {};
    }
    auto host = Url::host(*url);
    return host ? oblet::UnicodeText::lower(*host) : std::string();
}

void prepareFor(WebKitUserContentManager* manager, std::uint64_t page,
                const std::optional<std::string>& url) {
    if (!manager) {
        return;
    }
    auto& store = oblet::Boosts::shared();
    Prepared& prepared = preparedOf(manager);
    // Overwrites only this page's host. Hosts of other pages in the same manager stay, so
    // preparing one page does not drop the scripts another needs.
    prepared.hosts[page] = lowerHost(url);
    // A sorted set without duplicates, so the same hosts give the same key whatever the page
    // order.
    std::set<std::string> hosts;
    for (const auto& [id, host] : prepared.hosts) {
        hosts.insert(host);
    }
    std::string key;
    for (const auto& host : hosts) {
        key += host + " ";
    }
    key += "|" + std::to_string(store.version());
    // The "+" tells only whether scripts are installed; either form means this state was already
    // handled.
    if (prepared.key == key || prepared.key == key + "+") {
        return;
    }
    std::vector<oblet::Boost> matching;
    std::set<std::string> ids;
    for (const auto& host : hosts) {
        for (auto& boost : oblet::Boost::matching(store.all(), host)) {
            // One Boost can match several hosts, such as a site and its subdomain, and must be
            // added only once or it would run twice.
            if (ids.insert(boost.id).second) {
                matching.push_back(std::move(boost));
            }
        }
    }
    if (matching.empty() && !prepared.key.ends_with("+")) {
        prepared.key = key; // nothing installed, nothing needed: scripts untouched
        return;
    }
    // Takes out just the scripts recorded here, leaving others in the manager alone. Each is
    // removed before its kept reference is dropped, while the pointer is still valid.
    for (WebKitUserScript* script : prepared.scripts) {
        webkit_user_content_manager_remove_script(manager, script);
        webkit_user_script_unref(script);
    }
    prepared.scripts.clear();
    for (const auto& boost : matching) {
        if (!boost.css.empty()) {
            // Styles go in at document start, so they are there before the page's content;
            // JavaScript waits until the document is parsed.
            add(manager, prepared, cssSource(boost), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                boost.site);
        }
        if (!boost.js.empty()) {
            add(manager, prepared, jsSource(boost), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                boost.site);
        }
    }
    // Without a match the "+" goes, since the old scripts were just removed and the next change
    // has nothing to clear.
    prepared.key = matching.empty() ? key : key + "+";
    ++prepared.rebuilds;
}

} // namespace

void prepare(WebKitUserContentManager* manager, const std::optional<std::string>& url) {
    // Without a view there is no page id, so the host is kept under 0, and a later call without a
    // view replaces it.
    prepareFor(manager, 0, url);
}

void prepare(WebKitWebView* view, const std::optional<std::string>& url) {
    if (view) {
        prepareFor(BrowserWebView::messagesManager(view), webkit_web_view_get_page_id(view), url);
    }
}

int rebuilds(WebKitUserContentManager* manager) {
    auto* prepared = static_cast<Prepared*>(g_object_get_data(G_OBJECT(manager), kPreparedKey));
    return prepared ? prepared->rebuilds : 0;
}

// Turns text into a quoted JavaScript literal by way of JSON: quotes, backslashes and line breaks
// are escaped, so the text can't end the literal early. Invalid UTF-8 yields an empty literal
// instead of an exception.
std::string js(std::string_view text) {
    try {
        // dump throws on invalid UTF-8 (its strict handler); its output is then UTF-8.
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return "\"\"";
    }
}

// Adopts a constructed style sheet, and falls back to a style element when that throws. At
// document start the root element may not exist yet, in which case adding waits for
// DOMContentLoaded.
std::string cssSource(const oblet::Boost& boost) {
    return "(function(){ try { var css = " + js(boost.css) + ", id = " + js(boost.id) + ";\n" +
           "  function add(){ try { var sh = new CSSStyleSheet(); sh.replaceSync(css);\n"
           "      document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sh]); }\n"
           "    catch(e) { var s = document.createElement('style'); "
           "s.setAttribute('data-oblet-boost', id); s.textContent = css;\n"
           "      (document.head || document.documentElement).appendChild(s); } }\n"
           "  if (document.documentElement) add(); else "
           "document.addEventListener('DOMContentLoaded', add);\n"
           "} catch(e) {} })();";
}

// The Boost's code stands unquoted inside a function, so its var declarations stay local, and what
// it throws as it runs is logged under its label. The line break after it keeps a closing "//"
// comment from swallowing the wrapper's end.
std::string jsSource(const oblet::Boost& boost) {
    const std::string& label = boost.name.empty() ? boost.site : boost.name;
    return "(function(){ try {\n" + boost.js + "\n} catch(e) { console.error('Boost ' + " +
           js(label) + " + ':', e) } })();";
}

void save(const oblet::Boost& boost) {
    reloadSites(oblet::Boosts::shared().save(boost));
}

void remove(const std::string& id) {
    reloadSites(oblet::Boosts::shared().remove(id));
}

void reloadSites(const std::vector<std::string>& sites) {
    for (BrowserWindow* window : BrowserWindow::all()) {
        for (const auto& tab : window->tabs()) {
            // Sleeping tabs and those without a web view are passed over, so a reload here wakes
            // or creates nothing.
            auto web = tab->asleep ? nullptr : tab->webIfLoaded();
            const char* uri = web ? webkit_web_view_get_uri(web->view()) : nullptr;
            if (!uri || !*uri) {
                continue;
            }
            const auto parts = Url::parse(uri);
            if (!parts || !parts->host || parts->scheme == HomePage::kScheme) {
                continue;
            }
            // Hosts are lowered as in preparing, because parsing keeps the case they were written
            // in.
            if (oblet::Boosts::touches(sites, oblet::UnicodeText::lower(*parts->host))) {
                webkit_web_view_reload(web->view());
            }
        }
    }
}

} // namespace zezezir::BoostInjector
