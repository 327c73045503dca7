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

// The channel path of the launcher manifest below the base address.
inline constexpr char kLauncherManifestPath[] = "/channels/stable/launcher/latest.json";

}  // namespace vessa
