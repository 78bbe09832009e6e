/*
 * Checks which network session a Space is given: a persistent one of its own while it is marked
 * separate, and null otherwise. The fixture hands Spaces a SpaceSessions maker rooted in a
 * temporary folder; marking a Space separate gives it a store id, and the static lookups then lead
 * from a Space id or a store id to the session. Each test has a new fixture, so no Space or folder
 * carries over.
 */
#include "ZezezIR/profile/SpaceSessions.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/profile/Profile.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace {

using oblet::Spaces;
using oblet::test::TempDir;
using zezezir::Profile;
using zezezir::SpaceSessions;
namespace fs = std::filesystem;

class SpaceSessionsTest : public ::testing::Test {
protected:
    SpaceSessionsTest() : spaces(dir.path() / "spaces.json", oblet::postToMainContext()) {
        spaces.useDataStores(
            std::make_unique<SpaceSessions>(dir.path() / "data", dir.path() / "cache"));
    }

    // Declared before spaces because members are built in this order and destroyed in reverse: the
    // constructor needs the path, and the folder has to outlast the object that was given paths
    // inside it.
    TempDir dir;
    Spaces spaces;
};

TEST_F(SpaceSessionsTest, ASeparateSpaceGetsOnePersistentSessionOfItsOwn) {
    const auto work = spaces.add("Work", "briefcase.fill");
    EXPECT_EQ(SpaceSessions::ofSpace(spaces, work.id), nullptr) << "no store of its own yet";
    spaces.setSeparate(work.id, Spaces::Separate::on);
    // Read only after setSeparate, as the dereference needs dataStore to be set. The same id names
    // the data and cache folders checked below.
    const std::string storeId = *spaces.get(work.id)->dataStore;

    WebKitNetworkSession* session = SpaceSessions::ofSpace(spaces, work.id);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(webkit_network_session_is_ephemeral(session));
    EXPECT_NE(session, Profile::normal()->session());
    EXPECT_EQ(SpaceSessions::ofSpace(spaces, work.id), session) << "the same on every call";
    EXPECT_EQ(SpaceSessions::ofStore(spaces, storeId), session);
    EXPECT_TRUE(fs::is_directory(dir.path() / "data" / storeId));
    EXPECT_TRUE(fs::is_directory(dir.path() / "cache" / storeId));

    const auto other = spaces.add("Play", "gamecontroller.fill");
    spaces.setSeparate(other.id, Spaces::Separate::on);
    EXPECT_NE(SpaceSessions::ofSpace(spaces, other.id), session) << "each Space its own";

    spaces.setSeparate(work.id, Spaces::Separate::off);
    EXPECT_EQ(SpaceSessions::ofSpace(spaces, work.id), nullptr);
}

TEST_F(SpaceSessionsTest, SpacesWithoutAStoreAndUnknownIdsGetNone) {
    EXPECT_EQ(SpaceSessions::ofSpace(spaces, oblet::Space::kDefaultID), nullptr);
    EXPECT_EQ(SpaceSessions::ofSpace(spaces, "no-such-space"), nullptr);
    // None of these ids belongs to a Space, and one is shaped like a path leading out of the data
    // folder.
    for (const char* id : {"", "not-a-uuid", "../../etc", "home"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(SpaceSessions::ofStore(spaces, id), nullptr);
    }

    // Without a maker, a Space marked separate still has no session.
    Spaces bare(dir.path() / "bare.json", oblet::postToMainContext());
    const auto work = bare.add("Work", "briefcase.fill");
    bare.setSeparate(work.id, Spaces::Separate::on);
    EXPECT_EQ(SpaceSessions::ofSpace(bare, work.id), nullptr);
}

} // namespace
