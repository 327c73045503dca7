#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "core/trust/file_index.h"

namespace vessa {

// The fixed part of a ZIP local file header, before its name and extra field.
inline constexpr std::size_t kZipLocalHeaderFixed = 30;

// A ZIP entry's local file header, as it stands in front of the entry's data.
struct ZipLocalHeader {
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint32_t CRC32 = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t Size = 0;
  std::string Name;
  // The whole header: the fixed part, the name and the extra field.
  std::uint64_t HeaderSize = 0;
};

// Reads the local header at the start of `bytes`; sizes given as 0xFFFFFFFF are taken from the ZIP64 extra
// field. An error when `bytes` holds no complete header or the signature is wrong.
[[nodiscard]] Result<ZipLocalHeader> parseZipLocalHeader(std::string_view bytes);

// Whether the local header agrees with what the signed index says of the entry: the same name, method and
// header length, and (unless the header defers them to a data descriptor) the same CRC-32 and sizes.
[[nodiscard]] Error checkLocalHeader(const ZipLocalHeader& h, const FileIndexEntry& e);

// Little-endian fields of ZIP structures.
inline std::uint16_t zipLe16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t zipLe32(std::string_view b, std::size_t at) {
  return zipLe16(b, at) | static_cast<std::uint32_t>(zipLe16(b, at + 2)) << 16;
}
inline std::uint64_t zipLe64(std::string_view b, std::size_t at) {
  return zipLe32(b, at) | static_cast<std::uint64_t>(zipLe32(b, at + 4)) << 32;
}

// Finds the ZIP64 extended information (extra field id 1) in `extra` and takes from it, in their order, the
// values that the fixed fields gave as all ones. False when the field is missing or too short.
bool applyZip64Extra(std::string_view extra, std::uint64_t* size, std::uint64_t* compressedSize, std::uint64_t* offset);

}  // namespace vessa
