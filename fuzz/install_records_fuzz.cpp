// The state files read back from disk: the install records and the game version file.
#include "core/install/install_records.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  std::string text(fuzz::asText(data, size));
  PacksApplied records = decodePacksApplied(text);
  // What was understood survives a write and a read unchanged.
  std::string written = encodePacksApplied(records);
  PacksApplied again = decodePacksApplied(written);
  fuzz::check(again.size() == records.size(), "records survive a round trip", written);
  for (const auto& [name, rec] : records) {
    auto it = again.find(name);
    fuzz::check(it != again.end() && it->second.SHA256 == rec.SHA256 && it->second.AppliedAt == rec.AppliedAt,
                "record survives a round trip", name);
  }

  // The version file is read the same way the installer reads it.
  auto doc = parseJson(text);
  if (!doc.err && (doc.value.is_object() || doc.value.is_null())) {
    GameVersionInfo info;
    if (!decodeMember(doc.value, "version", info.Version) && !decodeMember(doc.value, "updatedAt", info.UpdatedAt)) {
      auto back = parseJson(encodeGameVersion(info));
      std::string version;
      fuzz::check(!back.err && !decodeMember(back.value, "version", version) && version == info.Version,
                  "version survives a round trip", info.Version);
    }
  }
  return 0;
}
