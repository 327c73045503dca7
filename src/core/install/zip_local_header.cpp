/*
 * Decodes the header in front of a ZIP entry's data and compares it with the index's record of
 * that entry. Parsing checks the length before each variable part is read and replaces sizes given
 * as all ones by their ZIP64 values, so the comparison works on final 64-bit sizes.
 */
#include "core/install/zip_local_header.h"

#include "core/common/update_errors.h"

namespace vessa {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFF;
// General purpose flag bit 3: CRC-32 and sizes follow the data instead of standing in the header.
constexpr std::uint16_t kDataDescriptorFlag = 1 << 3;

}  // namespace

bool applyZip64Extra(std::string_view extra, std::uint64_t* size, std::uint64_t* compressedSize,
                     std::uint64_t* offset) {
  std::size_t at = 0;
  // Each extra field is a 2-byte id and a 2-byte length, then its data; fewer than 4 bytes left
  // cannot hold another.
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = zipLe16(extra, at);
    const std::size_t len = zipLe16(extra, at + 2);
    if (at + 4 + len > extra.size()) return false;
    if (id == 1) {
      std::string_view field = extra.substr(at + 4, len);
      std::size_t pos = 0;
      for (std::uint64_t* v : {size, compressedSize, offset}) {
        // A value takes up space in the field only if its fixed field was all ones. With size all
        // ones and compressed size 500, the first 8 bytes are the size and nothing else is read.
        if (!v || *v != kAllOnes32) continue;
        if (pos + 8 > field.size()) return false;
        *v = zipLe64(field, pos);
        pos += 8;
      }
      return true;
    }
    at += 4 + len;
  }
  return false;
}

Result<ZipLocalHeader> parseZipLocalHeader(std::string_view b) {
  if (b.size() < kZipLocalHeaderFixed) return {{}, Error::New("local header cut short")};
  // Only a wrong signature carries this cause; input that is too short gives a plain error.
  if (zipLe32(b, 0) != kLocalSignature) return {{}, Error::WithCause("no local header signature", errPackUnusable())};
  ZipLocalHeader h;
  h.Flags = zipLe16(b, 6);
  h.Method = zipLe16(b, 8);
  h.CRC32 = zipLe32(b, 14);
  h.CompressedSize = zipLe32(b, 18);
  h.Size = zipLe32(b, 22);
  const std::size_t nameLen = zipLe16(b, 26);
  const std::size_t extraLen = zipLe16(b, 28);
  h.HeaderSize = kZipLocalHeaderFixed + nameLen + extraLen;
  if (b.size() < h.HeaderSize) return {{}, Error::New("local header cut short")};
  h.Name.assign(b.substr(kZipLocalHeaderFixed, nameLen));
  // The local header has no offset field, hence the null.
  if ((h.Size == kAllOnes32 || h.CompressedSize == kAllOnes32) &&
      !applyZip64Extra(b.substr(kZipLocalHeaderFixed + nameLen, extraLen), &h.Size, &h.CompressedSize, nullptr)) {
    return {{}, Error::New("local header: ZIP64 sizes missing")};
  }
  return {std::move(h), {}};
}

Error checkLocalHeader(const ZipLocalHeader& h, const FileIndexEntry& e) {
  const std::string about = "local header of " + e.Path + ": ";
  if (h.Name != e.Path) return Error::New(about + "names " + h.Name);
  if (h.Method != e.Method) return Error::New(about + "method " + std::to_string(h.Method));
  // A name of 10 bytes and an extra field of 20 make 30 + 10 + 20 = 60, which the index must match
  // exactly.
  if (static_cast<std::int64_t>(h.HeaderSize) != e.HeaderSize) {
    return Error::New(about + "is " + std::to_string(h.HeaderSize) + " bytes long, the index says " +
                      std::to_string(e.HeaderSize));
  }
  // The sizes and CRC-32 here need not be the real ones, so only name, method and length are
  // compared.
  if (h.Flags & kDataDescriptorFlag) return {};
  if (h.CRC32 != e.CRC32 || h.Size != static_cast<std::uint64_t>(e.Size) ||
      h.CompressedSize != static_cast<std::uint64_t>(e.CompressedSize)) {
    return Error::New(about + "CRC-32 or sizes differ from the index");
  }
  return {};
}

}  // namespace vessa
