#pragma once

#include <cstdint>
#include <string>

#include "base/json_writer.h"

namespace vessa {

// What the launcher is doing; the page reads it by substring, so every value keeps to that vocabulary.
using LauncherState = std::string;

namespace state {
inline const LauncherState kBoot = "BOOT";
inline const LauncherState kEnsuringFolders = "ENSURING_FOLDERS";
inline const LauncherState kReady = "READY";
inline const LauncherState kError = "ERROR";
inline const LauncherState kCheckingGameUpdate = "CHECKING_GAME_UPDATE";
inline const LauncherState kDownloadingGame = "DOWNLOADING_GAME";
inline const LauncherState kExtractingGame = "EXTRACTING_GAME";
inline const LauncherState kApplyingGame = "APPLYING_GAME";
// Every installed file is read and checked against the signed file indexes.
inline const LauncherState kVerifyingGame = "VERIFYING_GAME";
inline const LauncherState kCheckingMiniUpdate = "CHECKING_MINI_UPDATE";
inline const LauncherState kUpdatingLauncher = "UPDATING_LAUNCHER";
}  // namespace state

// The one record through which the launcher tells the page what it is doing. Every writer builds a whole
// record; members it does not name stay zero or empty and are left out on the wire.
struct Status {
  LauncherState State;
  std::string Message;
  std::string Detail;
  // A failure's reason in a player's words and the one step that helps; the raw error stays in Detail.
  std::string Reason;
  std::string NextStep;
  double Progress = 0;
  std::int64_t BytesDone = 0;
  std::int64_t BytesTotal = 0;
  std::int64_t SpeedBps = 0;
  std::int64_t EtaSec = 0;
  // A download is waiting for the server: no byte arrived for a while, or the next attempt is due in
  // RetryInSec seconds (0 while an attempt runs). Speed and time left are 0 meanwhile.
  bool Waiting = false;
  std::int64_t RetryInSec = 0;
  std::string LauncherVersion;  // declared on the wire but never filled
  std::string GameBuild;
  // A game the launcher started is still running. Stamped by the application on every record, so no
  // writer can drop it.
  bool GameRunning = false;
  // Also stamped by the application: the installed game is healthy and may be started although the last
  // update or check failed (the page says it may be out of date).
  bool Playable = false;
  // A verified newer game version and the bytes its update downloads; empty when none is known.
  std::string UpdateVersion;
  std::int64_t UpdateBytes = 0;
  // Why the last game update check found nothing: a quiet note, never an error.
  std::string UpdateNote;
  // What the channel's signed release notes say is new in UpdateVersion; empty when it says nothing.
  std::string UpdateNotes;
  // Stamped by the application: an install, update or repair was paused and ResumeGameUpdate goes on
  // with it; and the download speed limit in force (0: none).
  bool Paused = false;
  std::int64_t SpeedLimitBps = 0;
  // Stamped by the application: the game version the install records name (empty: nothing installed), so
  // the page shows it offline too and tells a damaged game from one never installed.
  std::string InstalledVersion;
  // Stamped with a found update: what installing it takes on the game's drive (downloads, unpacked files
  // and the room kept free) and what that drive has free; 0 when unknown.
  std::int64_t NeededBytes = 0;
  std::int64_t FreeBytes = 0;
  std::int64_t UpdatedAt = 0;
};

// A record with only a state, a message and a detail; every other member stays zero.
Status statusOf(LauncherState state, std::string message, std::string detail = {});

void writeJson(JsonWriter& w, const Status& s);
std::string toJson(const Status& s);

}  // namespace vessa
