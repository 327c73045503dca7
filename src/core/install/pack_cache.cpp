/*
 * Turns the texts of a pack entry into file names, folders and error text, and works out how much
 * of an archive is still to fetch. The functions share no state and need no order of calls.
 */
#include "core/install/pack_cache.h"

#include <algorithm>

#include "base/text_util.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

// `from` must not be empty, or the loop never ends. The search resumes behind each replacement, so
// a match formed by joining the text around it is missed.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

}  // namespace

bool containsPack(const std::vector<GamePackItem>& list, const std::string& name) {
  std::string want = toLowerAscii(trimSpace(name));
  for (const auto& p : list) {
    if (toLowerAscii(trimSpace(p.Name)) == want) return true;
  }
  return false;
}

std::string safeFileName(const std::string& name) {
  std::string s = trimSpace(name);
  s = replaceAll(s, "\\", "_");
  s = replaceAll(s, "/", "_");
  s = replaceAll(s, ":", "_");
  s = replaceAll(s, "..", "_");
  return s.empty() ? "pack" : s;
}

std::string normalizeRelDir(const std::string& text) {
  std::string s = replaceAll(trimSpace(text), "\\", "/");
  if (startsWith(s, "/")) s.erase(0, 1);
  while (s.find("../") != std::string::npos) s = replaceAll(s, "../", "");
  // Parent elements are dropped, not resolved: "a/../b" becomes "a/b". The loop repeats because
  // one pass can form a new "../", as "....//x" gives "../x" and then "x". After it, ".." can
  // remain as an element only at the end, so one cut is enough.
  if (s == "..") {
    s.clear();
  } else if (s.size() >= 3 && s.ends_with("/..")) {
    s.resize(s.size() - 3);
  }
  return s.empty() ? "." : s;
}

std::string formatPackItem(const GamePackItem& p) {
  return "{Name:" + p.Name + " URL:" + p.URL + " SHA256:" + p.SHA256 + " Size:" + std::to_string(p.Size) +
         " TargetDir:" + p.TargetDir + " Format:" + p.Format + "}";
}

std::int64_t bytesLeftToDownload(const std::string& archive, std::int64_t size) {
  auto partial = platform::statPath(archive + ".part.part");
  if (partial.err || partial.value.isDir) return size;
  // With size 100 and 30 bytes held, 70 remain; a partial file larger than `size` gives 0, not a
  // negative count.
  return std::max<std::int64_t>(size - partial.value.size, 0);
}

}  // namespace vessa
