#pragma once

#include <functional>

namespace vessa::gtk {

// Marks the calling thread as the GUI thread: the one running the GTK main loop.
void markGuiThread();
// True on the GUI thread.
bool onGuiThread();

// The one way onto the GUI thread: queues `fn` to run there, always later and never inline, so a caller
// on the GUI thread never re-enters itself. Safe from any thread.
void dispatchToGui(std::function<void()> fn);

}  // namespace vessa::gtk
