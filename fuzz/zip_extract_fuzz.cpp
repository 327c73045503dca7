// Pack archives: extraction into a folder of its own must never leave anything outside it.
#include <sys/stat.h>

#include "core/install/zip_apply.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

// Every entry of `root` other than those named.
bool onlyHolds(const fs::path& root, std::initializer_list<const char*> names) {
  for (const auto& e : fs::directory_iterator(root)) {
    bool known = false;
    for (const char* n : names) known = known || e.path().filename() == n;
    if (!known) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  // root/ holds only work/; work/ holds the archive and dest/. Anything else after a run escaped dest/.
  const fs::path root = fuzz::scratchRoot() / "zip";
  const fs::path work = root / "work";
  const fs::path dest = work / "dest";
  fs::remove_all(root);
  fs::create_directories(dest);
  fuzz::writeBytes(work / "pack.zip", fuzz::asText(data, size));

  for (bool fresh : {true, false}) {
    ExtractOptions opts;
    opts.freshDest = fresh;
    (void)extractZipSafe((work / "pack.zip").string(), dest.string(), opts);
    fuzz::check(onlyHolds(root, {"work"}), "nothing beside the work folder");
    fuzz::check(onlyHolds(work, {"pack.zip", "dest"}), "nothing beside the destination");
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      fuzz::check(!e.is_symlink(), "no link in the destination", e.path().string());
    }
  }
  fs::remove_all(root);
  return 0;
}
