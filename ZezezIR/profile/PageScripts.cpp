/*
 * Installs the browser's scripts on a WebKitGTK content manager and carries what they report to
 * the tab it concerns. Clicks come through a script message handler: received() turns the value
 * into JSON and ownerOf() finds the tab. Playback and media reports come as user messages through
 * fromView(), whose caller already knows the tab. Both paths end in route(), which picks the
 * consumer by the keys in the body and is told the channel, since clicks from the page's world are
 * refused. The state of ad hiding is kept as data on the manager itself, so addScripts() and
 * setHidesAds() must agree on its keys.
 */
#include "ZezezIR/profile/PageScripts.h"

#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <vector>

namespace zezezir::PageScripts {

namespace {

// Finds media elements, media responses and media resource names, and reports each once
// per document. It runs in the page's world because it wraps the page's own XHR and fetch.
constexpr const char* kMediaScript = R"JS((function () {
  if (window.__mscn) return; window.__mscn = 1;
  var h = window.__obletPost, text = JSON.stringify;
  if (typeof h !== 'function') return;
  var seen = {};
  function post(o) { try { o.page = location.href; h(text(o)); } catch (e) {} }
  function send(el) {
    try {
      var u = el.currentSrc || el.src || '';
      if (!u || u.indexOf('data:') === 0 || u.indexOf('blob:') === 0) {
        if (u.indexOf('blob:') === 0 && !seen['mse']) { seen['mse'] = 1; post({mse: 1}); }
        return;
      }
      var subs = [];
      var tracks = el.querySelectorAll('track');
      for (var i = 0; i < tracks.length && subs.length < 8; i++) {
        var t = tracks[i];
        if ((t.kind === 'subtitles' || t.kind === 'captions') && t.src)
          subs.push({u: t.src, l: t.srclang || '', n: t.label || '', d: t.default ? 1 : 0});
      }
      var d = el.duration;
      var meta = isFinite(d) && d > 0;
      var key = u + '|' + meta + '|' + subs.length;
      if (seen[key]) return; seen[key] = 1;
      var video = el.tagName === 'VIDEO';
      post({url: u, dur: meta ? d : 0, w: video ? (el.videoWidth || 0) : 0,
            h: video ? (el.videoHeight || 0) : 0, audio: video ? 0 : 1, subs: subs});
    } catch (e) {}
  }
  function scan() {
    try { document.querySelectorAll('video, audio').forEach(send); } catch (e) {}
  }
  window.__mscnScan = scan;
  window.__mscnRescan = function () { seen = {}; scan(); };
  document.addEventListener('DOMContentLoaded', scan);
  var timer = 0;
  function watch() {
    try {
      new MutationObserver(function () { clearTimeout(timer); timer = setTimeout(scan, 500); })
        .observe(document.documentElement, {childList: true, subtree: true,
                                            attributes: true, attributeFilter: ['src']});
    } catch (e) {}
  }
  if (document.documentElement) watch(); else document.addEventListener('DOMContentLoaded', watch);
  ['play', 'loadedmetadata', 'loadstart'].forEach(function (n) {
    document.addEventListener(n, function (e) {
      try { var t = e.target; if (t && (t.tagName === 'VIDEO' || t.tagName === 'AUDIO')) send(t); }
      catch (x) {}
    }, true);
  });
  function strip(u) {
    try {
      var x = new URL(u, location.href); var keep = [];
      x.searchParams.forEach(function (v, k) { if (k.indexOf('_HLS_') !== 0) keep.push([k, v]); });
      x.search = new URLSearchParams(keep).toString();
      return x.href;
    } catch (e) { return u; }
  }
  function report(u, type, text) {
    try {
      if (!u || u.indexOf('blob:') === 0) return;
      type = type || '';
      var playlist = /mpegurl/i.test(type) ||
        (typeof text === 'string' && /^\s*#EXTM3U/.test(text.slice(0, 64)));
      var media = /^(video|audio)\//i.test(type) && !/mp2t/i.test(type);
      if (!playlist && !media) return;
      var key = 'n|' + strip(u);
      if (seen[key]) return; seen[key] = 1;
      post(playlist ? {url: u, hls: 1} : {url: u, type: type});
    } catch (e) {}
  }
  try {
    var send0 = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function () {
      var x = this;
      try {
        x.addEventListener('load', function () {
          try {
            if (x.status < 200 || x.status > 299) return;
            var type = x.getResponseHeader('content-type') || '';
            var base = type.split(';')[0].trim().toLowerCase();
            var text;
            if ((base === '' || base === 'text/plain' || base === 'application/octet-stream' ||
                 base === 'binary/octet-stream') &&
                (x.responseType === '' || x.responseType === 'text')) {
              var t = x.responseText;
              if (t && t.length <= 4194304) text = t;
            }
            report(x.responseURL, type, text);
          } catch (e) {}
        });
      } catch (e) {}
      return send0.apply(this, arguments);
    };
  } catch (e) {}
  try {
    var fetch0 = window.fetch;
    if (fetch0) window.fetch = function () {
      var p = fetch0.apply(this, arguments);
      try {
        p.then(function (r) {
          try { if (r.ok) report(r.url, r.headers.get('content-type') || ''); } catch (e) {}
        }, function () {});
      } catch (e) {}
      return p;
    };
  } catch (e) {}
  try {
    var ext = /\.(m3u8|mp4|m4v|webm|mkv|mov|mp3|m4a|aac|ogg|oga|opus|wav|flac)(\?|#|$)/i;
    new PerformanceObserver(function (list) {
      try {
        list.getEntries().forEach(function (e) {
          var n = e.name || '';
          if (!ext.test(n) || /\.(ts|m4s)(\?|#|$)/i.test(n)) return;
          var key = 'r|' + strip(n);
          if (seen[key]) return; seen[key] = 1;
          post(/\.m3u8(\?|#|$)/i.test(n) ? {url: n, hls: 1, guess: 1} : {url: n, guess: 1});
        });
      } catch (e) {}
    }).observe({type: 'resource', buffered: true});
  } catch (e) {}
})();)JS";

// Reports the user's own clicks. It runs in every frame, in a world of its own, so the
// page can neither post to its handler nor see it; `main` tells the router whether the
// click's frame is the top one and `target` whether its link loads there.
constexpr const char* kClickScript = R"JS((function () {
  if (window.__obletClick) return; window.__obletClick = 1;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.obletUser;
  if (!h) return;
  function onClick(e) {
    try {
      if (!e.isTrusted) return;
      var el = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;
      var href = el ? el.href : '';
      var visible = false;
      if (el) {
        visible = !!el.querySelector('img, svg, picture') ||
          ((el.innerText || '').trim() || (el.title || '').trim()) !== '';
      }
      var top = window === window.top;
      var t = el ? (el.target || (document.querySelector('base[target]') || {}).target || '') : '';
      t = t.toLowerCase();
      var target = null;
      if (t === '' || t === '_self') target = top;
      else if (t === '_top') target = true;
      else if (t === '_parent') target = window.parent === window.top;
      else if (t === '_blank') target = true;
      h.postMessage({click: href, visible: visible, main: top, target: target,
                     view: window.__obletView});
    } catch (x) {}
  }
  document.addEventListener('click', onClick, true);
  document.addEventListener('auxclick', onClick, true);
})();)JS";

// Hides the common ad boxes. Added only to pages where ad blocking applies.
constexpr const char* kHideScript = R"JS((function () {
  if (window.__obletCss) return; window.__obletCss = 1;
  try {
    var css = '.adsbygoogle,ins.adsbygoogle,[id^="google_ads_iframe"],[id^="div-gpt-ad"],' +
      '[data-ad-slot],[data-google-query-id],iframe[src*="doubleclick.net"],' +
      'iframe[src*="googlesyndication.com"],iframe[src*="/ads/"],.ad-banner,.ad-slot,.adsbox,' +
      '.advertisement,#ad-banner{display:none!important}';
    var add = function () {
      try {
        var s = document.createElement('style');
        s.setAttribute('data-oblet-hide', '');
        s.textContent = css;
        (document.head || document.documentElement).appendChild(s);
      } catch (e) {}
    };
    if (document.documentElement) add(); else document.addEventListener('DOMContentLoaded', add);
  } catch (e) {}
})();)JS";

