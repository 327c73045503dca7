#pragma once

#include <string>

namespace vessa::platform {

// UTF-8 to UTF-16 and back, for the wide Win32 calls.
std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& s);

}  // namespace vessa::platform
