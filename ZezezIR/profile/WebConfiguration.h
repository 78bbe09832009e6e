#pragma once

#include "ZezezIR/app/GRef.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebsitePolicies WebKitWebsitePolicies;

namespace zezezir {

// What one web view is made with. Empty fields get WebKit's defaults.
struct WebConfiguration {
    GRef<WebKitNetworkSession> session;            // cookies, cache and site data
    GRef<WebKitUserContentManager> contentManager; // this page's own scripts and rules
    GRef<WebKitSettings> settings;                 // shared by a profile's pages
    GRef<WebKitWebsitePolicies> policies;          // autoplay; fixed when the view is made
    GRef<WebKitWebView> related; // the page that asked for this one as a new window
};

} // namespace zezezir
