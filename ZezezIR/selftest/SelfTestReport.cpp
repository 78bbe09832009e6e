/*
 * Gathers the run's entries and the names of failed checks as they come, and turns them into
 * indented JSON for the report file.
 */
#include "ZezezIR/selftest/SelfTestReport.h"

#include <fstream>

namespace zezezir {

void SelfTestReport::check(const std::string& name, bool ok, const std::string& detail) {
    if (!ok) {
        failed.push_back(name);
    }
    entries.push_back({{"check", name}, {"ok", ok}, {"detail", detail}});
}

void SelfTestReport::state(const std::string& step, const std::vector<std::string>& tabs,
                           const std::string& url, std::int64_t blocked) {
    entries.push_back({{"step", step}, {"tabs", tabs}, {"url", url}, {"blocked", blocked}});
}

void SelfTestReport::note(nlohmann::json entry) {
    entries.push_back(std::move(entry));
}

std::string SelfTestReport::text() const {
    // A copy, so the "failures" entry doesn't end up in the log and text() can be called again
    // during the run.
    nlohmann::json all = entries;
    all.push_back({{"failures", failed}});
    return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool SelfTestReport::write(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text() << '\n';
    // Closing flushes the buffer, so a full disk shows in the stream's state before it is tested.
    out.close();
    return bool(out);
}

} // namespace zezezir
