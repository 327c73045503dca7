#include "shell/cli/cli_shell.h"
#include "shell/gtk/gui_main.h"

int main(int argc, char** argv) {
  // No arguments (or only the window's own flags) opens the window; everything else is the command line.
  if (vessa::gtk::isGuiInvocation(argc, argv)) return vessa::gtk::runGui(argc, argv);
  return vessa::runCli(argc, argv);
}
