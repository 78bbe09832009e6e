/*
 * Turns the kernel's pressure text into percentages and a verdict. read() loads the file and hands
 * it to parse(), which scans the text once for each kind of line. isHigh() compares the figures
 * with the thresholds, and Watch remembers the last verdict between polls.
 */
#include "ObletCore/base/MemoryPressure.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace oblet::MemoryPressure {

namespace {

// The value after "avg10=" on the line that begins with `kind`; none without one.
std::optional<double> avg10(std::string_view text, std::string_view kind) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(at, end - at);
        // Advanced before the checks, so continue can't revisit this line.
        at = end + 1;
        // The size test keeps the index in range; the space rejects longer words that begin with
        // kind.
        if (!line.starts_with(kind) || line.size() == kind.size() || line[kind.size()] != ' ') {
            continue;
        }
        const std::size_t key = line.find("avg10=");
        if (key == std::string_view::npos) {
            return std::nullopt;
        }
        const char* first = line.data() + key + 6;
        double value = 0;
        const auto [ptr, error] = std::from_chars(first, line.data() + line.size(), value);
        if (error != std::errc() || value < 0) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<Figures> parse(std::string_view text) {
    const auto some = avg10(text, "some");
    if (!some) {
        return std::nullopt;
    }
    // A missing or unreadable "full" counts as 0, below its threshold.
    return Figures{*some, avg10(text, "full").value_or(0)};
}

std::optional<Figures> read(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

bool isHigh(const Figures& figures) {
    return figures.someAvg10 >= kSomeThreshold || figures.fullAvg10 >= kFullThreshold;
}

bool Watch::rises(const std::optional<Figures>& reading) {
    const bool now = reading && isHigh(*reading);
    const bool began = now && !high;
    // A low or missing reading resets this: high, high, none, high gives true, false, false, true.
    high = now;
    return began;
}

} // namespace oblet::MemoryPressure
