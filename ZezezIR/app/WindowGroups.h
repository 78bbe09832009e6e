#pragma once

namespace zezezir {

// GTK confines a modal window's input grab, and a shown popover's, to the window group of
// the window it belongs to. Without groups of our own every window of the process shares
// GTK's default group, so a question up in one window took every other window's clicks,
// and its keys: Enter typed into another window answered the question with its default
// button.
namespace WindowGroups {

// From now on every window of the process that is made for no other window gets a group
// of its own when it first shows, and a window made for another one (a question, a sheet,
// a chooser, and the windows made for those) is in its owner's group: a question holds only
// the window it was asked for. Set up once per process: later calls do nothing. Main thread.
void onePerWindow();

} // namespace WindowGroups

} // namespace zezezir
