/*
 * Shows an indicator icon whose GTK menu hands each click to a worker thread. setMenu refills the
 * one menu that start created, and activating an item copies its action into a TrayTasks queue,
 * which loop drains in posting order. setMenu does nothing before start or after end. Items keep a
 * plain pointer to the TrayTasks they were given, so it must outlive them.
 */
#include "shell/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>

namespace vessa::gtk {

// The thread may enter loop at once; this works because thread_ is declared last, after the mutex,
// queue and flag that loop uses.
TrayTasks::TrayTasks() : thread_([this] { loop(); }) {}

TrayTasks::~TrayTasks() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TrayTasks::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TrayTasks::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      // Stopping does not drop work: with two tasks queued at destruction both still run, and the
      // destructor's join waits for them.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the lock released, so a task may itself call post, and clicks can queue while it
    // works.
    task();
  }
}

Tray::Tray(std::string icon) : icon_(std::move(icon)) {}

Tray::~Tray() {
  end();
  if (menu_) g_object_unref(menu_);
}

void Tray::start() {
  if (indicator_ || ended_) return;
  // An absolute path rather than an icon theme folder: the library's fallback (used when no tray host
  // answers) reads past the end of the theme's search path when a theme folder is set.
  indicator_ = app_indicator_new("vessa-launcher", icon_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  app_indicator_set_menu(indicator_, menu_);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void Tray::setMenu(const TrayMenu& menu, TrayTasks& tasks) {
  if (!indicator_ || ended_) return;
  app_indicator_set_title(indicator_, menu.tooltip.c_str());
  // This list is a copy of the container's own, so destroying children during the walk leaves its
  // links intact.
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* it = old; it; it = it->next) gtk_widget_destroy(GTK_WIDGET(it->data));
  g_list_free(old);
  for (const auto& item : menu.items) {
    GtkWidget* w;
    if (item.title.empty()) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(item.title.c_str());
      if (!item.tooltip.empty()) gtk_widget_set_tooltip_text(w, item.tooltip.c_str());
      struct Click {
        std::function<void()> fn;
        TrayTasks* tasks;
      };
      // The item's closure owns the Click and deletes it when the item is destroyed.
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* c = static_cast<Click*>(data);
            if (c->fn) c->tasks->post(c->fn);
          }),
          new Click{item.onClick, &tasks}, +[](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    gtk_widget_show(w);
  }
}

void Tray::end() {
  if (ended_) return;
  // Set even if start was never called, so a later start creates nothing.
  ended_ = true;
  if (!indicator_) return;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  indicator_ = nullptr;
}

}  // namespace vessa::gtk
