#pragma once

// What the web-process extension reports to the app for each load a content filter
// blocked. Shared by the extension (which parses WebKit's console line) and the app (which
// reads the message); no GTK or WebKit here.

#include <optional>
#include <string>
#include <string_view>

namespace zezezir::BlockedLoad {

// Name of the WebKitUserMessage the extension sends to the page's view; its parameters
// are "(ss)": the page URL and the blocked resource URL.
inline constexpr const char* kMessageName = "zezezir.blocked-load";

struct Report {
    std::string page;     // the frame's document
    std::string resource; // the load that was stopped
};

// The web process's console line for a blocked load (WebKit's content extensions log it
// for every load a "block" rule stops; there is no other signal for it in WebKitGTK):
// "Content blocker prevented frame displaying <page> from loading a resource from <url>".
// None for any other line.
inline std::optional<Report> parse(std::string_view line) {
    static constexpr std::string_view kHead = "Content blocker prevented frame displaying ";
    static constexpr std::string_view kMiddle = " from loading a resource from ";
    if (!line.starts_with(kHead)) {
        return std::nullopt;
    }
    line.remove_prefix(kHead.size());
    // URLs never hold a space, so the first separator after the page URL is the one.
    const auto middle = line.find(kMiddle);
    if (middle == std::string_view::npos || middle == 0) {
        return std::nullopt;
    }
    std::string_view resource = line.substr(middle + kMiddle.size());
    while (!resource.empty() && (resource.back() == '\n' || resource.back() == ' ')) {
        resource.remove_suffix(1);
    }
    if (resource.empty()) {
        return std::nullopt;
    }
    return Report{std::string(line.substr(0, middle)), std::string(resource)};
}

} // namespace zezezir::BlockedLoad
