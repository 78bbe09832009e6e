#pragma once

namespace zezezir {

// Connects the media finder to the app: the page scripts' media messages reach it, and
// its changes update the videos button of the windows showing the tab. Idempotent.
void installMedia();

} // namespace zezezir
