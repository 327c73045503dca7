// The two files the launcher and the updater leave each other across a restart (data/launcher_update.json and
// data/launcher_started.json), read back as both programs read them.
#include <limits>

#include "base/json_read.h"
#include "core/launcher/launcher_update_record.h"
#include "core/launcher/launcher_updater.h"
#include "fuzz_support.h"

namespace {

bool sameRecord(const vessa::LauncherUpdateRecord& a, const vessa::LauncherUpdateRecord& b) {
  return a.Version == b.Version && a.LauncherSHA256 == b.LauncherSHA256 && a.FromVersion == b.FromVersion &&
         a.State == b.State && a.Detail == b.Detail && a.ReportedVersion == b.ReportedVersion &&
         a.UpdatedAt == b.UpdatedAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  const std::string_view text = fuzz::asText(data, size);
  const auto dir = fuzz::scratchRoot() / "data";

  LauncherUpdateRecord record;
  Error decoded = decodeLauncherUpdateRecord(text, record);
  if (!decoded) {
    // What was understood survives a write and a read unchanged.
    const std::string written = encodeLauncherUpdateRecord(record);
    LauncherUpdateRecord again;
    Error back = decodeLauncherUpdateRecord(written, again);
    fuzz::check(!back && sameRecord(record, again), "the record survives a round trip", written);

    // Whatever times the record holds, deciding whether it holds its file back is defined behaviour, and a
    // record from the future never holds it back.
    MiniPayload payload;
    payload.Version = record.Version;
    payload.LauncherSHA256 = record.LauncherSHA256;
    for (std::int64_t now : {std::int64_t{0}, std::int64_t{1700000000000}, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max()}) {
      const auto hold = launcherUpdateHold(record, payload, "1.0.0", now);
      if (record.UpdatedAt > now && hold.kind == LauncherUpdateHold::Kind::FailedRecently) {
        fuzz::check(false, "a record time in the future holds nothing back", hold.why);
      }
    }
  }

  // Read from the folder, the record is what the text says, or an error that names the file.
  fuzz::writeBytes(dir / kLauncherUpdateRecordFile, text);
  auto loaded = loadLauncherUpdateRecord(dir.string());
  fuzz::check(static_cast<bool>(loaded.err) == static_cast<bool>(decoded), "the file reads as its text does",
              loaded.err.text());
  if (!loaded.err) {
    fuzz::check(loaded.value.has_value() && sameRecord(*loaded.value, record), "the file holds the text's record");
  }

  // The marker a new launcher writes when it came up.
  fuzz::writeBytes(dir / kLauncherStartedFile, text);
  auto started = loadLauncherStarted(dir.string());
  if (started) {
    auto j = parseJson(text);
    fuzz::check(!j.err && j.value.is_object(), "a marker is read only from an object");
  }
  return 0;
}
