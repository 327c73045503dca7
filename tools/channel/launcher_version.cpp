#include "launcher_version.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_util.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace vessa::channel {

namespace {

// Little-endian reads that refuse to run past the end instead of reading garbage.
class Image {
 public:
  explicit Image(std::string_view bytes) : b_(bytes) {}
  std::optional<std::uint32_t> u16(std::uint64_t off) const { return le(off, 2); }
  std::optional<std::uint32_t> u32(std::uint64_t off) const { return le(off, 4); }
  bool has(std::uint64_t off, std::uint64_t n) const { return off <= b_.size() && n <= b_.size() - off; }

 private:
  std::optional<std::uint32_t> le(std::uint64_t off, unsigned n) const {
    if (!has(off, n)) return std::nullopt;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b_[off + i])) << (8 * i);
    return v;
  }
  std::string_view b_;
};

struct Section {
  std::uint32_t va = 0, vsize = 0, rawSize = 0, rawPtr = 0;
};

constexpr std::uint32_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;

Result<std::string> fail(const std::string& file, const std::string& why) {
  return {{}, Error::New(file + ": " + why)};
}

}  // namespace

bool isPlainVersion(const std::string& v) {
  std::string_view rest = v;
  for (int part = 0; part < 3; ++part) {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0 || n > 9 || (n > 1 && rest[0] == '0')) return false;
    rest.remove_prefix(n);
    if (part < 2) {
      if (rest.empty() || rest[0] != '.') return false;
      rest.remove_prefix(1);
    }
  }
  return rest.empty();
}

bool isReleaseVersion(const std::string& v) {
  const std::size_t dash = v.find('-');
  if (dash == std::string::npos) return isPlainVersion(v);
  if (!isPlainVersion(v.substr(0, dash))) return false;
  std::string_view rest = std::string_view(v).substr(dash + 1);
  if (rest.size() > 64) return false;
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view id = rest.substr(0, dot);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      const bool digit = c >= '0' && c <= '9';
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!digit && !letter) return false;
      numeric = numeric && digit;
    }
    if (numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

namespace {

// Where a PE image keeps its sections and its resource table.
struct PeLayout {
  std::vector<Section> sections;
  std::uint32_t resourceRva = 0;
};

// The headers of a PE image (past the "MZ" check): its section table and its resource table's address; an
// error saying what is wrong with them otherwise.
Result<PeLayout> readPeLayout(const Image& img, std::string_view data) {
  auto peOff = img.u32(0x3C);
  if (!peOff || !img.has(*peOff, 24) || data.compare(*peOff, 4, std::string_view("PE\0\0", 4)) != 0) {
    return {{}, Error::New("not a Windows program (no PE header)")};
  }
  const std::uint64_t coff = *peOff + 4;
  const std::uint32_t sectionCount = img.u16(coff + 2).value_or(0);
  const std::uint32_t optSize = img.u16(coff + 16).value_or(0);
  const std::uint64_t opt = coff + 20;
  auto magic = img.u16(opt);
  if (!magic || (*magic != 0x10B && *magic != 0x20B)) return {{}, Error::New("damaged PE optional header")};
  // The data directories sit at a different offset in 32- and 64-bit images; the resource table is the third.
  const std::uint64_t dirs = opt + (*magic == 0x20B ? 112 : 96);
  auto dirCount = img.u32(dirs - 4);
  if (!dirCount || *dirCount < 3 || dirs + 3 * 8 > opt + optSize) return {{}, Error::New("carries no resources")};
  auto resRva = img.u32(dirs + 2 * 8);
  if (!resRva || *resRva == 0) return {{}, Error::New("carries no resources")};
  PeLayout out;
  out.resourceRva = *resRva;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t s = opt + optSize + 40ULL * i;
    auto vsize = img.u32(s + 8), va = img.u32(s + 12), rawSize = img.u32(s + 16), rawPtr = img.u32(s + 20);
    if (!vsize || !va || !rawSize || !rawPtr) return {{}, Error::New("damaged section table")};
    out.sections.push_back({*va, *vsize, *rawSize, *rawPtr});
  }
  return {std::move(out), {}};
}

// The file offset of an address of the loaded image, when a section holds it in the file.
std::optional<std::uint64_t> fileOffset(const std::vector<Section>& sections, std::uint64_t rva) {
  for (const Section& s : sections) {
    const std::uint64_t len = std::max(s.vsize, s.rawSize);
    if (rva >= s.va && rva < s.va + len && rva - s.va < s.rawSize) return s.rawPtr + (rva - s.va);
  }
  return std::nullopt;
}

// The target of the entry with the numeric `id` in the resource folder at `dir`, or of its first entry.
std::optional<std::uint32_t> findResourceEntry(const Image& img, std::uint64_t dir, std::optional<std::uint32_t> id) {
  auto named = img.u16(dir + 12), ids = img.u16(dir + 14);
  if (!named || !ids) return std::nullopt;
  for (std::uint32_t i = 0; i < *named + *ids; ++i) {
    auto name = img.u32(dir + 16 + 8ULL * i), target = img.u32(dir + 20 + 8ULL * i);
    if (!name || !target) return std::nullopt;
    if (!id || (i >= *named && *name == *id)) return *target;
  }
  return std::nullopt;
}

// The file offset and size of the version record. Resource tree: type, then name, then language. The first
// name and language of the version type are what Windows itself shows.
Result<std::pair<std::uint64_t, std::uint32_t>> findVersionRecord(const Image& img, const PeLayout& pe) {
  auto root = fileOffset(pe.sections, pe.resourceRva);
  if (!root) return {{}, Error::New("damaged resource table")};
  std::uint64_t node = *root;
  for (int level = 0; level < 3; ++level) {
    auto entry = findResourceEntry(img, node, level == 0 ? std::optional(kResourceTypeVersion) : std::nullopt);
    if (!entry) return {{}, Error::New("carries no version record")};
    const bool isDir = (*entry & 0x80000000u) != 0;
    if (isDir != (level < 2)) return {{}, Error::New("damaged resource table")};
    node = *root + (*entry & 0x7FFFFFFFu);
  }
  auto dataRva = img.u32(node), dataSize = img.u32(node + 4);
  if (!dataRva || !dataSize) return {{}, Error::New("damaged version record")};
  auto info = fileOffset(pe.sections, *dataRva);
  if (!info || !img.has(*info, *dataSize)) return {{}, Error::New("damaged version record")};
  return {{*info, *dataSize}, {}};
}

// The product version MAJOR.MINOR.PATCH of the version record at `info`, `size` bytes long.
Result<std::string> readProductVersion(const Image& img, std::uint64_t info, std::uint32_t size) {
  // VS_VERSIONINFO: three 16-bit fields, the UTF-16 key "VS_VERSION_INFO", padding to 32 bits, then the
  // fixed part that starts with its signature.
  std::uint64_t p = info + 6;
  while (true) {
    auto c = img.u16(p);
    if (!c || p >= info + size) return {{}, Error::New("damaged version record")};
    p += 2;
    if (*c == 0) break;
  }
  p = (p + 3) & ~std::uint64_t{3};
  if (img.u32(p) != kFixedInfoSignature) return {{}, Error::New("version record has no fixed version")};
  auto productMs = img.u32(p + 16), productLs = img.u32(p + 20);
  if (!productMs || !productLs) return {{}, Error::New("damaged version record")};
  return {std::to_string(*productMs >> 16) + "." + std::to_string(*productMs & 0xFFFF) + "." +
              std::to_string(*productLs >> 16),
          {}};
}

}  // namespace

