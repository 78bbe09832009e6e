#include "ZezezIR/window/SymbolIcon.h"

#include "ObletCore/download/DlStatus.h"
#include "ZezezIR/downloads/DownloadText.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace {

using oblet::DlStatus;

// Every icon name the app gives a widget resolves in the theme GTK draws with here
// (Adwaita and its hicolor fallback, as Debian 12 installs them); a name the theme lacks
// draws as the missing-image icon.
TEST(SymbolIconTest, EveryMappedIconNameIsInTheInstalledTheme) {
    ASSERT_TRUE(oblet::test::initGtk()) << "no display: run under xvfb-run";
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    gchar* themeName = gtk_icon_theme_get_theme_name(theme);
    EXPECT_STREQ(themeName, "Adwaita");
    g_free(themeName);

    std::vector<std::string> names;
    for (const char* name : zezezir::SymbolIcon::mappedIconNames()) {
        names.emplace_back(name);
    }
    for (DlStatus status :
         {DlStatus::queued, DlStatus::running, DlStatus::merging, DlStatus::paused,
          DlStatus::completed, DlStatus::failed, DlStatus::waitingNetwork, DlStatus::interrupted}) {
        names.emplace_back(zezezir::DownloadText::button(status).icon);
    }
    ASSERT_GT(names.size(), 60u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, name.c_str()));
    }
}

} // namespace
