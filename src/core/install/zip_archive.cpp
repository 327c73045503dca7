/*
 * Opens ZIP archives for libzip over a custom source that serves reads from one large buffer. The
 * open function refuses folders, hands the file and its size to a heap-allocated source state and
 * returns the archive in an owning pointer. libzip then drives that state by commands: a seek only
 * moves the position, and the next read finds out whether the buffer covers it. Discarding the
 * archive frees the source, which in turn deletes the state.
 */
#include "core/install/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text_util.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

// The archive file as libzip sees it: a seekable source whose reads are served from one buffer, refilled
// by a positioned read where a read leaves it. Reads as large as the buffer go straight to the caller.
class BufferedFile {
 public:
  BufferedFile(platform::File file, std::int64_t size)
      : file_(std::move(file)), size_(size), buf_(platform::kIoBufferSize) {
    zip_error_init(&error_);
  }
  ~BufferedFile() { zip_error_fini(&error_); }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // `state` must be the BufferedFile given to zip_source_function_create, since the cast checks
  // nothing.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<BufferedFile*>(state)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        // Only the position is reset: the buffer stays usable because it is keyed by file offset.
        pos_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(size_);
        st->comp_size = st->size;
        // This describes the archive file itself as plain bytes, so both sizes are equal whatever
        // its entries use.
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        // Requires that the object came from `new`; no member may be touched afterwards.
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        // Resolves start, current or end relative offsets and refuses a target outside the file,
        // leaving pos_ as it was.
        zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(pos_),
                                                        static_cast<zip_uint64_t>(size_), data, len, &error_);
        if (to < 0) return -1;
        pos_ = to;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return pos_;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // Loops until the request is filled or the file ends. With a 256 KiB buffer filled from offset
  // 0, an 8192-byte read at 260000 copies 2144 bytes, refills at 262144 and copies the other 6048.
  zip_int64_t read(char* out, zip_uint64_t len) {
    const std::int64_t want = static_cast<std::int64_t>(std::min<zip_uint64_t>(len, ZIP_INT64_MAX));
    std::int64_t given = 0;
    while (given < want && pos_ < size_) {
      if (pos_ >= bufAt_ && pos_ < bufAt_ + bufLen_) {
        const std::int64_t n = std::min(want - given, bufAt_ + bufLen_ - pos_);
        std::memcpy(out + given, buf_.data() + (pos_ - bufAt_), static_cast<std::size_t>(n));
        given += n, pos_ += n;
        continue;
      }
      const std::int64_t left = want - given;
      if (left >= static_cast<std::int64_t>(buf_.size())) {
        auto got = file_.readAt(out + given, static_cast<std::size_t>(left), pos_);
        if (got.err) return fail();
        // The file ended before the size taken at opening; without this break the loop would never
        // finish.
        if (got.value == 0) break;
        given += static_cast<std::int64_t>(got.value), pos_ += static_cast<std::int64_t>(got.value);
        continue;
      }
      auto got = file_.readAt(buf_.data(), buf_.size(), pos_);
      if (got.err) return fail();
      if (got.value == 0) break;
      // Set only after a successful read, so the next turn of the loop copies from the new window.
      bufAt_ = pos_;
      bufLen_ = static_cast<std::int64_t>(got.value);
    }
    return given;
  }

  zip_int64_t fail() {
    zip_error_set(&error_, ZIP_ER_READ, 0);
    return -1;
  }

  platform::File file_;
  std::int64_t size_;
  std::vector<char> buf_;
  std::int64_t bufAt_ = 0;
  std::int64_t bufLen_ = 0;
  std::int64_t pos_ = 0;
  zip_error_t error_;
};

}  // namespace

// Reads its text through `ze`, so it has to run before zip_error_fini.
Error zipError(zip_error_t* ze) { return Error::New(lowerFirstLetter(zip_error_strerror(ze))); }

Result<ZipPtr> openZipArchive(const std::string& path) {
  auto file = platform::File::open(path, platform::File::Mode::Read);
  if (file.err) return {nullptr, wrap("open " + path, file.err)};
  auto info = file.value.stat();
  if (info.err) return {nullptr, wrap("open " + path, info.err)};
  if (info.value.isDir) return {nullptr, Error::New("open " + path + ": is a directory")};
  auto* state = new BufferedFile(std::move(file.value), info.value.size);
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_function_create(BufferedFile::callback, state, &ze);
  if (!src) {
    // No source exists to own the state yet, so it is deleted by hand.
    delete state;
    Error err = wrap("open " + path, zipError(&ze));
    zip_error_fini(&ze);
    return {nullptr, err};
  }
  // From here the source owns the state (ZIP_SOURCE_FREE), and the archive owns the source.
  ZipPtr z(zip_open_from_source(src, ZIP_RDONLY, &ze));
  if (!z) {
    // A failed open leaves the source with the caller. Freeing it sends ZIP_SOURCE_FREE, which
    // deletes the state, so a `delete` here would free it twice.
    zip_source_free(src);
    Error err = wrap("open " + path, zipError(&ze));
    zip_error_fini(&ze);
    return {nullptr, err};
  }
  zip_error_fini(&ze);
  return {std::move(z), {}};
}

}  // namespace vessa