// Tells whether any media of the frame plays; `frame` and `main` name the frame, which
// WebKitGTK does not pass with a message.
constexpr const char* kPlayScript = R"JS((function () {
  if (window.__obletPlay) return; window.__obletPlay = 1;
  var h = window.__obletPost, text = JSON.stringify;
  if (typeof h !== 'function') return;
  var last = false;
  function post(p) {
    try {
      h(text({playing: p, frame: location.href, main: window === window.top}));
    }
    catch (e) {}
  }
  function check() {
    try {
      var p = false;
      document.querySelectorAll('video, audio').forEach(function (m) {
        if (!m.paused && !m.ended) p = true;
      });
      if (p !== last) { last = p; post(p); }
    } catch (e) {}
  }
  ['play', 'playing', 'pause', 'ended', 'emptied'].forEach(function (n) {
    document.addEventListener(n, function () { setTimeout(check, 0); }, true);
  });
  window.addEventListener('pagehide', function () { if (last) { last = false; post(false); } });
})();)JS";

// Pauses media in every frame: WebKitGTK runs the app's scripts in the top frame only,
// so each frame pauses its own elements and passes the request to its child frames by
// postMessage, which crosses origins. It runs in the app's world; the message carries a
// token made per page manager ("@TOKEN@"), and the frame's own listener, added before any
// page script, keeps the page's listeners from seeing it.
constexpr const char* kPauseScript = R"JS((function () {
  if (window.__obletPause) return;
  var token = 'oblet-pause:@TOKEN@';
  function pauseHere() {
    try { document.querySelectorAll('video, audio').forEach(function (m) { m.pause(); }); }
    catch (e) {}
  }
  function passOn() {
    for (var i = 0; i < window.frames.length; i++) {
      try { window.frames[i].postMessage(token, '*'); } catch (e) {}
    }
  }
  window.__obletPause = function () { pauseHere(); passOn(); };
  window.addEventListener('message', function (e) {
    if (e.data !== token) return;
    e.stopImmediatePropagation();
    window.__obletPause();
  }, true);
})();)JS";

