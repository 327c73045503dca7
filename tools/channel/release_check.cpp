#include "release_check.h"

#include <zip.h>

#include <map>

#include "base/text_util.h"
#include "core/common/paths.h"
#include "core/install/game_health.h"

namespace vessa::channel {

namespace {

// A required name as the health check joins it to the game folder.
std::string gamePath(std::string name) {
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.erase(0, 1);
  return name;
}

}  // namespace

ReleaseCheck checkRelease(const std::vector<ReleasePack>& packs) {
  ReleaseCheck out;
  // Path in the game folder -> size of the file the last pack writes there, and every pack that writes it.
  std::map<std::string, std::int64_t> sizes;
  std::map<std::string, std::vector<std::string>> writers;
  for (const ReleasePack& p : packs) {
    int code = 0;
    zip_t* z = zip_open(p.ZipPath.c_str(), ZIP_RDONLY, &code);
    if (!z) {
      out.Unreadable.push_back(p.Name);
      continue;
    }
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name) continue;
      std::string name = st.name;
      for (auto& ch : name) {
        if (ch == '\\') ch = '/';
      }
      if (name.empty() || name.back() == '/') continue;
      const std::string path = cleanPath(p.TargetDir.empty() ? name : p.TargetDir + "/" + name);
      sizes[path] = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
      auto& who = writers[path];
      if (who.empty() || who.back() != p.Name) who.push_back(p.Name);
    }
    zip_discard(z);
  }
  if (!out.Unreadable.empty()) return out;

  // The health check wants a non-empty file; an empty one counts as missing there too.
  auto usable = [&](const std::string& name) {
    auto it = sizes.find(gamePath(name));
    return it != sizes.end() && it->second > 0;
  };
  bool haveExe = false;
  for (const auto& exe : healthExeNames) haveExe = haveExe || usable(exe);
  if (!haveExe) out.Missing.push_back("one of: " + joinStrings(healthExeNames, " OR "));
  for (const auto& name : requiredGameFiles) {
    if (!usable(name)) out.Missing.push_back(gamePath(name));
  }
  for (const auto& [path, who] : writers) {
    if (who.size() > 1) out.WrittenTwice.push_back(path + " (packs " + joinStrings(who, ", ") + ")");
  }
  return out;
}

std::string missingFilesText(const std::vector<std::string>& missing) {
  return "the release lacks files the launcher's health check requires: " + joinStrings(missing, ", ") +
         " (every player would end on an incomplete game that retrying cannot mend)";
}

}  // namespace vessa::channel
