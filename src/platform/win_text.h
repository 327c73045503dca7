#pragma once

#include <string>

namespace vessa::platform {

// UTF-8 to UTF-16 and back, for the wide Win32 calls.
std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& s);

// A path for the wide file calls. A path too long for the classic limit (MAX_PATH, 248 for folders) is made
// absolute and given the long-path prefix (\\?\C:\..., \\?\UNC\server\share\...), which lifts the
// limit without the system-wide long-path setting; shorter paths are passed as they are.
std::wstring widenPath(const std::string& path);

// A full path in one spelling for comparisons: without the long-path prefix, lower-cased.
std::wstring comparablePath(std::wstring path);

// One argument quoted by the rules the C runtime uses to split a command line, so that it arrives as
// exactly one argument whatever it holds.
std::string quoteWindowsArg(const std::string& a);

}  // namespace vessa::platform