// These are keys for GObject data on the content manager, so what they hold is freed with the
// manager and needs no table on the side.
constexpr const char* kHideKey = "zezezir-hide-ads";      // the manager's ad-hiding script
constexpr const char* kSparedKey = "zezezir-hide-spared"; // its spared sites, each with ","

constexpr const char* kRoutedKey = "zezezir-routed"; // set once the handlers are connected

// The sink is empty until setMediaSink() is called, so route() tests it before calling it. A
// static inside the function is built on first use, whatever the order in which other globals
// start.
MediaSink& mediaSink() {
    static MediaSink sink;
    return sink;
}

// Document start puts a script in place before the page's own scripts run, which the wrapping of
// XHR and fetch and the early listeners depend on. Without `world` the script shares the page's
// globals. The two null lists mean no address is singled out or left out.
WebKitUserScript* makeScript(const char* source, bool allFrames, const char* world = nullptr) {
    const auto frames =
        allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    if (world) {
        return webkit_user_script_new_for_world(
            source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    }
    return webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                  nullptr, nullptr);
}

// The manager takes its own reference, so the one from creation is dropped here and `script` must
// not be used by the caller afterwards. The ad-hiding script doesn't go through here, because it
// has to be kept for later removal.
void addScript(WebKitUserContentManager* manager, WebKitUserScript* script) {
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// The page a click capture's message came from. Each page is given a manager of its own,
// but a page opened by window.open posts to its opener's (BrowserWebView::messagesManager):
// the view the message names (its page id, set by the web-process extension in the app's
// world, which the page can't reach) tells those pages apart. A message that names no view
// (no extension) goes to the first page of the manager.
std::pair<std::shared_ptr<Tab>, BrowserWindow*> ownerOf(WebKitUserContentManager* manager,
                                                        const nlohmann::json& body) {
    const auto named = body.find("view");
    // The JSON parser stores whole numbers from zero up as unsigned, which is the form of a page
    // id. A missing, negative, fractional or textual `view` counts as naming no view, and the
    // manager alone then decides.
    const bool hasView = named != body.end() && named->is_number_unsigned();
    const auto posted = [&](const std::shared_ptr<Tab>& tab) {
        auto web = tab ? tab->webIfLoaded() : nullptr;
        // Both tests must hold: the view has to post to this manager, and when an id is named it
        // has to be that view's. A tab without a loaded page has no view to compare and is passed
        // over.
        return web && BrowserWebView::messagesManager(web->view()) == manager &&
               (!hasView || webkit_web_view_get_page_id(web->view()) == named->get<guint64>());
    };
    for (BrowserWindow* window : BrowserWindow::all()) {
        for (const auto& tab : window->tabs()) {
            if (posted(tab)) {
                return {tab, window};
            }
        }
        // A window's peek tab is held apart from its tabs, so it needs a look of its own; it comes
        // after them and before the next window.
        if (auto peek = window->peekTab(); posted(peek)) {
            return {peek, window};
        }
    }
    return {nullptr, nullptr};
}

// Parsing runs with exceptions off, so broken text gives a discarded value instead of a throw.
// That, a null pointer and a JSON null all end as no value. Arrays, numbers and strings do pass,
// and route() turns them away because they are not objects.
std::optional<nlohmann::json> parsed(const char* text) {
    auto body = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    if (body.is_discarded() || body.is_null()) {
        return std::nullopt;
    }
    return body;
}

void received(WebKitUserContentManager* manager, JSCValue* value, Channel channel) {
    // The value may have no JSON form, undefined for instance, and then there is no text to free.
    char* text = value ? jsc_value_to_json(value, 0) : nullptr;
    if (!text) {
        return;
    }
    auto body = parsed(text);
    // The parsed body owns its data, so the text can be freed at once, ahead of the early return
    // below.
    g_free(text);
    if (!body) {
        return;
    }
    auto [tab, window] = ownerOf(manager, *body);
    // The page may be gone by the time its message arrives; the message is then dropped, because
    // there is no tab to credit it to.
    if (tab) {
        route(*body, channel, *tab, window);
    }
}

} // namespace

