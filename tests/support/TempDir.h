#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace oblet::test {

// A fresh folder under the system temp directory, removed with everything in it when
// this goes away.
class TempDir final {
public:
    explicit TempDir(std::string_view prefix = "zezezir-test");
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }

    // Writes `bytes` to `relative` inside the folder, creating parent folders; returns
    // the full path.
    std::filesystem::path write(const std::filesystem::path& relative,
                                std::string_view bytes) const;

private:
    std::filesystem::path root;
};

} // namespace oblet::test
