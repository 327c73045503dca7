#include <cstdio>

#include "shell/cli/cli_shell.h"
#ifdef _WIN32
#include "shell/win/win_console.h"
#include "shell/win/win_main.h"
#else
#include "shell/gtk/gui_main.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // No arguments opens the window; everything else is the command line, which a GUI program only gets
  // to the terminal by attaching to its console. The window never attaches: closing that terminal would
  // end it.
  if (argc <= 1) return vessa::win::runWindowsGui(argc, argv);
  vessa::win::attachParentConsole();
  return vessa::runCli(argc, argv);
#else
  // No arguments (or only the window's own flags) opens the window; everything else is the command line.
  if (vessa::gtk::isGuiInvocation(argc, argv)) return vessa::gtk::runGui(argc, argv);
  return vessa::runCli(argc, argv);
#endif
}
