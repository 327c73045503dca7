#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/json_writer.h"
#include "core/install/install_records.h"
#include "core/trust/game_packs_manifest.h"

namespace vessa {

// What the quiet check for a newer game found. On the wire every member is written, so the page reads one
// shape whatever the outcome.
struct GameUpdateCheck {
  bool Available = false;
  std::string Version;             // the channel's game version when an update is available
  std::int64_t DownloadBytes = 0;  // what the update still has to download
  std::string Note;                // why the check could not tell, when it failed
  // Not on the wire of the check's answer; stamped on the status instead. What the update writes to the
  // disk (its downloads and, as a ZIP never unpacks to less than its archive, at least the archives' sizes
  // again unpacked), and the free space of the installation's drive (0: unknown).
  std::int64_t DiskBytes = 0;
  std::int64_t FreeBytes = 0;
  // The channel's signed notes for Version, when it has any.
  std::string Notes;
};

void writeJson(JsonWriter& w, const GameUpdateCheck& c);

// Compares a verified manifest with the installation: the packs not recorded with the manifest's hash are
// what an update installs, and of those only the bytes not yet in the pack cache (`packCache`, including
// a partial download) are still to download; a pack named in `byRanges` costs at most the bytes given there
// (its update fetches only the changed files). A manifest older than `installedVersion` offers nothing: the
// update would refuse it.
GameUpdateCheck compareWithInstalled(const GamePacksManifest& m, const PacksApplied& records,
                                     const std::string& installedVersion, const std::string& packCache,
                                     const std::map<std::string, std::int64_t>& byRanges = {});

}  // namespace vessa
