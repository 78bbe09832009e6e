#pragma once

#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/SpaceDataStores.h"

#include <filesystem>
#include <memory>
#include <string>

namespace oblet {

class SerialQueue;

// A data store as two folders of its own: "<dataRoot>/<id>" for cookies and site
// data, "<cacheRoot>/<id>" for the cache.
class FolderDataStore : public SpaceDataStore {
public:
    FolderDataStore(std::filesystem::path data, std::filesystem::path cache)
        : dataDir(std::move(data)), cacheDir(std::move(cache)) {}

    const std::filesystem::path& data() const { return dataDir; }
    const std::filesystem::path& cache() const { return cacheDir; }

private:
    std::filesystem::path dataDir;
    std::filesystem::path cacheDir;
};

// Keeps each Space's data in folders named by its identifier, and deletes them on a
// worker thread (a large cache must not stall the main loop). The app builds its
// WebKit sessions on the folders this makes.
class FolderDataStores final : public SpaceDataStores {
public:
    // `post` delivers remove()'s completion on the owner's loop.
    FolderDataStores(std::filesystem::path dataRoot, std::filesystem::path cacheRoot, Post post);
    ~FolderDataStores() override; // finishes removals already started

    // "spaces" in the support directory and in "ZezezIR" of the XDG cache directory.
    static std::unique_ptr<FolderDataStores> inUserFolders(Post post);

    // Creates both folders; none when `id` is no UUID text or a folder can't be made.
    std::shared_ptr<SpaceDataStore> make(const std::string& id) override;
    std::shared_ptr<FolderDataStore> folders(const std::string& id);

    void remove(const std::string& id, Done done) override;

private:
    std::filesystem::path dataRoot;
    std::filesystem::path cacheRoot;
    Post post;
    std::unique_ptr<SerialQueue> queue; // owned; runs the deletions
};

} // namespace oblet
