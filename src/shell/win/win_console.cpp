/*
 * Connects standard streams that lack a usable handle to the parent process's console and leaves
 * the others alone.
 */
#include "shell/win/win_console.h"

#include <windows.h>

#include <cstdio>

namespace vessa::win {

namespace {

bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attachParentConsole() {
  const bool in = usable(STD_INPUT_HANDLE), out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
  // Missing input alone is no reason to attach: only output or errors need the console.
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
  if (!in) (void)std::freopen("CONIN$", "r", stdin);
}

}  // namespace vessa::win