// WebKitGTK has no call that pauses every media element of a page: the pause script of
// the app's world, which shares each frame's document, does it frame by frame.
void pauseMedia(WebKitWebView* view) {
    // The function is defined in the app's world, so the call must be evaluated in that world too.
    // The test covers documents where the pause script has not run. No callback is given: the
    // caller isn't told when, or whether, anything was paused.
    static constexpr const char* kPause = "if (window.__obletPause) window.__obletPause();";
    webkit_web_view_evaluate_javascript(view, kPause, -1, kWorld, nullptr, nullptr, nullptr,
                                        nullptr);
}

void addScripts(WebKitUserContentManager* manager, bool hideAds) {
    // No world is named, here and for the playback script, because both post through the
    // `__obletPost` function, which is set in the page's world.
    addScript(manager, makeScript(kMediaScript, true));
    addScript(manager, makeScript(kClickScript, true, kWorld));
    if (hideAds) {
        WebKitUserScript* hide = makeScript(kHideScript, true);
        webkit_user_content_manager_add_script(manager, hide);
        // The creation reference passes to the manager's data and is released when the entry is
        // replaced or the manager dies. The stored pointer does two jobs: it tells hidesAds() that
        // hiding is on, and it is the handle setHidesAds() needs to remove the script.
        g_object_set_data_full(G_OBJECT(manager), kHideKey, hide,
                               reinterpret_cast<GDestroyNotify>(webkit_user_script_unref));
    }
    addScript(manager, makeScript(kPlayScript, true));
    std::string pause = kPauseScript;
    gchar* token = g_uuid_string_random();
    // The 7 is the length of "@TOKEN@". The placeholder has to stay in the script: without it
    // find() returns npos and replace() throws. Frames under one manager get the same token, which
    // is how a child frame recognises its parent's request.
    pause.replace(pause.find("@TOKEN@"), 7, token);
    g_free(token);
    addScript(manager, makeScript(pause.c_str(), true, kWorld));
    // The mark outlasts the first call, so calling again on the same manager doesn't connect the
    // handler twice, which would route each click twice.
    if (g_object_get_data(G_OBJECT(manager), kRoutedKey)) {
        return;
    }
    g_object_set_data(G_OBJECT(manager), kRoutedKey, GINT_TO_POINTER(1));
    webkit_user_content_manager_register_script_message_handler(manager, kUserHandler, kWorld);
    // The part after "::" must stay equal to kUserHandler, or the signal never reaches this
    // callback. The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can
    // cast.
    g_signal_connect(manager, "script-message-received::obletUser",
                     G_CALLBACK(+[](WebKitUserContentManager* m, JSCValue* value, gpointer) {
                         received(m, value, Channel::User);
                     }),
                     nullptr);
}

