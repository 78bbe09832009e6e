#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zezezir {

// The self-test's report: check, state and diagnostic entries in the order they were made,
// and the names of the failed checks. Widget-free so the runner is tested without a display.
class SelfTestReport final {
public:
    // One check; a failed one adds its name to failures() (again when it fails again).
    void check(const std::string& name, bool ok, const std::string& detail);
    // The state after a step: the front window's tab labels, its current address and the
    // current tab's blocked count.
    void state(const std::string& step, const std::vector<std::string>& tabs,
               const std::string& url, std::int64_t blocked);
    // An entry of a step list's own, to explain a failing condition.
    void note(nlohmann::json entry);

    const nlohmann::json& log() const { return entries; }
    const std::vector<std::string>& failures() const { return failed; }

    // The entries followed by the "failures" entry, pretty-printed. Titles and servers'
    // error texts may hold bytes that are not UTF-8; they become U+FFFD instead of the
    // whole report being lost to an exception.
    std::string text() const;
    // Writes text() to the file; false when it can't.
    bool write(const std::filesystem::path& file) const;

private:
    nlohmann::json entries = nlohmann::json::array();
    std::vector<std::string> failed;
};

} // namespace zezezir
