/*
 * Builds status records and serialises them as JSON. statusOf fills just the three text fields, so
 * a caller that needs UpdatedAt or progress figures sets them afterwards. toJson wraps writeJson
 * with a writer of its own.
 */
#include "core/app/status.h"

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
  w.key("state").string(s.State);
  w.key("message").string(s.Message);
  if (!s.Detail.empty()) w.key("detail").string(s.Detail);
  // Zero figures are left out, here and below, so a reader must take a missing key as zero.
  if (s.Progress != 0) w.key("progress").number(s.Progress);
  if (s.BytesDone != 0) w.key("bytesDone").number(s.BytesDone);
  if (s.BytesTotal != 0) w.key("bytesTotal").number(s.BytesTotal);
  if (s.SpeedBps != 0) w.key("speedBps").number(s.SpeedBps);
  if (s.EtaSec != 0) w.key("etaSec").number(s.EtaSec);
  if (!s.LauncherVersion.empty()) w.key("launcherVersion").string(s.LauncherVersion);
  if (!s.GameBuild.empty()) w.key("gameBuild").string(s.GameBuild);
  if (s.GameRunning) w.key("gameRunning").boolean(true);
  w.key("updatedAt").number(s.UpdatedAt);
  w.endObject();
}

std::string toJson(const Status& s) {
  JsonWriter w;
  writeJson(w, s);
  return w.take();
}

}  // namespace vessa
