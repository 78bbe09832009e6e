#pragma once

#include "ZezezIR/profile/WebConfiguration.h"

#include <filesystem>
#include <memory>
#include <string>

namespace zezezir {

// The web-view configuration of one kind of window: normal, with persistent website data,
// or private, with one ephemeral network session shared by every private window and
// dropped after the last of them closes.
class Profile final {
public:
    enum class Kind { Normal, Private };

    // Made on first use, kept for the life of the process.
    static const std::shared_ptr<Profile>& normal();
    // The cached private profile, made when none is cached.
    static std::shared_ptr<Profile> privateProfile();
    // The cached private profile without making one; none when no private window exists.
    static std::shared_ptr<Profile> cachedPrivate();
    // Forgets the private profile and the private windows' site choices. Windows still
    // open keep their own reference.
    static void discardPrivate();

    explicit Profile(Kind kind);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    bool isPrivate() const { return kind == Kind::Private; }
    WebKitNetworkSession* session() const { return base.session.get(); }

    // A configuration for one web view: the profile's session (or, for a normal profile,
    // the given Space store), its settings, and a new content manager of its own with the
    // "oblet" message handler and the ad-block rules when "adBlock" is on.
    WebConfiguration makeConfiguration(WebKitNetworkSession* store = nullptr) const;

    // Where the normal session keeps its data, and its cache.
    static std::filesystem::path dataFolder();
    static std::filesystem::path cacheFolder();

private:
    const Kind kind;
    WebConfiguration base; // template: session and settings, never a content manager
};

} // namespace zezezir