bool hidesAds(WebKitUserContentManager* manager) {
    return manager && g_object_get_data(G_OBJECT(manager), kHideKey);
}

// The wanted state is compared with the one stored on the manager, and on a difference the old
// script is taken out and a new one built. A script's block-list is fixed at creation, so a change
// in `spared` alone also needs a new script.
void setHidesAds(WebKitUserContentManager* manager, bool hideAds,
                 const std::set<std::string>& spared) {
    if (!manager) {
        return;
    }
    // The set is sorted, so the same sites give the same text whatever order they were added in: a
    // and b give "a,b,".
    std::string sparedKey;
    for (const auto& site : spared) {
        sparedKey += site + ",";
    }
    const auto* now = static_cast<const char*>(g_object_get_data(G_OBJECT(manager), kSparedKey));
    // When hiding is off and stays off, the spared sites don't matter and aren't compared.
    // addScripts() stores no list, so a missing one counts as empty: a fresh manager that hides
    // ads, asked to hide them with no spared sites, is left alone.
    if (hidesAds(manager) == hideAds && (!hideAds || sparedKey == (now ? now : ""))) {
        return;
    }
    if (auto* hide =
            static_cast<WebKitUserScript*>(g_object_get_data(G_OBJECT(manager), kHideKey))) {
        // The script leaves the manager first: clearing the data drops the reference held here,
        // and `hide` might not outlive that.
        webkit_user_content_manager_remove_script(manager, hide);
        g_object_set_data(G_OBJECT(manager), kHideKey, nullptr);
    }
    // The manager's data needs its own copy, since `sparedKey` ends with this call; g_free
    // releases it when the next list replaces it.
    g_object_set_data_full(G_OBJECT(manager), kSparedKey, g_strdup(sparedKey.c_str()), g_free);
    if (!hideAds) {
        return;
    }
    // The sites as Boosts name them: the host and its subdomains, any scheme and port.
    std::vector<std::string> patterns;
    for (const auto& site : spared) {
        patterns.push_back("*://" + site + "/*");
        patterns.push_back("*://*." + site + "/*");
    }
    // The pointers are taken only once `patterns` is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling. `patterns` must then stay unchanged until
    // the script is made.
    std::vector<const char*> blocked;
    for (const auto& pattern : patterns) {
        blocked.push_back(pattern.c_str());
    }
    // WebKit reads the list up to a null pointer, so this entry marks its end. With two spared
    // sites the array holds four patterns and the null.
    blocked.push_back(nullptr);
    // makeScript() takes no block-list, so the script is created directly, with the same frames
    // and injection time as in addScripts(). An empty list is passed as null, and the style then
    // applies to documents at any address.
    WebKitUserScript* hide =
        webkit_user_script_new(kHideScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                               patterns.empty() ? nullptr : blocked.data());
    webkit_user_content_manager_add_script(manager, hide);
    g_object_set_data_full(G_OBJECT(manager), kHideKey, hide,
                           reinterpret_cast<GDestroyNotify>(webkit_user_script_unref));
}

