/*
 * Copies the address and the kind of a WebKit navigation action into a plain value that no longer
 * depends on the action.
 */
#include "ZezezIR/adblock/NavigationRequest.h"

#include <webkit/webkit.h>

namespace zezezir {

NavigationRequest NavigationRequest::of(WebKitNavigationAction* action) {
    NavigationRequest request;
    // A null action yields the defaults: no address and Type::Other.
    if (!action) {
        return request;
    }
    if (WebKitURIRequest* uriRequest = webkit_navigation_action_get_request(action)) {
        if (const char* uri = webkit_uri_request_get_uri(uriRequest)) {
            request.url = uri;
        }
    }
    // There is no default case, so a value not listed here keeps the initial Type::Other.
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        request.type = Type::LinkClicked;
        break;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        request.type = Type::FormSubmitted;
        break;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        request.type = Type::BackForward;
        break;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        request.type = Type::Reload;
        break;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        request.type = Type::FormResubmitted;
        break;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
        request.type = Type::Other;
        break;
    }
    return request;
}

} // namespace zezezir
