/*
 * Measures the debugger-only data in an ELF or PE program from its headers. programSymbols loads
 * the file and picks elfSymbols or peSymbols by the first bytes; both walk the section table
 * through Bytes and add up the sections that isDebugSection accepts. Many reads there dereference
 * the optional at once, which holds only because a has() check over the same range came before, so
 * a new field needs its range checked too.
 */
#include "program_symbols.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace vessa::channel {

namespace {

// Little-endian reads that refuse to run past the end.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  std::optional<std::uint64_t> u16(std::uint64_t off) const { return le(off, 2); }
  std::optional<std::uint64_t> u32(std::uint64_t off) const { return le(off, 4); }
  std::optional<std::uint64_t> u64(std::uint64_t off) const { return le(off, 8); }
  // Subtracts instead of adding, so a huge `off` or `n` from a damaged header cannot wrap: with
  // 100 bytes, off 96 and n 8 compare 8 <= 4 and fail.
  bool has(std::uint64_t off, std::uint64_t n) const { return off <= b_.size() && n <= b_.size() - off; }
  // The NUL-terminated text at `off` (empty when out of range).
  std::string_view cstr(std::uint64_t off) const {
    if (off >= b_.size()) return {};
    std::string_view rest = b_.substr(off);
    return rest.substr(0, rest.find('\0'));
  }

 private:
  // Builds the value byte by byte, whatever the host's own byte order: 50 45 00 00 reads as
  // 0x4550.
  std::optional<std::uint64_t> le(std::uint64_t off, unsigned n) const {
    if (!has(off, n)) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b_[off + i])) << (8 * i);
    return v;
  }
  std::string_view b_;
};

// Exact matches for the two tables leave out .dynsym and .dynstr, which the dynamic loader needs.
bool isDebugSection(std::string_view name) {
  return name.starts_with(".debug_") || name.starts_with(".zdebug_") || name == ".symtab" || name == ".strtab";
}

Result<ProgramSymbols> cutShort(const std::string& file) {
  return {{}, Error::New(file + ": damaged program (its headers run past the end of the file)")};
}

// 64-bit little-endian ELF: the sizes of .symtab, .strtab and the .debug_ sections.
Result<ProgramSymbols> elfSymbols(const std::string& file, const Bytes& b) {
  // u16(4) holds bytes 4 and 5: the low one must be 2 (64-bit), the high one 1 (little-endian).
  if (!b.has(0, 64) || *b.u16(4) % 256 != 2 || (*b.u16(4) >> 8) != 1) {
    return {{}, Error::New(file + ": only 64-bit little-endian ELF programs are read")};
  }
  const std::uint64_t shoff = *b.u64(0x28);
  const std::uint64_t shentsize = *b.u16(0x3A), shnum = *b.u16(0x3C), shstrndx = *b.u16(0x3E);
  if (shnum == 0) return {ProgramSymbols{}, {}};
  // Checks the whole table once, so the fixed-offset reads in the loop stay in range.
  if (shentsize < 64 || !b.has(shoff, shentsize * shnum) || shstrndx >= shnum) return cutShort(file);
  const std::uint64_t names = *b.u64(shoff + shstrndx * shentsize + 0x18);
  ProgramSymbols out;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::uint64_t h = shoff + i * shentsize;
    const std::uint64_t type = *b.u32(h + 4);
    if (type == 8) continue;  // SHT_NOBITS: takes no room in the file
    if (isDebugSection(b.cstr(names + *b.u32(h)))) {
      out.Carried = true;
      out.Bytes += static_cast<std::int64_t>(*b.u64(h + 0x20));
    }
  }
  return {out, {}};
}

// PE: the COFF symbol table with its string table, and the .debug_ sections (long names, found through that
// string table as "/OFFSET").
Result<ProgramSymbols> peSymbols(const std::string& file, const Bytes& b) {
  auto peOff = b.u32(0x3C);
  if (!peOff || !b.has(*peOff, 24) || *b.u32(*peOff) != 0x4550) return cutShort(file);
  const std::uint64_t coff = *peOff + 4;
  const std::uint64_t sectionCount = *b.u16(coff + 2);
  const std::uint64_t symtab = *b.u32(coff + 8), symbolCount = *b.u32(coff + 12);
  const std::uint64_t sections = coff + 20 + *b.u16(coff + 16);
  if (!b.has(sections, sectionCount * 40)) return cutShort(file);
  ProgramSymbols out;
  std::uint64_t strtab = 0;
  if (symtab != 0 && symbolCount != 0) {
    // Symbol records are 18 bytes each, and the string table follows them, opening with its own
    // size, those four bytes included.
    strtab = symtab + symbolCount * 18;
    auto strSize = b.u32(strtab);
    if (!strSize || !b.has(strtab, *strSize)) return cutShort(file);
    out.Carried = true;
    out.Bytes += static_cast<std::int64_t>(symbolCount * 18 + *strSize);
  }
  for (std::uint64_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t h = sections + i * 40;
    // The name field holds 8 bytes with no NUL when full, hence the cut.
    std::string_view name = b.cstr(h).substr(0, 8);
    if (name.starts_with("/") && strtab != 0) {
      std::uint64_t off = 0;
      // A name of "/123" becomes offset 123 into the string table.
      for (char c : name.substr(1)) off = off * 10 + static_cast<std::uint64_t>(c - '0');
      name = b.cstr(strtab + off);
    }
    if (isDebugSection(name)) {
      out.Carried = true;
      out.Bytes += static_cast<std::int64_t>(*b.u32(h + 16));
    }
  }
  return {out, {}};
}

}  // namespace

Result<ProgramSymbols> programSymbols(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {{}, Error::New(file + ": cannot be read")};
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes b(data);
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  if (data.starts_with("\x7f"
                       "ELF"))
    return elfSymbols(file, b);
  if (data.starts_with("MZ")) return peSymbols(file, b);
  return {{}, Error::New(file + ": neither an ELF nor a Windows program")};
}

}  // namespace vessa::channel