// The return value tells whose message it was, not whether it was of use: a page message with the
// wrong parameter type or broken JSON still gives true, so the caller doesn't offer it to another
// receiver.
bool fromView(WebKitUserMessage* message, Tab& tab, BrowserWindow* window) {
    const char* name = webkit_user_message_get_name(message);
    // The null test must come first, because a string_view can't be built from a null pointer.
    if (!name || std::string_view(name) != PageView::kMessageName) {
        return false;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        if (auto body = parsed(g_variant_get_string(parameters, nullptr))) {
            route(*body, Channel::Page, tab, window);
        }
    }
    return true;
}

// The keys are tried in a fixed order and the first that fits decides, so a body with both a
// boolean "playing" and a "url" counts as playback only. A key with the wrong type doesn't fit,
// and the search goes on.
bool route(const nlohmann::json& body, Channel channel, Tab& tab, BrowserWindow* window) {
    if (!body.is_object()) {
        return false;
    }
    if (auto playing = body.find("playing"); playing != body.end() && playing->is_boolean()) {
        const auto frame = body.find("frame");
        const std::string url =
            frame != body.end() && frame->is_string() ? frame->get<std::string>() : "";
        const auto main = body.find("main");
        const bool isMain = main != body.end() && main->is_boolean() && main->get<bool>();
        // The prefix keeps the top frame apart from a child frame at the same address: for address
        // X the keys are "main X" and "X", so a pause in the child doesn't clear the top frame's
        // entry.
        const std::string key = isMain ? "main " + url : url;
        if (playing->get<bool>()) {
            tab.playingFrames.insert(key);
        } else {
            tab.playingFrames.erase(key);
        }
        if (window) {
            window->tabsView().update(tab);
        }
        return true;
    }
    if (auto click = body.find("click"); click != body.end() && click->is_string()) {
        // The page's world can post anything: only the click capture's own world counts.
        if (channel != Channel::User) {
            return false;
        }
        // A missing flag and one that isn't a boolean both give no value. For "target" that is a
        // real third answer: the click script sends null when the link names some other frame.
        auto flag = [&](const char* name) -> std::optional<bool> {
            auto it = body.find(name);
            return it != body.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>())
                                                        : std::nullopt;
        };
        // The time is taken as the report arrives, not from the page. A click beside any link is
        // recorded too, with an empty address and not visible.
        Tab::LinkClick report{click->get<std::string>(), flag("visible").value_or(false),
                              Tab::Clock::now()};
        report.targetsMain = flag("target");
        // A click in any frame becomes the last frame click, while only one in the top frame also
        // replaces `lastClick`; a click in an embedded frame leaves that older record standing.
        tab.lastFrameClick = report;
        if (flag("main").value_or(false)) {
            tab.lastClick = report;
        }
        return true;
    }
    // Only the presence of the keys is checked. The page can put any type behind them, so the sink
    // has to test the values it reads. The message counts as taken even while no sink is set.
    if (body.contains("mse") || body.contains("url")) {
        if (mediaSink()) {
            mediaSink()(body, tab, window);
        }
        return true;
    }
    return false;
}

// A new sink replaces the earlier one, so there is one receiver at a time. Passing an empty
// function switches delivery off, and route() goes on taking media messages without handing them
// on.
void setMediaSink(MediaSink sink) {
    mediaSink() = std::move(sink);
}

} // namespace zezezir::PageScripts
