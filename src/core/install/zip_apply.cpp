#include "core/install/zip_apply.h"

#include <zip.h>

#include <memory>
#include <vector>

#include "base/text_util.h"
#include "core/app/paths.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0666;
constexpr std::size_t kBufferSize = 256 * 1024;
// Files copied into the game folder are flushed together in batches of this size before their renames.
constexpr std::size_t kBatchFiles = 512;
constexpr std::int64_t kBatchBytes = 256LL * 1024 * 1024;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The one place where libzip's errors become ours.
Error zipError(zip_error_t* ze) { return Error::New(lowerFirstLetter(zip_error_strerror(ze))); }

Error zipArchiveError(zip_t* z) { return zipError(zip_get_error(z)); }

Error zipFileError(zip_file_t* f) { return zipError(zip_file_get_error(f)); }

// The execute bits recorded for an entry by a Unix archiver, or 0.
unsigned executeBitsOf(zip_t* z, zip_uint64_t index, bool& isDir) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  isDir = false;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return 0;
  if (opsys == ZIP_OPSYS_UNIX) {
    unsigned mode = attr >> 16;
    if ((mode & 0170000) == 0040000) isDir = true;
    return mode & 0111;
  }
  if (attr & 0x10) isDir = true;  // the DOS folder attribute
  return 0;
}

// Streams one entry into "target.tmp" and renames it to `target`.
Error writeEntry(zip_file_t* entry, const std::string& target, unsigned perm, char* buf) {
  std::string tmp = target + ".tmp";
  (void)platform::removeFile(tmp);
  auto out = platform::File::open(tmp, platform::File::Mode::WriteTruncate, perm);
  if (out.err) return out.err;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buf, kBufferSize);
    if (n < 0) {
      Error err = zipFileError(entry);
      (void)out.value.close();
      (void)platform::removeFile(tmp);
      return err;
    }
    if (n == 0) break;
    if (Error err = out.value.writeAll(buf, static_cast<std::size_t>(n))) {
      (void)out.value.close();
      (void)platform::removeFile(tmp);
      return err;
    }
  }
  // No flush here: staged files need no durability of their own (a crash makes the next run extract
  // again), and every file that reaches the game folder is flushed before its rename there.
  if (Error err = out.value.close()) {
    (void)platform::removeFile(tmp);
    return err;
  }
  if (Error err = platform::renameReplace(tmp, target)) {
    (void)platform::removeFile(tmp);
    return err;
  }
  return {};
}

std::string withSlashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Copies `source` into "dest.tmp" with the source's execute bits, flushing it when `flush` is set;
// nothing is renamed yet.
Error copyToTemp(const std::string& source, const std::string& dest, bool flush, std::int64_t& bytes) {
  auto in = platform::File::open(source, platform::File::Mode::Read);
  if (in.err) return in.err;
  auto info = in.value.stat();
  unsigned perm = kFileMode | (info.err ? 0u : (info.value.mode & 0111));
  bytes = info.err ? 0 : info.value.size;
  std::string tmp = dest + ".tmp";
  (void)platform::removeFile(tmp);
  auto out = platform::File::open(tmp, platform::File::Mode::WriteTruncate, perm);
  if (out.err) return out.err;
  if (Error err = out.value.copyFrom(in.value)) {
    (void)out.value.close();
    (void)platform::removeFile(tmp);
    return err;
  }
  if (flush) (void)out.value.sync();  // a failed flush is not fatal
  if (Error err = out.value.close()) {
    (void)platform::removeFile(tmp);
    return err;
  }
  return {};
}

// Renames "dest.tmp" over `dest`. POSIX rename replaces the destination in one step, so the old file is
// never deleted first: at every instant the path holds the old or the new content.
Error commitTemp(const std::string& dest) {
  std::string tmp = dest + ".tmp";
  if (Error err = platform::renameReplace(tmp, dest)) {
    (void)platform::removeFile(tmp);
    return err;
  }
  return {};
}

