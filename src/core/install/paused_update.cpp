/*
 * Turns a paused run into a small JSON record and back, and keeps it as a single file in the data
 * folder, where a new save replaces the former one. Loading goes through the same decoding, so a
 * file that cannot be read and one that makes no sense look alike to the caller.
 */
#include "core/install/paused_update.h"

#include "base/json_read.h"
#include "base/json_writer.h"
#include "core/common/paths.h"
#include "platform/file_system.h"

namespace vessa {

std::string encodePausedUpdate(const PausedUpdate& p) {
  JsonWriter w(2);
  w.beginObject();
  w.key("url").string(p.Url);
  w.key("repair").boolean(p.Repair);
  // Written only when set; a record without it decodes to the default, false.
  if (p.Verify) w.key("verify").boolean(true);
  w.key("bytesDone").number(p.BytesDone);
  w.key("bytesTotal").number(p.BytesTotal);
  w.endObject();
  return w.take();
}

std::optional<PausedUpdate> decodePausedUpdate(const std::string& text) {
  Json j = parseJsonOrDiscarded(text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  PausedUpdate p;
  // The address alone is required: errors in the members below are ignored.
  if (decodeMember(j, "url", p.Url) || p.Url.empty()) return std::nullopt;
  (void)decodeMember(j, "repair", p.Repair);
  (void)decodeMember(j, "verify", p.Verify);
  (void)decodeMember(j, "bytesDone", p.BytesDone);
  (void)decodeMember(j, "bytesTotal", p.BytesTotal);
  // Figures that cannot be true are dropped, not shown.
  if (p.BytesDone < 0 || p.BytesTotal < 0 || p.BytesDone > p.BytesTotal) p.BytesDone = p.BytesTotal = 0;
  return p;
}

Error savePausedUpdate(const std::string& dataDir, const PausedUpdate& p) {
  // The atomic write keeps a half-written record from taking the file's name.
  return platform::writeFileAtomic(joinPath({dataDir, kPausedUpdateFile}), encodePausedUpdate(p));
}

std::optional<PausedUpdate> loadPausedUpdate(const std::string& dataDir) {
  auto text = platform::readWholeFile(joinPath({dataDir, kPausedUpdateFile}));
  if (text.err) return std::nullopt;
  return decodePausedUpdate(text.value);
}

void removePausedUpdate(const std::string& dataDir) {
  (void)platform::removeAll(joinPath({dataDir, kPausedUpdateFile}));
}

}  // namespace vessa
