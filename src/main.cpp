#include "shell/cli/cli_shell.h"

int main(int argc, char** argv) { return vessa::runCli(argc, argv); }
