#pragma once

#include <string>

#include "base/errors.h"

namespace vessa {

// The current user's uninstall entry that the Windows setup program registers (below HKEY_CURRENT_USER).
inline constexpr char kUninstallEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VessaLauncher";

// After a self-update: sets the entry's DisplayVersion to `version` when the entry is the one of the install in
// `installDir` (its InstallLocation, compared as Windows compares paths), so that the system's list of programs
// shows the version that runs. No entry, or one of another install, is left alone and is no error.
[[nodiscard]] Error updateUninstallEntryVersion(const std::string& installDir, const std::string& version);

}  // namespace vessa
