#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/shell.h"

namespace vessa {

// The command-line front: every event is one JSON line on standard output; the Yes/No question is
// answered from --answer, else at the terminal, else it fails. Window and tray requests do nothing.
class CliShell : public Shell {
 public:
  explicit CliShell(std::optional<std::string> answer, std::FILE* out = stdout);

  void emitEvent(std::string_view name, const std::string& json) override;
  Result<std::string> askQuestion(const std::string& title, const std::string& message) override;
  void showWindow() override {}
  void hideWindow() override {}
  void unminimiseWindow() override {}
  void setDarkTheme() override {}
  void quit() override;
  void startTray(std::function<void()>) override {}
  void setTrayMenu(TrayMenu) override {}
  void endTray() override {}
  // There is no window to hide: a close request (none comes) would quit.
  bool trayVisible() override { return false; }
  // Prints the folder as an event line, for the caller to open.
  Error openFolder(const std::string& folder) override;

  // Writes one line to the output under the same lock as the events.
  void printLine(const std::string& line);
  bool quitRequested() const;

 private:
  std::optional<std::string> answer_;
  std::FILE* out_;
  mutable std::mutex mu_;
  bool quit_ = false;
};

// The command-line forms of the program: --call, --boot, --version and --help. Returns the process exit code.
int runCli(int argc, char** argv);

}  // namespace vessa
