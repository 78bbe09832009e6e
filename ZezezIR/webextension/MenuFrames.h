#pragma once

typedef struct _WebKitWebProcessExtension WebKitWebProcessExtension;

namespace zezezir {

// Hands the app, with each page menu, the address of the frame the menu was opened in, as
// the menu's user data (a string; none when it can't be read). The app's own hit test
// names no frame, and WebKit's "Open Frame" item runs in the web process only once the
// page's script lets it: a window the page asked for meanwhile was taken for the item.
void tellMenuFrames(WebKitWebProcessExtension* extension);

} // namespace zezezir
