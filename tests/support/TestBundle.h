#pragma once

#include "ObletCore/update/AppInfo.h"

#include <filesystem>

namespace oblet::test {

// Makes a small installed copy at `folder`: "app-info.json" from `info`, an executable
// "bin/ZezezIR" (a shell script that prints its build), a library and a resource file,
// sealed last. Aborts the test when it can't.
void makeBundle(const std::filesystem::path& folder, const AppInfo& info);

// An AppInfo of the browser's identifier with this build.
AppInfo appInfo(long build);

} // namespace oblet::test
