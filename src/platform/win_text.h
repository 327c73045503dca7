#pragma once

#include <string>

namespace vessa::platform {

// UTF-8 to UTF-16 and back, for the wide Win32 calls.
std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& s);

// One argument quoted by the rules the C runtime uses to split a command line, so that it arrives as
// exactly one argument whatever it holds.
std::string quoteWindowsArg(const std::string& a);

}  // namespace vessa::platform
