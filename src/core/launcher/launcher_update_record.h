#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace vessa {

// What the launcher and the updater tell each other across the restart, in two small files under data/:
//
//   launcher_update.json   the last launcher file handed to the updater and how far its installation got;
//                          written by the launcher before it starts the updater, then by the updater alone
//   launcher_started.json  written by a launcher whose start-up has finished while the updater waits for it
//
// Both are written whole through a temporary file and a rename, so a reader never sees half of one.
inline constexpr char kLauncherUpdateRecordFile[] = "launcher_update.json";
inline constexpr char kLauncherStartedFile[] = "launcher_started.json";

// The stages of one attempt, in the order they are reached.
namespace attempt {
// The launcher downloaded and checked the file and is starting the updater with it.
inline constexpr char kHandedOver[] = "handed_over";
// The updater put the file in the launcher's place and started it; it now waits for it to come up.
inline constexpr char kReplaced[] = "replaced";
// The new launcher came up; the updater dropped the backup.
inline constexpr char kStarted[] = "started";
// The attempt ended with the old launcher in place (it was never swapped, or it was put back).
inline constexpr char kFailed[] = "failed";
}  // namespace attempt

// The last launcher update attempt.
struct LauncherUpdateRecord {
  std::string Version;          // the version the manifest gave for the file
  std::string LauncherSHA256;   // the file's hash, as the manifest gave it
  std::string FromVersion;      // the launcher that handed it over
  std::string State;            // one of the attempt:: stages
  std::string Detail;           // for a failed attempt: why
  std::string ReportedVersion;  // the version the new launcher reported when it came up
  std::int64_t UpdatedAt = 0;   // Unix milliseconds of the last change
};

// The indented form (two spaces, declared order, empty texts left out).
std::string encodeLauncherUpdateRecord(const LauncherUpdateRecord& r);
// Reads a record; a document that is not an object, or a member of the wrong kind, is an error.
Error decodeLauncherUpdateRecord(std::string_view text, LauncherUpdateRecord& out);

// The record in `dataDir`; no value and no error when there is none.
Result<std::optional<LauncherUpdateRecord>> loadLauncherUpdateRecord(const std::string& dataDir);
// Replaces the record in `dataDir`, stamping UpdatedAt.
Error saveLauncherUpdateRecord(const std::string& dataDir, LauncherUpdateRecord r);

// A launcher's word that its start-up finished.
struct LauncherStarted {
  std::uint32_t Pid = 0;
  std::string Version;
};

// Called once a launcher's start-up has finished: when the updater is waiting for this launcher to come up
// (the record says "replaced"), writes the marker with this process and `version`. Otherwise nothing is
// written, so an ordinary start leaves no trace.
Error noteLauncherCameUp(const std::string& dataDir, std::string_view version);

// The marker in `dataDir`, if one was written.
std::optional<LauncherStarted> loadLauncherStarted(const std::string& dataDir);

}  // namespace vessa
