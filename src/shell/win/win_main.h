#pragma once

namespace vessa::win {

// Opens the launcher on Windows: the one instance per user session (a later start shows the first one's
// window and ends with 0), the window, the tray and the boot. When the web view cannot run, the player is
// told what is missing and the launcher ends with 1 (tests set VESSA_TEST_NO_WEB_VIEW=1 to get the window
// without its page instead). Returns the process's exit status.
int runWindowsGui(int argc, char** argv);

}  // namespace vessa::win
