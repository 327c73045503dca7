#include "shell/gtk/gui_dispatch.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace vessa::gtk {

namespace {

std::atomic<std::thread::id> guiThread{};

gboolean runOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void markGuiThread() { guiThread.store(std::this_thread::get_id()); }

bool onGuiThread() { return guiThread.load() == std::this_thread::get_id(); }

void dispatchToGui(std::function<void()> fn) {
  // Default priority rather than idle priority: replies and events are not starved by redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace vessa::gtk
