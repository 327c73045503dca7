#pragma once

namespace vessa::gtk {

// Whether a tray host on the session bus shows status icons: the StatusNotifier watcher is there and
// reports a registered host. False without a session bus or a watcher (a stock GNOME session has none).
// Asks the bus anew on each call, on a connection of its own; any thread, blocks up to about two seconds.
bool statusNotifierHostRegistered();

}  // namespace vessa::gtk
