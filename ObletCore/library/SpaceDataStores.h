#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace oblet {

// One Space's own website data store (cookies, storage, cache). The core only holds
// it; what it wraps is the maker's business (a WebKitNetworkSession in the app).
class SpaceDataStore {
public:
    virtual ~SpaceDataStore() = default;
};

// Makes and deletes the per-Space website data stores, named by a data-store
// identifier (an upper-case UUID text, never a Space id). The app implements it with
// a WebKitNetworkSession whose data and cache folders come from FolderDataStores.
class SpaceDataStores {
public:
    // Gets an error text, or none on success.
    using Done = std::function<void(std::optional<std::string> error)>;

    virtual ~SpaceDataStores() = default;

    // The store for `id`, made with the data kept under that identifier (found again
    // across launches); none when it can't be made.
    virtual std::shared_ptr<SpaceDataStore> make(const std::string& id) = 0;

    // Deletes everything kept under `id`. `done` runs on the owner's loop.
    virtual void remove(const std::string& id, Done done) = 0;
};

} // namespace oblet
