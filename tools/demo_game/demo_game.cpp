// The demo game: reads the options the launcher wrote into the game's settings key and shows them in a
// small window (or prints them when there is no display; on Windows it has no window). It also leaves them
// in "last_run.txt" beside itself, since a game started by the launcher has no terminal to print to.
#ifndef _WIN32
#include <gtk/gtk.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "core/common/paths.h"
#include "core/launcher/game_launch.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/self_process.h"

namespace {

constexpr char kGameName[] = "Cindral";

std::vector<std::pair<std::string, std::string>> readOptions(std::string& error) {
  std::vector<std::pair<std::string, std::string>> rows;
  auto key = vessa::platform::RegistryKey::openCurrentUser(vessa::kGameSettingsKey);
  if (key.err) {
    error = key.err.text();
    return rows;
  }
  auto values = key.value.values();
  if (values.err) {
    error = values.err.text();
    return rows;
  }
  const std::pair<const char*, const char*> shown[] = {
      {"Resolution", "Resolution index"},
      {"WindowMode", "Window mode"},
      {"VolumeLevel", "Volume"},
      {"MusicOnOff", "Music"},
      {"SoundOnOff", "Sound"},
      {"LangSelection", "Language"},
  };
  for (auto [name, label] : shown) {
    auto it = values.value.find(name);
    std::string text = "(not set)";
    if (it != values.value.end()) {
      const auto& v = it->second;
      if (v.type == vessa::platform::RegistryValue::Type::Dword) {
        bool onOff =
            std::string(name) == "WindowMode" || std::string(name) == "MusicOnOff" || std::string(name) == "SoundOnOff";
        text = onOff ? (v.dword ? "on" : "off") + std::string(" (") + std::to_string(v.dword) + ")"
                     : std::to_string(v.dword);
      } else if (v.type == vessa::platform::RegistryValue::Type::String) {
        text = v.text;
      }
    }
    rows.emplace_back(label, text);
  }
  return rows;
}

std::string render(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& error) {
  std::string out = std::string(kGameName) + " started with:\n";
  if (!error.empty()) out += "  settings could not be read: " + error + "\n";
  for (const auto& [label, value] : rows) out += "  " + label + ": " + value + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto rows = readOptions(error);
  std::string text = render(rows, error);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  // Through the platform layer: the game folder may have any name (a user folder such as C:\Users\Zoë).
  if (auto exe = vessa::platform::executablePath(); !exe.err) {
    (void)vessa::platform::writeFileAtomic(vessa::joinPath({vessa::dirName(exe.value), "last_run.txt"}), text);
  }

#ifdef _WIN32
  (void)argc;
  (void)argv;
  return 0;
#else
  bool headless = argc > 1 && std::string(argv[1]) == "--print";
  if (headless || !gtk_init_check(&argc, &argv)) return 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kGameName);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 240);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 18);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 18);
  int row = 0;
  if (!error.empty()) {
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new(("Settings could not be read: " + error).c_str()), 0, row++, 2, 1);
  }
  for (const auto& [label, value] : rows) {
    GtkWidget* l = gtk_label_new(label.c_str());
    GtkWidget* v = gtk_label_new(value.c_str());
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    gtk_widget_set_halign(v, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), v, 1, row++, 1, 1);
  }
  gtk_container_add(GTK_CONTAINER(window), grid);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
#endif
}
