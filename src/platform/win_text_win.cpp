/*
 * Converts text between UTF-8 and UTF-16 and reshapes paths and arguments for Win32. widenPath
 * builds on widen and puts the long-path prefix on; comparablePath takes it off again, so a change
 * to the prefix forms concerns both.
 */
#include <windows.h>

#include "platform/win_text.h"

namespace vessa::platform {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so `out` gets
  // exactly n units.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {
// CreateDirectoryW's limit: MAX_PATH less room for an 8.3 file name.
constexpr size_t kClassicPathLimit = 248;

bool startsWithW(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::wstring widenPath(const std::string& path) {
  std::wstring w = widen(path);
  if (w.size() < kClassicPathLimit || startsWithW(w, L"\\\\?\\") || startsWithW(w, L"\\\\.\\")) return w;
  // The prefix turns off the system's own clean-up of the path ("/", ".", ".."), so it is done first.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  // The measuring call counted the terminator and this one does not, so success means got < n.
  // Otherwise the path goes back without a prefix.
  DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (startsWithW(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring comparablePath(std::wstring path) {
  // Slashes are unified first, so that a prefix written with "/" is recognised below.
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  // Tested before the shorter prefix, which would match it too and leave "UNC\" behind.
  if (startsWithW(path, L"\\\\?\\UNC\\")) {
    path = L"\\\\" + path.substr(8);
  } else if (startsWithW(path, L"\\\\?\\") || startsWithW(path, L"\\??\\")) {
    path = path.substr(4);
  }
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));  // full Unicode lower-casing, as the file system
  return path;
}

// Backslashes are special only before a quote: a run of n there is written as 2n + 1, so a\"b
// becomes "a\\\"b"; elsewhere the run stays as it is. An empty argument becomes "", or it would
// vanish from the command line.
std::string quoteWindowsArg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      q.append(slashes * 2 + 1, '\\');
      q += '"';
      slashes = 0;
    } else {
      q.append(slashes, '\\');
      q += c;
      slashes = 0;
    }
  }
  q.append(slashes * 2, '\\');
  return q + "\"";
}

}  // namespace vessa::platform
