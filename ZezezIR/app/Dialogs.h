#pragma once

namespace zezezir {

// Windows made for another window: questions, sheets, choosers and the about box, each
// transient for the window it was opened from. GTK gives a modal window an input grab over
// the window group, which all our windows share, and gives it back only when it hides; a
// window that closes neither hides nor answers the windows made for it. Such a question
// stayed on screen for a window that was gone, its page or caller never got an answer, and
// no other window of the process took a click until someone dismissed it.
namespace Dialogs {

// From now on, when a window of the process closes or hides, every shown window transient
// for it is closed as its own close button would close it, before the window's contents
// go: a dialog answers as cancelled (a script's confirm gets false, a prompt null, a
// permission is denied, a pop-up stays blocked, a download is not started) and goes, and
// so do the windows made for it in turn. Set up once per process: later calls do nothing.
// Main thread.
void closeWithTheirWindow();

} // namespace Dialogs

} // namespace zezezir
