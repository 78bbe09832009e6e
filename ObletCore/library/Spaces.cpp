/*
 * Holds the list of Spaces, whose changing methods end in changed(), which schedules the save and
 * posts the notification. Data stores are made on demand by store(), cached under their identifier
 * and dropped by forget(), which leaves deleting the data to a timer. The timer's task reaches the
 * maker only through the shared cell `alive`, so it can outlast this object. Until useDataStores()
 * has supplied a maker, store() returns null.
 */
#include "ObletCore/library/Spaces.h"

#include "ObletCore/library/Log.h"
#include "ObletCore/library/SpaceID.h"

#include <algorithm>

namespace oblet {

Spaces& Spaces::shared() {
    static Spaces instance(supportDir() / kFileName, postToMainContext());
    return instance;
}

Space Spaces::defaultSpace() {
    return Space{std::string(Space::kDefaultID), "Home", "house.fill", std::nullopt};
}

// `list` is loaded from `file`, so `file` must stay declared before it: members are initialized in
// the order of their declaration.
Spaces::Spaces(std::filesystem::path path, Post post, Timer injected,
               StoreFile::Scheduler scheduler)
    : file(std::move(path), std::move(scheduler)), list(file.load()), hub(std::move(post)),
      timer(injected ? std::move(injected) : Timer(postToMainContextAfter)),
      alive(std::make_shared<SpaceDataStores*>(nullptr)) {
    // The default is not written until the list next changes.
    if (list.empty()) {
        list.push_back(defaultSpace());
    }
}

Spaces::~Spaces() = default;

void Spaces::useDataStores(std::unique_ptr<SpaceDataStores> dataStores) {
    maker = std::move(dataStores);
    *alive = maker.get();
    // Stores cached from an earlier maker go too, so the next store() call asks the new one.
    stores.clear();
}

void Spaces::changed() {
    file.save(list);
    hub.post(kChanged);
}

void Spaces::setAll(std::vector<Space> spaces) {
    if (spaces.empty()) {
        return;
    }
    list = std::move(spaces);
    changed();
}

std::optional<Space> Spaces::get(std::string_view id) const {
    auto found = std::find_if(list.begin(), list.end(), [&](const Space& s) { return s.id == id; });
    if (found == list.end()) {
        return std::nullopt;
    }
    return *found;
}

Space Spaces::add(std::string name, std::string symbol) {
    Space space{SpaceID::make(), std::move(name), std::move(symbol), std::nullopt};
    list.push_back(space);
    changed();
    return space;
}

void Spaces::update(const Space& space) {
    auto found =
        std::find_if(list.begin(), list.end(), [&](const Space& s) { return s.id == space.id; });
    if (found == list.end()) {
        return;
    }
    *found = space;
    changed();
}

void Spaces::remove(std::string_view id) {
    if (list.size() < 2) {
        return;
    }
    // Read before the erase, since the identifier goes away with the Space.
    std::optional<std::string> dataStore;
    if (auto space = get(id)) {
        dataStore = space->dataStore;
    }
    std::erase_if(list, [&](const Space& s) { return s.id == id; });
    // Removing every Space of that id could still leave none (a file naming one id
    // twice); the default comes back rather than an empty list.
    if (list.empty()) {
        list.push_back(defaultSpace());
    }
    changed();
    if (dataStore) {
        forget(*dataStore);
    }
}

void Spaces::setSeparate(std::string_view id, Separate separate) {
    auto space = get(id);
    if (!space) {
        return;
    }
    // Asking for the state the Space is already in matches neither branch, so nothing is saved or
    // posted.
    if (separate == Separate::on && !space->dataStore) {
        space->dataStore = SpaceID::make();
        update(*space);
    } else if (separate == Separate::off && space->dataStore) {
        auto old = std::move(*space->dataStore);
        // Moving the text out leaves the optional engaged, so it must be reset before the Space is
        // written back to the list.
        space->dataStore.reset();
        update(*space);
        forget(old);
    }
}

std::shared_ptr<SpaceDataStore> Spaces::store(const std::string& id) {
    if (auto found = stores.find(id); found != stores.end()) {
        return found->second;
    }
    if (!SpaceID::isUUID(id) || !maker) {
        return nullptr;
    }
    auto made = maker->make(id);
    // A failure is not cached, so a later call tries the maker again.
    if (made) {
        stores.emplace(id, made);
    }
    return made;
}

std::vector<std::shared_ptr<SpaceDataStore>> Spaces::separateStores() {
    std::vector<std::shared_ptr<SpaceDataStore>> out;
    for (const auto& space : list) {
        if (space.dataStore) {
            if (auto made = store(*space.dataStore)) {
                out.push_back(std::move(made));
            }
        }
    }
    return out;
}

void Spaces::forget(const std::string& storeID) {
    // This gives up only the cache's reference: whoever else still holds the shared pointer keeps
    // the store object alive, which is why the data is deleted later.
    stores.erase(storeID);
    if (!SpaceID::isUUID(storeID) || !maker) {
        return;
    }
    // The task holds the cell weakly instead of capturing `this`. If the Spaces object is gone
    // when it runs, lock() fails and the data stays; otherwise it uses whichever maker is set at
    // that moment.
    std::weak_ptr<SpaceDataStores*> weak = alive;
    timer(kForgetDelay, [weak, storeID] {
        auto strong = weak.lock();
        if (!strong || !*strong) {
            return;
        }
        (*strong)->remove(storeID, [storeID](std::optional<std::string> error) {
            if (error) {
                log("data store " + storeID + " not removed: " + *error);
            }
        });
    });
}

} // namespace oblet
