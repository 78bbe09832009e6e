#pragma once

#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/FolderDataStores.h"
#include "ZezezIR/app/GRef.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace oblet {
class Spaces;
}

namespace zezezir {

// A Space's own website data: a persistent network session on the Space's two folders.
class SpaceSession final : public oblet::SpaceDataStore {
public:
    explicit SpaceSession(const oblet::FolderDataStore& folders);

    WebKitNetworkSession* session() const { return network.get(); }

private:
    GRef<WebKitNetworkSession> network;
};

// The Spaces store's maker of data stores in the app: folders named by the data-store
// identifier, each with a network session of its own.
class SpaceSessions final : public oblet::SpaceDataStores {
public:
    SpaceSessions(std::filesystem::path dataRoot, std::filesystem::path cacheRoot,
                  oblet::Post post = oblet::postToMainContext());

    // "spaces" in the support folder and in the normal profile's cache folder.
    static std::unique_ptr<SpaceSessions> inProfileFolders();

    std::shared_ptr<oblet::SpaceDataStore> make(const std::string& id) override;
    void remove(const std::string& id, Done done) override;

    // The session of the Space `spaceId` when it keeps its own data store; nullptr
    // when it has none, the Space is unknown or the store can't be made (its pages then
    // use the profile's session).
    static WebKitNetworkSession* ofSpace(oblet::Spaces& spaces, std::string_view spaceId);
    // The session of a data-store identifier; nullptr when it names no store.
    static WebKitNetworkSession* ofStore(oblet::Spaces& spaces, const std::string& storeId);

private:
    oblet::FolderDataStores folders;
};

} // namespace zezezir
