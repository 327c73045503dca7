// Pack archives unpacked the way an install unpacks them: on several threads, beside a game folder whose files
// may already be in place, or into a folder that already holds files. The first input byte picks the options,
// the rest is the archive. The same archive unpacked on one thread into an empty folder is the reference:
// whatever the options, the files an install would end up with are the reference's, and nothing is written
// outside the destination.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/install/zip_apply.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

struct FileState {
  std::string bytes;
  bool executable = false;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

// The regular files below `root` by relative path (links to files are read through).
std::map<std::string, FileState> filesBelow(const fs::path& root) {
  std::map<std::string, FileState> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) {
      out[fs::relative(it->path(), root).generic_string()] = {readAll(it->path()), executable(it->path())};
    }
  }
  return out;
}

bool onlyHolds(const fs::path& root, std::initializer_list<const char*> names) {
  for (const auto& e : fs::directory_iterator(root)) {
    bool known = false;
    for (const char* n : names) known = known || e.path().filename() == n;
    if (!known) return false;
  }
  return true;
}

void noLinksIn(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    vessa::fuzz::check(!e.is_symlink(), "no link in the destination", e.path().string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const unsigned threads = 1 + (options & 3);
  const bool fresh = (options & 4) != 0;
  const bool beside = (options & 8) != 0;            // a game folder whose files may be in place
  const bool occupied = !beside && (options & 16);   // the destination already holds files of the same names
  const bool linkInGame = beside && (options & 32);  // a game file is a link to a file elsewhere

  // root/ holds work/ and outside/; work/ the archive, ref/, game/ and dest/.
  const fs::path root = fuzz::scratchRoot() / "zipt";
  const fs::path work = root / "work", outside = root / "outside";
  const fs::path ref = work / "ref", game = work / "game", dest = work / "dest";
  fs::remove_all(root);
  fs::create_directories(ref);
  fs::create_directories(dest);
  fs::create_directories(game);
  fs::create_directories(outside);
  fuzz::writeBytes(work / "pack.zip", fuzz::asText(data + 1, size - 1));
  const std::string pack = (work / "pack.zip").string();

  ExtractOptions single;
  single.freshDest = true;
  const Error refErr = extractZipSafe(pack, ref.string(), single);
  const auto want = filesBelow(ref);

  // The game folder: every fourth file in place as it is, the others changed, missing, with other execute
  // bits or (when asked) a link to an equal file outside.
  std::size_t i = 0;
  for (const auto& [name, f] : want) {
    const fs::path p = game / name;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    switch (i++ % 4) {
      case 0:
        if (linkInGame) {
          fuzz::writeBytes(outside / std::to_string(i), f.bytes);
          fs::create_symlink(outside / std::to_string(i), p, ec);
        } else {
          fs::copy_file(ref / name, p, ec);
        }
        break;
      case 1:
        fuzz::writeBytes(p, f.bytes + "changed");
        break;
      case 2:
        break;
      case 3:
        fs::copy_file(ref / name, p, ec);
        ::chmod(p.c_str(), f.executable ? 0644 : 0755);
        break;
    }
    if (occupied) fuzz::writeBytes(dest / name, "stale " + name);
  }
  const auto outsideBefore = filesBelow(outside);

  ExtractOptions opts;
  opts.threads = threads;
  opts.freshDest = fresh && !occupied;
  if (beside) opts.unchangedIn = game.string();
  const Error err = extractZipSafe(pack, dest.string(), opts);

  fuzz::check(onlyHolds(root, {"work", "outside"}), "nothing beside the work folder");
  fuzz::check(onlyHolds(work, {"pack.zip", "ref", "game", "dest"}), "nothing beside the destination");
  fuzz::check(filesBelow(outside).size() == outsideBefore.size(), "nothing new outside");
  for (const auto& [name, f] : outsideBefore) {
    fuzz::check(filesBelow(outside)[name].bytes == f.bytes, "nothing outside is changed", name);
  }
  noLinksIn(dest);
  noLinksIn(ref);
  if (!occupied) {
    fuzz::check(static_cast<bool>(err) == static_cast<bool>(refErr), "the options do not decide whether it fails",
                err ? err.text() : refErr.text());
  }
  if (err || refErr) {
    fs::remove_all(root);
    return 0;
  }

  // Every file of the reference is in the destination, or in place in the game folder; nothing else is.
  const auto got = filesBelow(dest);
  for (const auto& [name, f] : got) {
    auto w = want.find(name);
    fuzz::check(w != want.end(), "only the archive's files are unpacked", name);
    fuzz::check(w->second.bytes == f.bytes && w->second.executable == f.executable, "a file unpacked is the archive's",
                name);
  }
  const auto inGame = beside ? filesBelow(game) : std::map<std::string, FileState>{};
  for (const auto& [name, f] : want) {
    if (got.count(name)) continue;
    auto g = inGame.find(name);
    fuzz::check(g != inGame.end() && g->second.bytes == f.bytes && g->second.executable == f.executable,
                "a file left out is in place already", name);
  }
  fs::remove_all(root);
  return 0;
}
