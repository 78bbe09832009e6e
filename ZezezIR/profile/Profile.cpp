#include "ZezezIR/profile/Profile.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/BlockedLoads.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/selftest/SelfTestNetwork.h"
#include "ZezezIR/settings/CookieWatch.h"

#include <webkit/webkit.h>

#include <string>
#include <string_view>

namespace zezezir {

namespace {

std::shared_ptr<Profile>& privateSlot() {
    static std::shared_ptr<Profile> cached;
    return cached;
}

GRef<WebKitSettings> makeSettings() {
    auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
    // Pages may ask for windows at any time: the window's pop-up rules decide, and ask.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
    // The whole agent is set, so pages tell the same one as every other request: WebKit's
    // application details would follow its own version pair, which would leave two.
    webkit_settings_set_user_agent(settings.get(), UserAgent::text().c_str());
    return settings;
}

// Media may play without a click, sound included.
GRef<WebKitWebsitePolicies> makePolicies() {
    return GRef<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
}

} // namespace

const std::shared_ptr<Profile>& Profile::normal() {
    static const std::shared_ptr<Profile> profile = std::make_shared<Profile>(Kind::Normal);
    return profile;
}

std::shared_ptr<Profile> Profile::privateProfile() {
    auto& cached = privateSlot();
    if (!cached) {
        cached = std::make_shared<Profile>(Kind::Private);
    }
    return cached;
}

std::shared_ptr<Profile> Profile::cachedPrivate() {
    return privateSlot();
}

void Profile::discardPrivate() {
    privateSlot().reset();
    AdBlock::shared().privateAllowed.clear();
    SiteChoices::discardPrivate();
}

std::filesystem::path Profile::dataFolder() {
    return oblet::supportDir() / "WebsiteData";
}

std::filesystem::path Profile::cacheFolder() {
    // A test run's cache stays in its own support folder.
    return g_getenv(oblet::kTestDirVariable)
               ? oblet::supportDir() / "WebsiteCache"
               : std::filesystem::path(g_get_user_cache_dir()) / "ZezezIR";
}

Profile::Profile(Kind kind) : kind(kind) {
    HomePage::registerScheme();
    BlockedLoads::useExtension();
    if (kind == Kind::Private) {
        base.session = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    } else {
        const std::string data = dataFolder().string();
        const std::string cache = cacheFolder().string();
        base.session = GRef<WebKitNetworkSession>::adopt(
            webkit_network_session_new(data.c_str(), cache.c_str()));
        webkit_cookie_manager_set_persistent_storage(
            webkit_network_session_get_cookie_manager(base.session.get()),
            (dataFolder() / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // WebKit's ranged clear keeps every cookie: the watch records when each was set.
        CookieWatch::start(base.session.get(), dataFolder());
        AdBlock::shared().cacheSweep().track(cacheFolder());
    }
    SelfTestNetwork::prepare(base.session.get());
    base.settings = makeSettings();
    base.policies = makePolicies();
}

Profile::~Profile() {
    // An old private profile that outlived its windows (a tab or download still held it)
    // must not take the choices of the private windows opened since.
    if (isPrivate() && !privateSlot()) {
        AdBlock::shared().privateAllowed.clear();
        SiteChoices::discardPrivate();
    }
}

WebConfiguration Profile::makeConfiguration(WebKitNetworkSession* store) const {
    WebConfiguration configuration = base;
    if (store && !isPrivate()) {
        configuration.session = GRef<WebKitNetworkSession>::retain(store);
    }
    configuration.contentManager =
        GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const bool adBlock = oblet::Prefs::shared().d().boolean(oblet::Prefs::kAdBlock);
    PageScripts::addScripts(configuration.contentManager.get(), adBlock);
    AdBlock::shared().set(configuration.contentManager.get(),
                          adBlock ? AdBlock::State::On : AdBlock::State::Off);
    return configuration;
}

} // namespace zezezir
