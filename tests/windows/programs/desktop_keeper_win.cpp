// Keeps a wine prefix's desktop open while tests run in it (started by wine_run.sh).
// Usage: desktop_keeper STAMP_FILE IDLE_SECONDS READY_FILE
// wine closes a desktop a moment after its last program ends and starts its desktop process again for the
// next one; a program that starts while the old desktop process is going away can wait for it forever.
// Test programs start and end many times a second, so this program stays on the desktop and ends once the
// stamp file (touched at every program start) is older than IDLE_SECONDS. It makes READY_FILE once it is on
// the desktop.
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <cstdlib>

namespace {

// Seconds since the stamp file was last written, or -1 when it cannot be read.
long long secondsSinceWritten(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER a{}, b{};
  a.LowPart = now.dwLowDateTime;
  a.HighPart = now.dwHighDateTime;
  b.LowPart = data.ftLastWriteTime.dwLowDateTime;
  b.HighPart = data.ftLastWriteTime.dwHighDateTime;
  if (a.QuadPart < b.QuadPart) return 0;
  return static_cast<long long>((a.QuadPart - b.QuadPart) / 10000000ULL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const long long idle = std::strtoll(argv[2], nullptr, 10);
  // Joins this thread to the desktop, which wine then keeps while the program runs.
  if (GetDesktopWindow() == nullptr) return 1;
  HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  for (;;) {
    long long age = secondsSinceWritten(argv[1]);
    if (age < 0 || age > idle) return 0;
    Sleep(2000);
  }
}
