#pragma once

#include <optional>
#include <string>

typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace zezezir {

// What the site guards read of a navigation or new-window request.
struct NavigationRequest {
    enum class Type {
        LinkClicked, // the user followed a link
        FormSubmitted,
        BackForward,
        Reload,
        FormResubmitted,
        Other, // scripts, redirects, loads the app started
    };

    std::optional<std::string> url; // none when the request has no address
    Type type = Type::Other;

    static NavigationRequest of(WebKitNavigationAction* action);
};

} // namespace zezezir
