/*
 * Turns a folder into a reproducible zip archive. zipFolder has collect walk the tree into a
 * sorted entry list, then adds each entry to a libzip handle with its mode and one fixed time,
 * letting deflateWorthIt choose between deflating and storing a regular file. libzip reads the
 * file data and writes the archive in zip_close, so the source files must stay in place until that
 * call returns. An error on the way leaves through the ZipPtr, which drops the pending archive.
 */
#include "pack_zip.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace vessa::channel {

namespace fs = std::filesystem;

namespace {

// 2020-01-01 00:00:00 UTC: archives do not change with the files' own times.
constexpr time_t kEntryTime = 1577836800;

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// The one place where a libzip error becomes an Error.
Error zipError(std::string_view what, zip_error_t* ze) {
  std::string text(what);
  text += ": ";
  text += zip_error_strerror(ze);
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Error::New(text);
}

Error zipError(std::string_view what, zip_t* z) { return zipError(what, zip_get_error(z)); }

struct Entry {
  std::string name;  // "/"-separated, relative, folders ending in "/"
  fs::path path;
  bool dir = false;
  unsigned mode = 0;
};

Result<std::vector<Entry>> collect(const fs::path& root) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return {{}, Error::New("read folder " + root.string() + ": " + ec.message())};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return {{}, Error::New("read folder " + root.string() + ": " + ec.message())};
    const fs::path& p = it->path();
    // Looks at the link itself rather than its target, so a symbolic link is neither folder nor
    // regular file and reaches the refusal below.
    auto st = it->symlink_status(ec);
    if (ec) return {{}, Error::New("stat " + p.string() + ": " + ec.message())};
    Entry e;
    e.path = p;
    e.name = fs::relative(p, root).generic_string();
    e.mode = static_cast<unsigned>(st.permissions()) & 0777;
    if (st.type() == fs::file_type::directory) {
      e.dir = true;
      // The slash goes on before the sort: "data/" is a prefix of "data/a.txt" and so comes ahead
      // of it.
      e.name += "/";
    } else if (st.type() != fs::file_type::regular) {
      return {{}, Error::New("not a regular file or folder, refused in a pack: " + p.string())};
    }
    entries.push_back(std::move(e));
  }
  // Directory iteration has no fixed order; without the sort the same folder could give different
  // archives.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return {std::move(entries), {}};
}

}  // namespace

// Runs the whole file through deflate, throws the output away and compares the two byte counts,
// holding only one buffer of input and one of output at a time.
Result<bool> deflateWorthIt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {false, Error::New("open " + path)};
  z_stream zs{};
  // Window bits of -15 give raw deflate without the zlib header and checksum, the form a zip entry
  // holds.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {false, Error::New("deflate: cannot start")};
  }
  std::vector<unsigned char> inBuf(256 * 1024), outBuf(256 * 1024);
  std::uint64_t inTotal = 0, outTotal = 0;
  for (bool end = false; !end;) {
    in.read(reinterpret_cast<char*>(inBuf.data()), static_cast<std::streamsize>(inBuf.size()));
    const auto got = static_cast<uInt>(in.gcount());
    if (in.bad()) {
      deflateEnd(&zs);
      return {false, Error::New("read " + path)};
    }
    // A short read marks the end. A file of exactly 512 KiB takes two full reads and a third of 0
    // bytes, which still gets its Z_FINISH.
    end = got < inBuf.size();
    inTotal += got;
    zs.next_in = inBuf.data();
    zs.avail_in = got;
    do {
      zs.next_out = outBuf.data();
      zs.avail_out = static_cast<uInt>(outBuf.size());
      deflate(&zs, end ? Z_FINISH : Z_NO_FLUSH);
      outTotal += outBuf.size() - zs.avail_out;
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  // With a minimum of 4 percent, 1000 bytes must shrink to 960 or fewer: 96000 <= 96000 passes,
  // 96100 does not.
  return {inTotal > 0 && outTotal * 100 <= inTotal * (100 - kMinDeflateSavingPercent), {}};
}

Error zipFolder(const std::string& folder, const std::string& zipPath) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Error::New("not a folder: " + folder);
  auto entries = collect(folder);
  if (entries.err) return entries.err;
  // An archive without entries is not written at all, and a pack that installs nothing is a mistake.
  if (entries.value.empty()) return Error::New("pack folder is empty: " + folder);

  int code = 0;
  ZipPtr z(zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error err = zipError("create " + zipPath, &ze);
    zip_error_fini(&ze);
    return err;
  }
  for (const Entry& e : entries.value) {
    zip_int64_t idx;
    unsigned type;
    if (e.dir) {
      idx = zip_dir_add(z.get(), e.name.c_str(), ZIP_FL_ENC_UTF_8);
      type = S_IFDIR;
    } else {
      zip_source_t* src = zip_source_file(z.get(), e.path.c_str(), 0, -1);
      if (!src) return zipError("add " + e.path.string(), z.get());
      idx = zip_file_add(z.get(), e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // zip_file_add takes over the source only on success; after a failure it must be freed here.
      if (idx < 0) {
        zip_source_free(src);
        return zipError("add " + e.path.string(), z.get());
      }
      type = S_IFREG;
      auto worth = deflateWorthIt(e.path.string());
      if (worth.err) return worth.err;
      const zip_int32_t method = worth.value ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
      if (zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(idx), method, 0) != 0) {
        return zipError("compress " + e.name, z.get());
      }
    }
    if (idx < 0) return zipError("add " + e.name, z.get());
    auto i = static_cast<zip_uint64_t>(idx);
    // Unix mode in the high 16 bits of the external attributes, the way unzip tools read it.
    zip_uint32_t attrs = static_cast<zip_uint32_t>(type | e.mode) << 16;
    // With S_IFREG a 0755 file gives 0100755, which is 0x81ED0000 after the shift.
    if (zip_file_set_external_attributes(z.get(), i, 0, ZIP_OPSYS_UNIX, attrs) != 0 ||
        zip_file_set_mtime(z.get(), i, kEntryTime, 0) != 0) {
      return zipError("attributes of " + e.name, z.get());
    }
  }
  // A failed zip_close leaves the handle alive, so its error can be read and ZipPtr still discards
  // it.
  if (zip_close(z.get()) != 0) return zipError("write " + zipPath, z.get());
  (void)z.release();  // zip_close freed it
  return {};
}

}  // namespace vessa::channel
