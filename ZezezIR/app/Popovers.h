#pragma once

namespace zezezir {

// Popovers that lose their place on screen while they are shown. GTK takes a shown
// popover's input grab in the window group, which all our windows share, and gives it back
// only when the popover pops down. A window that closes or hides, or an ancestor that is
// hidden or removed, merely unmaps the popovers under it: each stays "shown" without a
// surface and keeps the grab, so no window of the process gets a click again.
namespace Popovers {

// From now on every popover of the process, ours, GTK's own and the web views' menus
// alike, pops down when it is unmapped while still shown; its "closed" handlers run as
// for any other dismissal. Once a menu closes, in any way, Escape too, the next press in
// its window reaches what lies under the pointer. Set up once per process: later calls do
// nothing. Main thread.
void popDownWhenUnmapped();

} // namespace Popovers

} // namespace zezezir
