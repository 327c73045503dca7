// The update lock file's payload as another (or a crashed) launcher left it.
#include "core/install/update_lock.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  const auto cache = fuzz::scratchRoot() / "cache";
  fuzz::writeBytes(cache / "update.lock", fuzz::asText(data, size));
  auto lock = AcquireUpdateLock(cache.string());
  // Either the lock is taken, or a holder that looks alive keeps it: nothing else.
  if (lock.err) {
    fuzz::check(is(lock.err, errUpdateInProgress()), "only a live holder refuses the lock", lock.err.text());
  } else {
    fuzz::check(lock.value.held(), "a taken lock is held");
    lock.value.Release();
  }
  std::error_code ec;
  std::filesystem::remove(cache / "update.lock", ec);
  return 0;
}
