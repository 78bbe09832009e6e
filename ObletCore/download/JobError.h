#pragma once

#include <chrono>
#include <string>

namespace oblet {

// Why a job ended without a file. Carries the one text the user sees.
class JobError final {
public:
    using Clock = std::chrono::system_clock;

    enum class Kind {
        siteLimit, // the site refuses more downloads until `until`
        failed,    // `text` is a finished user message
        cancelled, // stopped on request: a pause, or the engine stopping it
        noNetwork,
        diskFull,
        webPage, // the link now answers with a web page instead of the file
    };

    static JobError siteLimit(Clock::time_point until) {
        return JobError(Kind::siteLimit, {}, until);
    }
    static JobError failed(std::string text) { return JobError(Kind::failed, std::move(text), {}); }
    static JobError cancelled() { return JobError(Kind::cancelled, {}, {}); }
    static JobError noNetwork() { return JobError(Kind::noNetwork, {}, {}); }
    static JobError diskFull() { return JobError(Kind::diskFull, {}, {}); }
    static JobError webPage() { return JobError(Kind::webPage, {}, {}); }

    Kind kind() const { return errorKind; }
    // For siteLimit only.
    Clock::time_point until() const { return untilTime; }
    // For failed only.
    const std::string& text() const { return failedText; }

    // The user's text; a siteLimit time is formatted now, in the user's locale.
    std::string message() const;

    // Structural: the same kind, and equal dates or texts where the kind carries one.
    bool operator==(const JobError& other) const;

private:
    JobError(Kind kind, std::string text, Clock::time_point until)
        : errorKind(kind), failedText(std::move(text)), untilTime(until) {}

    Kind errorKind;
    std::string failedText;
    Clock::time_point untilTime;
};

} // namespace oblet
