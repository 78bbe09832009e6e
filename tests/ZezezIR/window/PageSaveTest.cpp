/*
 * Checks the path from a page to a file and back: a file name is made from the title, the
 * archive's bytes arrive through a callback, and a write returns a reason on failure or an empty
 * optional on success. The last test joins these steps in a real window, then opens the saved file
 * in a second tab and compares its title and text.
 */
#include "ZezezIR/window/PageSave.h"

#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace {

using namespace oblet::test;
namespace PageSave = zezezir::PageSave;

TEST(PageSaveTest, TheProposedNameNeverPicksAFolderOrAHiddenFile) {
    struct Case {
        std::string title;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{{"Weekly report", "Weekly report.mhtml"},
                                           {"", "Page.mhtml"},
                                           {"a/b/../c", ""}, // checked by its shape only
                                           {".profile", "profile.mhtml"}}) {
        SCOPED_TRACE(c.title);
        std::string name = PageSave::proposedName(c.title);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        EXPECT_TRUE(name.ends_with(".mhtml"));
        if (!c.name.empty()) {
            EXPECT_EQ(name, c.name);
        }
    }
}

TEST(PageSaveTest, AFailedWriteGivesItsReason) {
    TempDir dir("zezezir-page-save");
    // The folder "missing" is not created, so this path has no parent to write into. The second
    // write goes straight into the temporary folder and must return no reason.
    auto reason = PageSave::write(dir.path() / "missing" / "page.mhtml", "bytes");
    ASSERT_TRUE(reason.has_value());
    EXPECT_FALSE(reason->empty());
    EXPECT_FALSE(PageSave::write(dir.path() / "page.mhtml", "bytes").has_value());
}

TEST(PageSaveTest, ASavedArchiveLoadsBackWithThePagesText) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    openContentRuleGate();
    TestHttpServer server;
    server.setRoute("/page",
                    Route::text("<title>Kept page</title><p>Archived words</p>", "text/html"));
    zezezir::BrowserWindow window;
    window.present();
    auto tab = window.newTab(server.url("/page"));
    ASSERT_TRUE(waitForTitle(tab, "Kept page"));

    std::optional<std::string> bytes;
    bool done = false;
    // The wait below ends on done, not on bytes, because empty bytes could mean either a failed
    // archive or one still being made.
    PageSave::archive(tab->web().view(), [&](std::optional<std::string> b, std::string) {
        bytes = std::move(b);
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(bytes.has_value());
    TempDir dir("zezezir-page-save");
    const auto path = dir.path() / PageSave::proposedName("Kept page");
    ASSERT_FALSE(PageSave::write(path, *bytes).has_value());

    // A file address takes the test server out of the path, so the title and text have to come
    // from the saved bytes.
    auto again = window.newTab(std::string("file://") + path.string());
    ASSERT_TRUE(waitForTitle(again, "Kept page"));
    EXPECT_EQ(evaluate(again->web().view(), "document.body.innerText.trim()"), "Archived words");
}

} // namespace
