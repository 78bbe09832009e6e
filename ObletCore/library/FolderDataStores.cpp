/*
 * Maps an identifier to one folder under the data root and one under the cache root, and deletes
 * the pair again. The identifier reaches a path only after the UUID check. Creation runs on the
 * calling thread and answers null on failure; deletion runs on the queue and reports through post.
 */
#include "ObletCore/library/FolderDataStores.h"

#include "ObletCore/base/SerialQueue.h"
#include "ObletCore/library/SpaceID.h"
#include "ObletCore/library/SupportDir.h"

#include <glib.h>

namespace oblet {

FolderDataStores::FolderDataStores(std::filesystem::path data, std::filesystem::path cache,
                                   Post deliver)
    : dataRoot(std::move(data)), cacheRoot(std::move(cache)), post(std::move(deliver)),
      queue(std::make_unique<SerialQueue>("zezezir.spaces")) {}

// Defined here because the header only forward-declares SerialQueue, and deleting it needs the
// complete type.
FolderDataStores::~FolderDataStores() = default;

std::unique_ptr<FolderDataStores> FolderDataStores::inUserFolders(Post post) {
    return std::make_unique<FolderDataStores>(
        supportDir() / "spaces",
        std::filesystem::path(g_get_user_cache_dir()) / "ZezezIR" / "spaces", std::move(post));
}

std::shared_ptr<FolderDataStore> FolderDataStores::folders(const std::string& id) {
    // Only a UUID text may become a folder name: no "..", no separators.
    if (!SpaceID::isUUID(id)) {
        return nullptr;
    }
    auto store = std::make_shared<FolderDataStore>(dataRoot / id, cacheRoot / id);
    std::error_code ec;
    std::filesystem::create_directories(store->data(), ec);
    if (ec) {
        return nullptr;
    }
    std::filesystem::create_directories(store->cache(), ec);
    if (ec) {
        return nullptr;
    }
    return store;
}

std::shared_ptr<SpaceDataStore> FolderDataStores::make(const std::string& id) {
    return folders(id);
}

void FolderDataStores::remove(const std::string& id, Done done) {
    if (!SpaceID::isUUID(id)) {
        post([done = std::move(done)] { done("not a data-store identifier"); });
        return;
    }
    // The job copies the paths and post instead of capturing this, so it reads no member while it
    // runs.
    queue->async([data = dataRoot / id, cache = cacheRoot / id, post = post,
                  done = std::move(done)]() mutable {
        std::optional<std::string> error;
        // A failure on the data folder doesn't stop the cache folder from being tried, and the
        // first error is the one reported. A missing folder is no error to remove_all.
        for (const auto& folder : {data, cache}) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (ec && !error) {
                error = folder.string() + ": " + ec.message();
            }
        }
        post([done = std::move(done), error = std::move(error)] { done(error); });
    });
}

} // namespace oblet
