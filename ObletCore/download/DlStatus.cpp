/*
 * Translates between states and their stored strings through one table that both directions scan.
 * A new state needs a row here, and a larger array size, to come back from storage as itself.
 */
#include "ObletCore/download/DlStatus.h"

#include <array>
#include <utility>

namespace oblet {

namespace {

constexpr std::array<std::pair<DlStatus, std::string_view>, 8> kNames{{
    {DlStatus::queued, "QUEUED"},
    {DlStatus::running, "RUNNING"},
    {DlStatus::merging, "MERGING"},
    {DlStatus::paused, "PAUSED"},
    {DlStatus::completed, "COMPLETED"},
    {DlStatus::failed, "FAILED"},
    {DlStatus::waitingNetwork, "WAITING_NETWORK"},
    {DlStatus::interrupted, "INTERRUPTED"},
}};

} // namespace

std::string_view toString(DlStatus status) {
    for (const auto& [value, name] : kNames) {
        if (value == status) {
            return name;
        }
    }
    // Reached only by a value without a row in kNames; it would be read back as paused.
    return "PAUSED";
}

std::optional<DlStatus> dlStatusFromString(std::string_view text) {
    for (const auto& [value, name] : kNames) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace oblet
