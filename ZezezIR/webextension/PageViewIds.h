#pragma once

namespace zezezir {

// Sets PageView::kProperty in every frame of every page of this web process, in the page's
// world and the app's, as each frame's window object is made.
void nameViewsInFrames();

} // namespace zezezir
