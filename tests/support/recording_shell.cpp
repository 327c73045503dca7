/*
 * Keeps what the core asks of its shell for a test to read back, and replies with answers the test
 * has set beforehand. One mutex guards the records and the settings, and the getters return
 * copies, so a test can inspect them while calls still come in. The mutex is not recursive: note()
 * takes it itself and must be called without it held.
 */
#include "support/recording_shell.h"

namespace vessa::test {

void RecordingShell::note(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

void RecordingShell::emitEvent(std::string_view name, const std::string& json) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), json});
}

Result<std::string> RecordingShell::askQuestion(const std::string& title, const std::string& message) {
  std::lock_guard lock(mu_);
  // Recorded before the reply is chosen, so questions that fail are listed too.
  questions_.push_back(title + "|" + message);
  // An error wins over queued answers, and those over the standing one. With "Yes" queued and "No"
  // standing, two questions get "Yes", then "No".
  if (!answerError_.empty()) return {{}, Error::New(answerError_)};
  if (!nextAnswers_.empty()) {
    std::string a = std::move(nextAnswers_.front());
    nextAnswers_.erase(nextAnswers_.begin());
    return {a, {}};
  }
  return {answer_, {}};
}

void RecordingShell::startTray(std::function<void()> onReady) {
  note("startTray");
  // Runs on the caller's thread after note() has released the mutex, so the callback may call back
  // into this shell.
  if (onReady) onReady();
}

void RecordingShell::setTrayMenu(TrayMenu menu) {
  std::lock_guard lock(mu_);
  tray_ = std::move(menu);
}

bool RecordingShell::trayVisible() {
  std::lock_guard lock(mu_);
  return trayVisible_;
}

Error RecordingShell::openFolder(const std::string& folder) {
  // Must come before the lock below, as note() locks the same mutex.
  note("openFolder " + folder);
  std::lock_guard lock(mu_);
  if (!openFolderError_.empty()) return Error::New(openFolderError_);
  return {};
}

void RecordingShell::setTrayVisible(bool visible) {
  std::lock_guard lock(mu_);
  trayVisible_ = visible;
}

void RecordingShell::setOpenFolderError(std::string error) {
  std::lock_guard lock(mu_);
  openFolderError_ = std::move(error);
}

void RecordingShell::setAnswer(std::string answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
  // A leftover error would hide the new answer. Queued answers stay and are still used first.
  answerError_.clear();
}

void RecordingShell::setAnswers(std::vector<std::string> answers) {
  std::lock_guard lock(mu_);
  nextAnswers_ = std::move(answers);
  answerError_.clear();
}

void RecordingShell::setAnswerError(std::string error) {
  std::lock_guard lock(mu_);
  answerError_ = std::move(error);
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingShell::eventsNamed(const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e.json);
  }
  return out;
}

std::vector<std::string> RecordingShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> RecordingShell::questions() const {
  std::lock_guard lock(mu_);
  return questions_;
}

TrayMenu RecordingShell::trayMenu() const {
  std::lock_guard lock(mu_);
  return tray_;
}

}  // namespace vessa::test