Result<std::string> windowsProgramVersion(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(file, "cannot be read");
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Image img(data);
  if (data.size() < 2 || data[0] != 'M' || data[1] != 'Z') return fail(file, "not a Windows program");
  auto pe = readPeLayout(img, data);
  if (pe.err) return fail(file, pe.err.text());
  auto record = findVersionRecord(img, pe.value);
  if (record.err) return fail(file, record.err.text());
  auto version = readProductVersion(img, record.value.first, record.value.second);
  if (version.err) return fail(file, version.err.text());
  return version;
}

Result<std::string> launcherProgramVersion(const std::string& file) {
  {
    std::ifstream in(file, std::ios::binary);
    char head[2] = {};
    if (!in.read(head, 2)) return {{}, Error::New(file + ": cannot be read")};
    if (head[0] == 'M' && head[1] == 'Z') return windowsProgramVersion(file);
  }
  auto info = platform::statPath(file);
  if (info.err) return {{}, wrap(file, info.err)};
  if ((info.value.mode & 0111) == 0) {
    return {{}, Error::New(file + ": neither a Windows program nor a program this system can run")};
  }
  // A relative path would be looked up on the search path instead of naming this file.
  std::string program = file.find('/') == std::string::npos ? "./" + file : file;
  platform::CommandOutput out = platform::runCmd(program, {"--version"});
  if (out.err) return {{}, Error::New(file + " --version failed (" + out.err.text() + "): " + out.output)};
  std::string first = trimSpace(out.output.substr(0, out.output.find('\n')));
  if (!isPlainVersion(first)) {
    return {{}, Error::New(file + " --version did not print a version: \"" + first.substr(0, 80) + "\"")};
  }
  return {first, {}};
}

}  // namespace vessa::channel
