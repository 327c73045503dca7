#pragma once

#include "core/trust/launcher_manifest.h"

namespace vessa {

// The outcome of a launcher update check: the verified manifest, whether a newer launcher is published,
// and the error ("update required" — errUpdateRequired() — for a forced update, which still carries the
// manifest and true). Over the bridge it always resolves with null.
struct MiniUpdateCheck {
  MiniManifest Manifest;
  bool Needed = false;
  Error Err;
};

// The channel path of this platform's launcher manifest below the base address. Windows launchers read the
// path without a platform, which launchers already in players' hands read and the channel tool keeps writing
// for Windows; Linux launchers read their own, so they are never offered a Windows program.
#ifdef _WIN32
inline constexpr char kLauncherManifestPath[] = "/channels/stable/launcher/latest.json";
#else
inline constexpr char kLauncherManifestPath[] = "/channels/stable/launcher/linux/latest.json";
#endif

}  // namespace vessa
