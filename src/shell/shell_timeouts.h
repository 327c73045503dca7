#pragma once

#include <chrono>

namespace vessa {

// The time limits of the desktop shells (GTK and Win32) and nothing else: the launcher's own work keeps its
// limits in Timeouts (core/net/timeouts.h). The member defaults are the values the launcher runs with.
struct ShellTimeouts {
  // A second start keeps trying this long to hand its command line to the running launcher (which may still
  // be starting, or be going away) before it ends with an error.
  std::chrono::milliseconds HandOver{5'000};
  // The pause between two tries of a second start to reach the running launcher.
  std::chrono::milliseconds HandOverRetry{25};
  // The running launcher gives a later start this long to send its command line, and each of its answers
  // this long to be taken (Linux: the instance socket).
  std::chrono::milliseconds HandOverPeer{2'000};
  // One WM_COPYDATA hand-over to the running launcher's window; a hung window is given up after it (Windows).
  std::chrono::milliseconds HandOverMessage{2'000};
  // The session-bus call that asks whether a tray host is registered; no answer within it means none is.
  std::chrono::milliseconds TrayHostCall{2'000};
};

// The values the shells run with.
inline const ShellTimeouts& shellTimeouts() {
  static const ShellTimeouts t{};
  return t;
}

}  // namespace vessa
