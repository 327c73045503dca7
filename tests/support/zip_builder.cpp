#include "support/zip_builder.h"

#include <zip.h>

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
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(z));
    if (!e.dir)
      zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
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

}  // namespace vessa::test
