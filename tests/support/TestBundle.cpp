/*
 * Builds a small application folder from a table of relative paths and contents, then seals it
 * through BundleSeal.
 */
#include "tests/support/TestBundle.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/update/BundleSeal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace oblet::test {

void makeBundle(const std::filesystem::path& folder, const AppInfo& info) {
    const std::pair<const char*, std::string> files[] = {
        {"app-info.json", info.encode()},
        {"bin/ZezezIR", "#!/bin/sh\necho build " + info.build + "\n"},
        {"lib/zezezir/web-extensions/libzezezir-web-extension.so", "library of " + info.build},
        {"share/zezezir/adhosts.txt", "0.0.0.0 ads.example\n"},
    };
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(AtomicFile::write(folder / name, bytes)) << name;
    }
    ::chmod((folder / "bin/ZezezIR").c_str(), 0755);
    // Sealing comes after the last write and the chmod, so it meets the folder in its final state.
    auto sealed = BundleSeal::write(folder);
    ASSERT_TRUE(sealed) << sealed.error();
}

AppInfo appInfo(long build) {
    // Build 7 gives the strings "1.7" and "7".
    return AppInfo{"org.zezezir.ZezezIR", "1." + std::to_string(build), std::to_string(build)};
}

} // namespace oblet::test
