/*
 * Builds status records and turns them into the JSON object the page reads. statusOf fills the
 * three texts and leaves the other members at their defaults, so a caller sets progress, sizes or
 * the time afterwards. toJson runs writeJson on a writer of its own and returns the finished text,
 * while writeJson appends the object to whatever writer it is given.
 */
#include "core/common/status.h"

namespace vessa {

Status statusOf(LauncherState state, std::string message, std::string detail) {
  Status s;
  s.State = std::move(state);
  s.Message = std::move(message);
  s.Detail = std::move(detail);
  return s;
}

void writeJson(JsonWriter& w, const Status& s) {
  w.beginObject();
  // State and message are written even when empty, as is updatedAt at the end; the keys between
  // them appear only when they differ from the default.
  w.key("state").string(s.State);
  w.key("message").string(s.Message);
  if (!s.Detail.empty()) w.key("detail").string(s.Detail);
  if (!s.Reason.empty()) w.key("reason").string(s.Reason);
  if (!s.NextStep.empty()) w.key("nextStep").string(s.NextStep);
  // The reader must take a missing number as 0: a download at its very start has no "progress"
  // key.
  if (s.Progress != 0) w.key("progress").number(s.Progress);
  if (s.BytesDone != 0) w.key("bytesDone").number(s.BytesDone);
  if (s.BytesTotal != 0) w.key("bytesTotal").number(s.BytesTotal);
  if (s.SpeedBps != 0) w.key("speedBps").number(s.SpeedBps);
  if (s.EtaSec != 0) w.key("etaSec").number(s.EtaSec);
  // Flags are sent only as true, so a missing key means false.
  if (s.Waiting) w.key("waiting").boolean(true);
  if (s.RetryInSec != 0) w.key("retryInSec").number(s.RetryInSec);
  if (!s.LauncherVersion.empty()) w.key("launcherVersion").string(s.LauncherVersion);
  if (!s.GameBuild.empty()) w.key("gameBuild").string(s.GameBuild);
  if (s.GameRunning) w.key("gameRunning").boolean(true);
  if (s.Playable) w.key("playable").boolean(true);
  if (!s.UpdateVersion.empty()) w.key("updateVersion").string(s.UpdateVersion);
  if (s.UpdateBytes != 0) w.key("updateBytes").number(s.UpdateBytes);
  if (!s.UpdateNote.empty()) w.key("updateNote").string(s.UpdateNote);
  if (!s.UpdateNotes.empty()) w.key("updateNotes").string(s.UpdateNotes);
  if (s.Paused) w.key("paused").boolean(true);
  if (s.SpeedLimitBps != 0) w.key("speedLimitBps").number(s.SpeedLimitBps);
  if (!s.InstalledVersion.empty()) w.key("installedVersion").string(s.InstalledVersion);
  if (s.NeededBytes != 0) w.key("neededBytes").number(s.NeededBytes);
  if (s.FreeBytes != 0) w.key("freeBytes").number(s.FreeBytes);
  // Sent even as 0, which is what a record straight from statusOf carries.
  w.key("updatedAt").number(s.UpdatedAt);
  w.endObject();
}

std::string toJson(const Status& s) {
  JsonWriter w;
  writeJson(w, s);
  return w.take();
}

}  // namespace vessa
