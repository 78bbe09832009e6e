#pragma once

// Fresh bookmark and history stores for an import, with their own folders and clock, and
// the folder for the import's temporary copies.

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/BrowserImport.h"
#include "ObletCore/library/History.h"
#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace oblet::test {

struct ImportTarget {
    explicit ImportTarget(Date now = LibraryDate::fromSeconds(800'000'000)) : clock(now) {}

    BrowserImport::Result run(const BrowserImport::Source& source) {
        return BrowserImport::run(source, bookmarks, history, temp.path(), clock.now());
    }

    TempDir support;
    TempDir temp; // where the history copies go
    StoreClock clock;
    Bookmarks bookmarks{support.path() / "bookmarks.json", [](auto task) { task(); },
                        clock.scheduler()};
    History history{support.path() / "history.json", clock.clock(), clock.scheduler()};
};

} // namespace oblet::test
