/*
 * Writes test archives with libzip and can afterwards falsify the sizes they state by editing the
 * finished file's bytes. The second step works on a closed archive on disk, reads it whole and
 * writes it back at the same length.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vessa::test {

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed for " + path);
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (e.dir) {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The source only points at the entry's bytes, which libzip reads at zip_close, so `entries`
      // must stay unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      // A successful add takes over the source; after a failed one it still belongs to this code
      // and is freed here.
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(z));
    if (!e.dir)
      zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // The Unix mode fills the upper 16 bits of the attributes: 0120777, a symbolic link, is 0xA1FF
    // and is stored as 0xA1FF0000.
    if (e.unixMode) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.unixMode) << 16);
    }
  }
  if (zip_close(z) != 0) {
    std::string msg = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("zip_close failed: " + msg);
  }
}

void declareUnpackedSize(const std::string& path, std::uint32_t size) {
  std::string zip;
  {
    std::ifstream in(path, std::ios::binary);
    zip.assign(std::istreambuf_iterator<char>(in), {});
  }
  // ZIP numbers are little-endian: 0x01020304 is written as the bytes 04 03 02 01.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  int patched = 0;
  // The uncompressed size lies 22 bytes into a local header and 24 into a central directory header. Test
  // archives are small: no ZIP64 fields, and their contents are chosen not to hold these signatures.
  for (auto [signature, offset] : {std::pair<const char*, std::size_t>{"PK\x03\x04", 22}, {"PK\x01\x02", 24}}) {
    for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
      put32(at + offset, size);
      ++patched;
    }
  }
  if (patched == 0) throw std::runtime_error("no entry to patch in " + path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
}

}  // namespace vessa::test
