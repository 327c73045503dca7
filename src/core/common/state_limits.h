#pragma once

#include <cstdint>

namespace vessa {

// Caps on what the launcher reads back of its own state files. They are written by the launcher alone and
// stay far below these, so a larger file is damage (or someone else's doing): it is refused without being
// read whole, as a missing or unreadable one would be, instead of costing memory and time.

// packs_applied.json: one record of a few hundred bytes per pack, for at most kGameManifestMaxPacks packs.
inline constexpr std::int64_t kInstallRecordsMaxBytes = 16 * 1024 * 1024;
// game_version.json, the launcher update record, the launcher's start note and the like: a few lines each.
inline constexpr std::int64_t kSmallStateFileMaxBytes = 64 * 1024;

}  // namespace vessa
