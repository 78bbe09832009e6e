#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The kernel's pressure-stall figures for memory (/proc/pressure/memory, Linux 4.20+):
// the share of recent time in which tasks waited for memory. GIO's memory monitor speaks
// only through the low-memory-monitor daemon, which a stock system may lack; these
// figures are always there to poll.
namespace oblet::MemoryPressure {

inline constexpr const char* kFile = "/proc/pressure/memory";
// Pressure: some task stalled on memory for at least a fifth of the last 10 seconds, or
// every task did for at least 5% of them.
inline constexpr double kSomeThreshold = 20; // percent, "some avg10"
inline constexpr double kFullThreshold = 5;  // percent, "full avg10"

struct Figures {
    double someAvg10 = 0; // percent
    double fullAvg10 = 0; // percent
};

// The "some" and "full" lines' avg10 values; none when the "some" line is missing or
// unreadable (a kernel without the "full" line reports only "some").
std::optional<Figures> parse(std::string_view text);
// Reads and parses the file; none when it can't be read.
std::optional<Figures> read(const std::filesystem::path& file = kFile);

bool isHigh(const Figures& figures);

// Tells when pressure begins: once per stretch of high readings, so a long stretch asks
// for one round of sleep, not one per poll.
class Watch final {
public:
    // True when this reading is high and the one before was not (or there was none).
    bool rises(const std::optional<Figures>& reading);

private:
    bool high = false;
};

} // namespace oblet::MemoryPressure
