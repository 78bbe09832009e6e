/*
 * Gives each Space that keeps its own website data a WebKit network session on its own pair of
 * folders. make asks the folder store for the two paths and builds a SpaceSession on them. ofSpace
 * and ofStore go the other way, from a Space or store identifier to the session through the Spaces
 * store.
 */
#include "ZezezIR/profile/SpaceSessions.h"

#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/selftest/SelfTestNetwork.h"
#include "ZezezIR/settings/CookieWatch.h"

#include <webkit/webkit.h>

namespace zezezir {

// webkit_network_session_new hands over a reference, so adopt takes it without adding a second
// one.
SpaceSession::SpaceSession(const oblet::FolderDataStore& where)
    : network(GRef<WebKitNetworkSession>::adopt(
          webkit_network_session_new(where.data().c_str(), where.cache().c_str()))) {
    // The cookies live with the Space's data, so a separate Space keeps its sign-ins.
    webkit_cookie_manager_set_persistent_storage(
        webkit_network_session_get_cookie_manager(network.get()),
        (where.data() / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    CookieWatch::start(network.get(), where.data());
    AdBlock::shared().cacheSweep().track(where.cache());
    SelfTestNetwork::prepare(network.get());
}

SpaceSessions::SpaceSessions(std::filesystem::path dataRoot, std::filesystem::path cacheRoot,
                             oblet::Post post)
    : folders(std::move(dataRoot), std::move(cacheRoot), std::move(post)) {}

std::unique_ptr<SpaceSessions> SpaceSessions::inProfileFolders() {
    return std::make_unique<SpaceSessions>(oblet::supportDir() / "spaces",
                                           Profile::cacheFolder() / "spaces");
}

std::shared_ptr<oblet::SpaceDataStore> SpaceSessions::make(const std::string& id) {
    auto where = folders.folders(id);
    if (!where) {
        return nullptr;
    }
    return std::make_shared<SpaceSession>(*where);
}

void SpaceSessions::remove(const std::string& id, Done done) {
    folders.remove(id, std::move(done));
}

WebKitNetworkSession* SpaceSessions::ofStore(oblet::Spaces& spaces, const std::string& storeId) {
    // Spaces knows only the general store type, so the cast finds the stores made here and gives
    // nullptr for a missing one. The session returned is borrowed from the SpaceSession, which
    // owns it.
    auto* own = dynamic_cast<SpaceSession*>(spaces.store(storeId).get());
    return own ? own->session() : nullptr;
}

WebKitNetworkSession* SpaceSessions::ofSpace(oblet::Spaces& spaces, std::string_view spaceId) {
    const auto space = spaces.get(spaceId);
    if (!space || !space->dataStore) {
        return nullptr;
    }
    return ofStore(spaces, *space->dataStore);
}

} // namespace zezezir
