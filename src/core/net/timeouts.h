#pragma once

#include <chrono>
#include <cstdint>

namespace vessa {

// Every time limit, deadline, retry count and back-off of the launcher and its updater, and the one download
// cap that is not signed. The member defaults are the values the launcher runs with; whatever waits takes a
// Timeouts, so tests pass shorter ones instead of waiting out the real limits.
struct Timeouts {
  // ---- HTTPS client ----
  std::chrono::milliseconds Connect{10'000};
  std::chrono::milliseconds TLSHandshake{10'000};
  // From the request sent to the response's status line.
  std::chrono::milliseconds ResponseHeaders{20'000};
  std::chrono::milliseconds ExpectContinue{1'000};
  std::chrono::seconds KeepAliveInterval{30};
  // A pooled connection unused this long is closed rather than reused.
  std::chrono::seconds IdleConnection{60};
  // A transfer that has answered but then sends no byte for this long is ended; the downloader retries it
  // and resumes where it stopped, so a stalled server costs a minute rather than a caller's whole deadline.
  std::chrono::milliseconds Idle{60'000};

  // ---- downloader ----
  // Further attempts after the first when the caller asks for none.
  int DownloadRetries = 4;
  // The wait before attempt i (i = 1, 2, ...) is i * i of this: 0.6, 2.4, 5.4, 9.6 s.
  std::chrono::milliseconds RetryBackoffUnit{600};
  // No byte for this long and progress reports say the download is waiting for the server.
  std::chrono::milliseconds StallNotice{3'000};
  // While a download waits for the server or for its next attempt, the player hears about it this often.
  std::chrono::milliseconds WaitingReportInterval{1'000};

  // ---- progress reports ----
  // While bytes flow, a download's or an installation phase's reports come at most this often: more would
  // cost the page more than it shows.
  std::chrono::milliseconds ProgressReportInterval{250};

  // ---- game update ----
  // The game manifest fetch, attempts and waits included.
  std::chrono::milliseconds GameManifestFetch{30'000};
  int GameManifestRetries = 3;
  // One pack, attempts and waits included.
  std::chrono::milliseconds PackDownload{20 * 60'000};
  int PackRetries = 4;
  // The most bytes one attempt may download of a pack whose manifest gives no size (0). The publisher's tool
  // always signs the size; without one, a server sending endless bytes must still stop well short of
  // filling the disk.
  std::int64_t UnknownSizePackMaxBytes = 1LL << 30;
  // Asked politely to close (SIGTERM, or WM_CLOSE to its windows), the game gets this long to save and end
  // before the player is asked whether to end it by force.
  std::chrono::milliseconds GameCloseAsk{10'000};
  // Ended by force, the game gets this long to go; the process list is looked at this often.
  std::chrono::milliseconds GameCloseWait{12'000};
  std::chrono::milliseconds GameClosePoll{300};
  // After the game ended, its files stay locked a moment longer on Windows.
  std::chrono::milliseconds GameCloseSettle{900};

  // ---- game launch ----
  // A non-zero exit this soon after the start means the game failed to come up rather than being closed.
  std::chrono::milliseconds GameCrashWindow{10'000};
  // The wait for a started game's end looks this often whether the launcher quits, so quitting is not held
  // up by a game that keeps running.
  std::chrono::milliseconds GameExitPoll{250};

  // ---- launcher self-update ----
  std::chrono::milliseconds LauncherManifestFetch{25'000};
  int LauncherManifestRetries = 3;
  std::chrono::milliseconds LauncherDownload{300'000};
  int LauncherDownloadRetries = 4;
  // A failed attempt holds the same launcher file back this long, so a launcher that cannot be swapped or
  // does not start is not downloaded and handed over again at every start.
  std::chrono::hours FailedLauncherUpdatePause{24};

  // ---- quitting ----
  // Quitting while an update runs waits at most this long for it to stop at a point it can resume from.
  std::chrono::milliseconds QuitSafePointWait{15'000};

  // ---- updater ----
  // How long the updater waits for the old launcher to exit.
  std::chrono::seconds UpdaterWaitForLauncher{30};
  // How long a restarted launcher has to finish its start-up (its folders, log and a health check).
  std::chrono::seconds UpdaterWaitForStart{60};
  // A launcher that did not come up is ended; this long is given for it to go before the old one returns.
  std::chrono::milliseconds UpdaterWaitForEnded{10'000};
  // Windows keeps a program's file locked for a moment after the process ended (and scanners open new
  // files): a refused swap is tried this many times, this far apart, before the update is given up.
  int UpdaterReplaceAttempts = 5;
  std::chrono::milliseconds UpdaterReplacePause{200};
  // How often the updater looks whether the old launcher is gone or the new one has come up.
  std::chrono::milliseconds UpdaterPoll{100};
};

// The values the launcher runs with.
inline const Timeouts& defaultTimeouts() {
  static const Timeouts t{};
  return t;
}

}  // namespace vessa
