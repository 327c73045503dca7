#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/common/shell.h"

namespace vessa::test {

// A shell that records what the application asks of it. It stands in for the desktop window in tests
// of the core; the real window has tests of its own.
class RecordingShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string json;
  };

  void emitEvent(std::string_view name, const std::string& json) override;
  Result<std::string> askQuestion(const std::string& title, const std::string& message) override;
  void showWindow() override { note("show"); }
  void hideWindow() override { note("hide"); }
  void unminimiseWindow() override { note("unminimise"); }
  void setDarkTheme() override { note("dark"); }
  void quit() override { note("quit"); }
  void startTray(std::function<void()> onReady) override;
  void setTrayMenu(TrayMenu menu) override;
  void endTray() override { note("endTray"); }
  bool trayVisible() override;
  Error openFolder(const std::string& folder) override;

  // The answer the next questions get; an empty optional makes them fail.
  void setAnswer(std::string answer);
  void setAnswerError(std::string error);
  // The answers of the next questions, one each in order; after them setAnswer's answer holds again.
  void setAnswers(std::vector<std::string> answers);
  // Whether the tray counts as visible (by default it does), and the error openFolder gives (none).
  void setTrayVisible(bool visible);
  void setOpenFolderError(std::string error);

  std::vector<Event> events() const;
  // The JSON of every event named `name`, in order.
  std::vector<std::string> eventsNamed(const std::string& name) const;
  std::vector<std::string> calls() const;
  std::vector<std::string> questions() const;
  TrayMenu trayMenu() const;

 private:
  void note(std::string call);

  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::vector<std::string> questions_;
  std::string answer_ = "No";
  std::vector<std::string> nextAnswers_;
  std::string answerError_;
  bool trayVisible_ = true;
  std::string openFolderError_;
  TrayMenu tray_;
};

}  // namespace vessa::test
