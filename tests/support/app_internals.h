#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/app/app.h"

namespace vessa::test {

// The internals of App that tests look at or drive directly: the boot sequence and the tray's hooks without
// a shell's tray, the files in the data folder, the shared downloader and the launcher update's guard. The
// launcher itself reaches them only from inside App.
class AppInternals {
 public:
  explicit AppInternals(App& app) : app_(app) {}

  void bootSequence() { app_.bootSequence(); }
  void onTrayReady() { app_.onTrayReady(); }
  void quitFromTray() { app_.quitFromTray(); }
  std::string gameVersionPath() { return app_.gameVersionPath(); }
  std::string packsAppliedPath() { return app_.packsAppliedPath(); }
  std::string logsPath() { return app_.logsPath(); }
  Result<PacksApplied> loadPacksApplied() { return app_.loadPacksApplied(); }
  Error savePacksApplied(const PacksApplied& records) { return app_.savePacksApplied(records); }
  bool gameRunning() const { return app_.gameRunning(); }
  Error ensureGameNotRunningForUpdate() { return app_.ensureGameNotRunningForUpdate(); }
  std::uint32_t windowShown() const { return app_.windowShown(); }
  std::shared_ptr<Downloader> ensureDownloader() { return app_.ensureDownloader(); }
  std::shared_ptr<Downloader> downloader() const { return app_.downloader(); }

 private:
  App& app_;
};

}  // namespace vessa::test
