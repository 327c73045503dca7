// A stand-in game for Windows: records how it was started into "started.txt" in its working folder, then
// exits. The arguments are read as the system split them (UTF-8), the working folder through the wide call.
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/win_text.h"

int main() {
  using vessa::platform::narrow;
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  if (n == 0) return 1;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  bool stdinNull = in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) == FILE_TYPE_CHAR ||
                   GetFileType(in) == FILE_TYPE_UNKNOWN;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string text = "cwd=" + narrow(std::wstring(cwd, n)) + "\nargc=" + std::to_string(argc) +
                     "\nstdin_null=" + (stdinNull ? "1" : "0") + "\n";
  for (int i = 1; i < argc; ++i) text += "arg" + std::to_string(i) + "=" + narrow(argv[i]) + "\n";
  LocalFree(argv);
  HANDLE f = CreateFileW(L"started.txt.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD put = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(f);
  return MoveFileExW(L"started.txt.tmp", L"started.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
