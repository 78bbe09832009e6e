#pragma once

typedef struct _WebKitWebProcessExtension WebKitWebProcessExtension;

namespace zezezir {

// Sets PageView::kProperty in every frame of every page of this web process, in the page's
// world and the app's, and PageView::kPost in the page's world, as each frame's window
// object is made. `extension` is kept for the process's life.
void nameViewsInFrames(WebKitWebProcessExtension* extension);

} // namespace zezezir