// Files copied to their temporary names and waiting for one flush and their renames.
class ReplaceBatch {
 public:
  Error add(const std::string& source, const std::string& dest) {
    std::int64_t bytes = 0;
    if (Error err = copyToTemp(source, dest, false, bytes)) {
      // Files copied before the failing one still end up replaced, as they would one by one.
      (void)commit();
      return err;
    }
    pending_.push_back(dest);
    bytes_ += bytes;
    if (pending_.size() >= kBatchFiles || bytes_ >= kBatchBytes) return commit();
    return {};
  }

  Error commit() {
    if (pending_.empty()) return {};
    std::vector<std::string> tmps;
    for (const auto& d : pending_) tmps.push_back(d + ".tmp");
    // One flush for the whole batch, before any of its renames (a failed flush is not fatal, as before).
    (void)platform::flushFileSystemsOf(tmps);
    Error first;
    for (const auto& d : pending_) {
      if (first) {
        (void)platform::removeFile(d + ".tmp");
        continue;
      }
      first = commitTemp(d);
    }
    pending_.clear();
    bytes_ = 0;
    return first;
  }

 private:
  std::vector<std::string> pending_;
  std::int64_t bytes_ = 0;
};

Error walkAndApply(const std::string& source, const std::string& target, const std::string& rel, ReplaceBatch& batch) {
  auto entries = platform::readDirSorted(rel.empty() ? source : joinPath({source, rel}));
  if (entries.err) return entries.err;
  for (const auto& e : entries.value) {
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    std::string dest = joinPath({target, childRel});
    if (e.isDir) {
      if (Error err = platform::makeDirAll(dest, kDirMode)) return err;
      if (Error err = walkAndApply(source, target, childRel, batch)) return err;
    } else {
      if (Error err = platform::makeDirAll(dirName(dest), kDirMode)) return err;
      if (Error err = batch.add(joinPath({source, childRel}), dest)) return err;
    }
  }
  return {};
}

}  // namespace

Error extractZipSafe(const std::string& archive, const std::string& destIn) {
  int zerr = 0;
  ZipPtr z(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    Error err = zipError(&ze);
    zip_error_fini(&ze);
    return wrap("open " + archive, err);
  }
  const std::string dest = cleanPath(destIn);
  const std::string destPrefix = dest + "/";
  std::unique_ptr<char[]> buf(new char[kBufferSize]);

  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(z.get(), index, 0);
    if (!rawName) return zipArchiveError(z.get());
    const std::string name = rawName;
    const std::string slashed = withSlashes(name);
    if (slashed.find("../") != std::string::npos || startsWith(slashed, "/")) {
      return Error::New("invalid zip entry path: " + name);
    }
    bool attrDir = false;
    unsigned execBits = executeBitsOf(z.get(), index, attrDir);
    const bool isDir = attrDir || (!slashed.empty() && slashed.back() == '/');
    const std::string target = cleanPath(dest + "/" + slashed);
    // A file entry must land strictly below the destination; only a folder entry may name it itself.
    bool inside = startsWith(target, destPrefix) || (isDir && target == dest);
    if (!inside) return Error::New("zip entry escapes dest dir: " + name);

    if (isDir) {
      if (Error err = platform::makeDirAll(target, kDirMode)) return err;
      continue;
    }
    if (Error err = platform::makeDirAll(dirName(target), kDirMode)) return err;
    ZipFilePtr entry(zip_fopen_index(z.get(), index, 0));
    if (!entry) return zipArchiveError(z.get());
    if (Error err = writeEntry(entry.get(), target, kFileMode | execBits, buf.get())) return err;
  }
  return {};
}

Error applyDirectoryAtomic(const std::string& sourceIn, const std::string& targetIn) {
  const std::string source = cleanPath(sourceIn);
  const std::string target = cleanPath(targetIn);
  auto info = platform::statPath(source);
  if (info.err) return wrap("lstat " + source, info.err);
  if (!info.value.isDir) return Error::New("apply " + source + ": not a directory");
  ReplaceBatch batch;
  Error err = walkAndApply(source, target, "", batch);
  Error committed = batch.commit();
  return err ? err : committed;
}

Error atomicCopyReplace(const std::string& source, const std::string& dest) {
  std::int64_t bytes = 0;
  if (Error err = copyToTemp(source, dest, true, bytes)) return err;
  return commitTemp(dest);
}

}  // namespace vessa
