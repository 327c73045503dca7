/*
 * Converts the install records and the game version to JSON text and reads the records back,
 * leaving file access to the callers. The encoder and decoder of the records must agree on the
 * member names "sha256" and "appliedAt", or saved values come back empty.
 */
#include "core/install/install_records.h"

#include "base/text_util.h"
#include "core/common/state_limits.h"
#include "platform/file_system.h"

namespace vessa {

std::string encodePacksApplied(const PacksApplied& records) {
  JsonWriter w(2);
  w.beginObject();
  for (const auto& [name, rec] : records) {
    w.key(name).beginObject();
    w.key("sha256").string(rec.SHA256);
    w.key("appliedAt").number(rec.AppliedAt);
    w.endObject();
  }
  w.endObject();
  return w.take();
}

std::string encodeGameVersion(const GameVersionInfo& info) {
  JsonWriter w(2);
  w.beginObject().key("version").string(info.Version).key("updatedAt").number(info.UpdatedAt).endObject();
  return w.take();
}

PacksApplied decodePacksApplied(const std::string& text) {
  PacksApplied out;
  Json j = parseJsonOrDiscarded(text);
  if (j.is_discarded() || !j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    appliedPack rec;
    // An entry that is not an object still gets a record: {"core": 5} gives "core" an empty hash
    // and time 0.
    if (it.value().is_object()) {
      (void)decodeMember(it.value(), "sha256", rec.SHA256);
      (void)decodeMember(it.value(), "appliedAt", rec.AppliedAt);
    }
    out[it.key()] = std::move(rec);
  }
  return out;
}

}  // namespace vessa
