#pragma once

#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/JSONFile.h"
#include "ObletCore/library/NotificationHub.h"
#include "ObletCore/library/Space.h"
#include "ObletCore/library/SpaceDataStores.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// The Spaces in display order, kept in "spaces.json", and the keeper of their own
// website data stores. Never empty: a missing or unreadable file gives the default
// Space "home", and the last Space can't be removed. Every change of the list saves
// it half a second later and posts kChanged on the owner's loop. Main thread only.
class Spaces final {
public:
    // Runs a task on the owner's loop after a delay.
    using Timer = std::function<void(std::chrono::nanoseconds, std::function<void()>)>;

    static constexpr std::string_view kChanged = "ZezezIR.spacesChanged";
    static constexpr const char* kFileName = "spaces.json";
    // A forgotten store's data is deleted this long after, once its pages are gone.
    static constexpr std::chrono::seconds kForgetDelay{1};

    // The process's Spaces in the support directory, on the main context; it has no
    // data stores until the app gives it a maker with useDataStores().
    static Spaces& shared();

    // `timer` defaults to the GLib main context.
    Spaces(std::filesystem::path file, Post post, Timer timer = {},
           StoreFile::Scheduler scheduler = {});
    ~Spaces();

    Spaces(const Spaces&) = delete;
    Spaces& operator=(const Spaces&) = delete;

    // The maker of data stores (once, at start-up); without one no store exists.
    void useDataStores(std::unique_ptr<SpaceDataStores> maker);

    const std::vector<Space>& all() const { return list; }
    // Replaces the whole list (a reorder); an empty list is ignored.
    void setAll(std::vector<Space> spaces);

    // The first Space with this id; none when there is none.
    std::optional<Space> get(std::string_view id) const;
    // Appends a Space with a new UUID id and no data store, and returns it.
    Space add(std::string name, std::string symbol);
    // Replaces the Space with the same id; nothing happens when there is none.
    void update(const Space& space);
    // Removes the Space and forgets its data store; nothing when it is the last one.
    void remove(std::string_view id);

    enum class Separate { on, off };
    // Gives the Space a data store of its own, or takes it away (and deletes its data).
    void setSeparate(std::string_view id, Separate separate);

    // The store for a data-store identifier (not a Space id), the same object on every
    // call until it is forgotten; none when `id` is no UUID or there is no maker.
    std::shared_ptr<SpaceDataStore> store(const std::string& id);
    // The stores of the Spaces that have one, in list order.
    std::vector<std::shared_ptr<SpaceDataStore>> separateStores();
    // Drops the store at once and, kForgetDelay later, deletes its data.
    void forget(const std::string& storeID);

    NotificationHub& notifications() { return hub; }

    // Writes a waiting save at once (quitting).
    void flush() { file.flush(); }

    static Space defaultSpace();

private:
    void changed();

    JSONFile<Space> file;
    std::vector<Space> list;
    NotificationHub hub;
    Timer timer;
    std::unique_ptr<SpaceDataStores> maker;
    std::map<std::string, std::shared_ptr<SpaceDataStore>, std::less<>> stores;
    // Lets a deferred removal see that this object is gone.
    std::shared_ptr<SpaceDataStores*> alive;
};

} // namespace oblet
