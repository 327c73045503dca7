#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/errors.h"

namespace vessa {

// A paused game installation as kept in the data folder, so that a restarted launcher still says "paused",
// shows the bytes it kept and goes on with the same operation when the player resumes.
struct PausedUpdate {
  std::string Url;  // the game manifest's address the run fetched
  bool Repair = false;
  bool Verify = false;  // a verify of every file (a repair that reports what it mended)
  // The run's downloaded bytes when it paused, of its total; 0 when it paused before downloading.
  std::int64_t BytesDone = 0;
  std::int64_t BytesTotal = 0;
};

// The record's file name in the data folder.
inline constexpr char kPausedUpdateFile[] = "update_paused.json";

std::string encodePausedUpdate(const PausedUpdate& p);
// None for a record that is not one (damaged, or without an address): a launcher then shows no pause
// rather than a Resume that cannot work.
std::optional<PausedUpdate> decodePausedUpdate(const std::string& text);

// Writes, reads and removes the record in `dataDir`. Loading a missing or damaged record gives none.
[[nodiscard]] Error savePausedUpdate(const std::string& dataDir, const PausedUpdate& p);
std::optional<PausedUpdate> loadPausedUpdate(const std::string& dataDir);
void removePausedUpdate(const std::string& dataDir);

}  // namespace vessa
