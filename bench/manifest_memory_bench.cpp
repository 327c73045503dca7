// Peak memory of reading an untrusted game manifest, as the update check does: the file read whole (within
// the manifest cap), parsed and its signature checked. Each run measures one file in a fresh process, so
// the peak resident size it prints is that of this one read.
// Usage: manifest_memory_bench make DIR       writes the hostile manifests of 16 MiB into DIR
//        manifest_memory_bench read FILE      reads FILE as the launcher does, prints the peak in MiB
//        manifest_memory_bench read-dom FILE  the same with the whole document built (how it was read before)
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/json_read.h"
#include "core/net/net_limits.h"
#include "core/trust/game_packs_manifest.h"
#include "platform/file_system.h"

namespace {

using vessa::kManifestMaxBytes;

double peakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A manifest of exactly kManifestMaxBytes: `head`, then `unit` repeated, then `tail`.
std::string fill(const std::string& head, const std::string& unit, const std::string& sep, const std::string& tail) {
  std::string out = head;
  const std::size_t room = static_cast<std::size_t>(kManifestMaxBytes) - head.size() - tail.size();
  while (out.size() + unit.size() + sep.size() <= head.size() + room) {
    if (out.size() > head.size()) out += sep;
    out += unit;
  }
  out.append(head.size() + room - out.size(), ' ');
  return out + tail;
}

int make(const std::string& dir) {
  const std::string head = R"({"payload":{"version":"1.0.0","packs":[{"name":"base","url":"https://h/p.zip",)"
                           R"("sha256":"00","size":1}],"x":[)";
  const std::string tail = R"(]},"signature":"AAAA"})";
  struct File {
    const char* name;
    std::string text;
  };
  const File files[] = {
      // An unknown member holding millions of empty objects.
      {"unknown_array_of_objects.json", fill(head, "{}", ",", tail)},
      // Millions of unknown members, each an empty object.
      {"unknown_members.json",
       [] {
         std::string h = R"({"payload":{"version":"1.0.0",)";
         std::string out = h;
         for (std::size_t i = 0; out.size() + 40 < static_cast<std::size_t>(kManifestMaxBytes); ++i) {
           out += "\"" + std::to_string(i) + "\":{},";
         }
         out += R"("packs":null},"signature":"AAAA"})";
         return out;
       }()},
      // Empty objects where the packs go: a known member, capped in number.
      {"packs_of_empty_objects.json",
       fill(R"({"payload":{"version":"1.0.0","packs":[)", "{}", ",", R"(]},"signature":"AAAA"})")},
  };
  for (const auto& f : files) {
    if (vessa::Error err = vessa::platform::writeFileAtomic(dir + "/" + f.name, f.text)) {
      std::fprintf(stderr, "%s: %s\n", f.name, err.text().c_str());
      return 1;
    }
    std::printf("%s %zu bytes\n", f.name, f.text.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: manifest_memory_bench make DIR | read FILE | read-dom FILE\n");
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  if (mode == "make") return make(path);
  const double before = peakMiB();
  auto text = vessa::platform::readWholeFile(path, nullptr, kManifestMaxBytes);
  if (text.err) {
    std::fprintf(stderr, "read: %s\n", text.err.text().c_str());
    return 1;
  }
  std::string outcome;
  if (mode == "read-dom") {
    auto doc = vessa::parseJson(text.value);
    outcome = doc.err ? doc.err.text() : "parsed";
  } else {
    vessa::GamePacksManifest m;
    vessa::Error err = vessa::parseGamePacksManifest(text.value, m);
    if (!err) err = m.Verify(std::string(32, '\0'));
    outcome = err ? err.text() : "valid";
  }
  std::printf("%s: peak %.1f MiB (%.1f MiB before reading), %s\n", path.c_str(), peakMiB(), before, outcome.c_str());
  return 0;
}
