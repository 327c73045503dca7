#pragma once

namespace vessa::win {

// vessa-launcher.exe is a GUI program, so Windows gives it no console. For the command line (--call,
// --boot, --help) it writes to the console of the terminal it was started from: the standard streams that
// have no handle (a terminal's console is not inherited by GUI programs) are opened on the parent's
// console. Streams redirected to a file or pipe stay as they are; started from Explorer nothing changes.
void attachParentConsole();

}  // namespace vessa::win
