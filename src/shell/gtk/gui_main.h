#pragma once

namespace vessa::gtk {

// True when the command line asks for the window: no arguments, or only the window's own flags
// (--allow-automation, which lets WebKitWebDriver drive the page in tests).
bool isGuiInvocation(int argc, char** argv);

// Opens the launcher: the one instance per user (a later start shows the first one's window and ends),
// the window with its page, the tray and the boot. Returns only on failure to start; a quit ends the
// process from inside, so work still running is cut off without touching what is being torn down.
int runGui(int argc, char** argv);

}  // namespace vessa::gtk
