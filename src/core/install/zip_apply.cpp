#include "core/install/zip_apply.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/checked_math.h"
#include "base/text_util.h"
#include "core/common/flush_behind.h"
#include "core/common/paths.h"
#include "core/common/update_errors.h"
#include "core/install/zip_archive.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0666;
// Files copied into the game folder are flushed together in batches of this size before their renames.
constexpr std::size_t kBatchFiles = 512;
constexpr std::int64_t kBatchBytes = 256LL * 1024 * 1024;
// Unpacked files are flushed behind the extraction each time this much more was written: each flush of the
// file system also commits its journal, which holds up the creation of files for a moment, so these are
// rarer than a single file's.
constexpr std::int64_t kFlushBehindBytes = 32LL * 1024 * 1024;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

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

std::string withSlashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Adds bytes to the count shared by the extracting threads and reports the new sum. Bytes written (rather
// than compared with a file in place) are also told to `flusher`, when there is one.
class ByteCounter {
 public:
  ByteCounter(std::int64_t total, const ByteProgressFn& fn, FlushBehind* flusher = nullptr)
      : total_(total), fn_(fn), flusher_(flusher) {}
  void wrote(std::int64_t n) {
    if (flusher_) flusher_->wrote(n);
    add(n);
  }
  void add(std::int64_t n) {
    if (!fn_) return;
    std::lock_guard lock(mu_);
    done_ += n;
    fn_(done_, total_);
  }

 private:
  std::mutex mu_;
  std::int64_t done_ = 0;
  std::int64_t total_;
  const ByteProgressFn& fn_;
  FlushBehind* flusher_;
};

// An entry's uncompressed size as the archive's directory states it, held within what a signed size can say.
std::int64_t declaredSize(const zip_stat_t& st) {
  return static_cast<std::int64_t>(std::min<zip_uint64_t>(st.size, std::numeric_limits<std::int64_t>::max()));
}

// The error of an entry that unpacks to more than its directory entry says: a ZIP bomb whose stated sizes
// passed the disk-space check. libzip would tell only at the entry's end, after writing all of it.
Error entryTooLarge(const std::string& name, std::int64_t declared) {
  return Error::WithCause(
      "zip entry " + name + " unpacks to more than the " + std::to_string(declared) + " bytes it declares",
      errPackUnusable());
}

// Streams one entry to `target`: straight into it when `direct`, otherwise into "target.tmp" and then
// renamed over it. No more than `declared` bytes are written: the archive's own sizes bound what it unpacks.
Error writeEntry(zip_file_t* entry, const std::string& name, std::int64_t declared, const std::string& target,
                 unsigned perm, bool direct, char* buf, ByteCounter& counter, const std::function<bool()>& stop) {
  const std::string tmp = direct ? target : target + ".tmp";
  if (!direct) (void)platform::removeFile(tmp);
  auto out = platform::File::open(tmp, platform::File::Mode::WriteTruncate, perm);
  if (out.err) return out.err;
  auto discard = [&](Error err) {
    (void)out.value.close();
    (void)platform::removeFile(tmp);
    return err;
  };
  // A large file goes to the disk while it is written; small files go with the flushes behind the
  // extraction (see extractZipSafe), where the system writes many of them together.
  platform::WriteBehind behind;
  std::int64_t written = 0;
  for (;;) {
    if (stop && stop()) return discard(errContextCanceled());
    zip_int64_t n = zip_fread(entry, buf, platform::kIoBufferSize);
    if (n < 0) return discard(zipFileError(entry));
    if (n == 0) break;
    if (n > declared - written) return discard(entryTooLarge(name, declared));
    written += n;
    if (Error err = out.value.writeAll(buf, static_cast<std::size_t>(n))) return discard(err);
    counter.wrote(n);
    behind.wrote(out.value, n);
  }
  // No flush of its own: staged files need no durability (a crash makes the next run extract again), and
  // every file that reaches the game folder is flushed before its rename there.
  if (Error err = out.value.close()) {
    (void)platform::removeFile(tmp);
    return err;
  }
  if (direct) return {};
  if (Error err = platform::renameReplace(tmp, target)) {
    (void)platform::removeFile(tmp);
    return err;
  }
  return {};
}

// Where an entry named `name` is unpacked below `dest` (the name is checked before anything is written).
std::string targetFor(const std::string& dest, const std::string& name) { return joinPath({dest, withSlashes(name)}); }

// One file entry to unpack. Its path is made again from its name when its turn comes rather than kept for
// every entry of the archive.
struct FileJob {
  zip_uint64_t index = 0;
  unsigned perm = 0;
  std::int64_t size = 0;     // uncompressed, as the archive states it
  bool lookInPlace = false;  // whether the file may already be in place in the folder it is bound for
};

// True when `existing` already holds exactly the job's entry's bytes and execute bits, read side by side with
// the entry (to its end, so libzip checks its CRC-32). The bytes compared count as progress; on a mismatch
// they are taken off again, for the entry to be written as usual.
Result<bool> alreadyInPlace(zip_t* reader, const FileJob& job, const std::string& existing, char* buf, char* theirs,
                            ByteCounter& counter, const std::function<bool()>& stop) {
  auto info = platform::statPath(existing);
  if (info.err || !info.value.isRegular || job.size < 0 || info.value.size != job.size) return {false, {}};
  if (platform::filesHaveExecuteBits() && ((info.value.mode & 0111) != 0) != ((job.perm & 0111) != 0)) {
    return {false, {}};
  }
  auto in = platform::File::open(existing, platform::File::Mode::Read);
  if (in.err) return {false, {}};
  ZipFilePtr entry(zip_fopen_index(reader, job.index, 0));
  if (!entry) return {false, zipArchiveError(reader)};
  std::int64_t compared = 0;
  auto differs = [&] {
    counter.add(-compared);
    return Result<bool>{false, {}};
  };
  for (;;) {
    if (stop && stop()) return {false, errContextCanceled()};
    zip_int64_t n = zip_fread(entry.get(), buf, platform::kIoBufferSize);
    if (n < 0) return {false, zipFileError(entry.get())};
    if (n == 0) break;
    const auto want = static_cast<std::size_t>(n);
    std::size_t got = 0;
    while (got < want) {
      auto r = in.value.read(theirs + got, want - got);
      if (r.err || r.value == 0) return differs();
      got += r.value;
    }
    if (std::memcmp(buf, theirs, want) != 0) return differs();
    compared += n;
    counter.add(n);
  }
  // Nothing more in the file either (it may have grown since it was looked at).
  char more = 0;
  auto r = in.value.read(&more, 1);
  if (r.err || r.value != 0) return differs();
  return {true, {}};
}

// What the checks of all names before any file is written found: the folders to make, the files to write,
// and the refusal that ended the list early, if any.
struct ExtractPlan {
  std::vector<std::string> dirs;
  std::vector<FileJob> files;
  std::int64_t bytes = 0;
  bool repeatedTarget = false;
  Error refused;
};

// Whether the folder of a file below `dest` exists in `boundFor` as a real folder, reached through real folders
// only: a file seen through a link is not the game's own and does not count as in place, since the move
// replaces the link. Whether a folder exists is asked once per folder, not once per file.
class BoundFolders {
 public:
  BoundFolders(const std::string& dest, const std::string& boundFor) : dest_(dest), boundFor_(boundFor) {}

  // True when `target` (below `dest`) may already be in place in `boundFor`; never when that is empty.
  bool mayBeInPlace(const std::string& target) { return !boundFor_.empty() && realDir(dirName(target)); }

 private:
  bool realDir(const std::string& dir) {
    if (dir.size() <= dest_.size()) return true;
    if (auto known = known_.find(dir); known != known_.end()) return known->second;
    const std::string there = joinPath({boundFor_, std::string_view(dir).substr(dest_.size())});
    auto info = platform::statPath(there);
    const bool real = !info.err && info.value.isDir && !platform::isSymbolicLink(there) && realDir(dirName(dir));
    known_[dir] = real;  // after the parents: their insertions may move the table
    return real;
  }

  const std::string& dest_;
  const std::string& boundFor_;
  std::unordered_map<std::string, bool> known_;
};

// Why an entry's name may not be unpacked, or no error. A drive, stream or device name is refused on every
// system: the pack has to install on Windows.
Error refusedEntryName(const std::string& name) {
  const std::string slashed = withSlashes(name);
  if (slashed.find("../") != std::string::npos || startsWith(slashed, "/") || hasNonPortableElement(slashed)) {
    return Error::WithCause("invalid zip entry path: " + name, errPackUnusable());
  }
  return {};
}

// The size a file entry states; without one nothing bounds what the entry unpacks to, and it is refused.
Result<std::int64_t> statedSize(zip_t* z, zip_uint64_t index, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return {0, Error::WithCause("zip entry declares no size: " + name, errPackUnusable())};
  }
  return {declaredSize(st), {}};
}

// The last step of a plan: the folders in name order, and no file looked at in place when one is named twice.
void finishPlan(const std::set<std::string>& dirs, std::vector<std::size_t>& targetHashes, ExtractPlan& plan) {
  std::sort(targetHashes.begin(), targetHashes.end());
  plan.repeatedTarget = std::adjacent_find(targetHashes.begin(), targetHashes.end()) != targetHashes.end();
  // With one file named twice the later entry must win, which a skipped entry cannot promise.
  if (plan.repeatedTarget) {
    for (auto& job : plan.files) job.lookInPlace = false;
  }
  // In name order every parent comes before its children, so each folder is one mkdir.
  plan.dirs.assign(dirs.begin(), dirs.end());
}

// `boundFor`, when not empty, is the folder the files are bound for: a file whose folder exists there may
// already be in place.
Error planExtraction(zip_t* z, const std::string& dest, const std::string& boundFor, ExtractPlan& plan) {
  std::set<std::string> dirs;
  // A hash of each file's path, to find a file named twice; names that differ only in case count as one, as
  // they are on Windows. Two paths that merely share a hash are taken as one file: all that costs is speed.
  std::vector<std::size_t> targetHashes;
  BoundFolders bound(dest, boundFor);
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(z, index, 0);
    if (!rawName) return zipArchiveError(z);
    const std::string name = rawName;
    if ((plan.refused = refusedEntryName(name))) break;
    bool attrDir = false;
    unsigned execBits = executeBitsOf(z, index, attrDir);
    const bool isDir = attrDir || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
    const std::string target = targetFor(dest, name);
    // A file entry must land strictly below the destination; only a folder entry may name it itself.
    if (!pathWithin(target, dest, isDir)) {
      plan.refused = Error::WithCause("zip entry escapes dest dir: " + name, errPackUnusable());
      break;
    }
    if (isDir) {
      dirs.insert(target);
      continue;
    }
    dirs.insert(dirName(target));
    targetHashes.push_back(std::hash<std::string>{}(toLowerAscii(target)));
    auto size = statedSize(z, index, name);
    if ((plan.refused = size.err)) break;
    plan.bytes = addSaturating(plan.bytes, size.value);
    plan.files.push_back({index, kFileMode | execBits, size.value, bound.mayBeInPlace(target)});
  }
  finishPlan(dirs, targetHashes, plan);
  return {};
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

// Moves a staged tree into the game folder by renames, falling back to copies where a rename is refused.
// Renames over existing files cost the file system most of their time in freeing the old file, so they run
// on several threads, a batch at a time; each path still changes in one step, whatever the order.
class TreeMover {
 public:
  TreeMover(std::int64_t total, const ByteProgressFn& fn, unsigned threads, const std::function<bool()>& stop)
      : total_(total), fn_(fn), threads_(std::max(1u, threads)), stop_(stop) {}

  Error move(const std::string& source, const std::string& target) {
    auto entries = platform::readDirSorted(source);
    if (entries.err) return entries.err;
    for (const auto& e : entries.value) {
      std::string from = joinPath({source, e.name});
      std::string to = joinPath({target, e.name});
      if (e.isDir) {
        if (stopped()) return errContextCanceled();
        // A link in the game folder is never written through (it could send the pack's files anywhere):
        // the link itself goes and the staged folder takes its place.
        if (platform::isSymbolicLink(to)) {
          if (Error err = platform::removeSymbolicLink(to)) return err;
        }
        // A folder the target lacks arrives in one rename, with everything in it.
        if (platform::statPath(to).err && !platform::renameReplace(from, to)) continue;
        if (Error err = platform::makeDirAll(to, kDirMode)) return err;
        if (Error err = move(from, to)) return err;
        continue;
      }
      pending_.push_back({std::move(from), std::move(to)});
      if (pending_.size() >= kMoveBatch) {
        if (Error err = runPending()) return err;
      }
    }
    return {};
  }

  Error finish() {
    Error err = runPending();
    Error committed = copies_.commit();
    return err ? err : committed;
  }

  // A stop lands between batches: the renames of a batch all happen, so a pause costs at most one batch.
  bool stopped() const { return stop_ && stop_(); }

 private:
  static constexpr std::size_t kMoveBatch = 1024;
  struct Move {
    std::string from, to;
  };

  Error runPending() {
    if (pending_.empty()) return {};
    if (stopped()) {
      pending_.clear();
      return errContextCanceled();
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::size_t> refused;
    auto work = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < pending_.size();) {
        const Move& m = pending_[k];
        auto info = platform::statPath(m.from);
        std::int64_t bytes = info.err ? 0 : info.value.size;
        // Swapping the two names puts the new file in place in one step and leaves the old one in staging,
        // to be freed later: freeing a file's blocks is the slow part of replacing it. Where there is no
        // swap (or no old file), rename() replaces in one step as well.
        bool moved = false;
        if (swap_.load()) {
          auto swapped = platform::exchangePaths(m.from, m.to);
          moved = swapped.value;
          if (!swapped.value && !swapped.err) swap_.store(false);
        }
        if (!moved) moved = !platform::renameReplace(m.from, m.to);
        std::lock_guard lock(mu_);
        if (!moved) {
          refused.push_back(k);
          continue;
        }
        done_ += bytes;
        if (fn_) fn_(done_, total_);
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads_ && t < pending_.size(); ++t) helpers.emplace_back(work);
    work();
    for (auto& h : helpers) h.join();
    // Where a rename was refused (another file system), the file is copied in through "dest.tmp".
    std::sort(refused.begin(), refused.end());
    Error first;
    for (std::size_t k : refused) {
      const Move& m = pending_[k];
      auto info = platform::statPath(m.from);
      if (Error err = copies_.add(m.from, m.to)) {
        first = err;
        break;
      }
      done_ += info.err ? 0 : info.value.size;
      if (fn_) fn_(done_, total_);
    }
    pending_.clear();
    return first;
  }

  ReplaceBatch copies_;
  std::vector<Move> pending_;
  std::atomic<bool> swap_{true};
  std::mutex mu_;
  std::int64_t done_ = 0;
  std::int64_t total_;
  const ByteProgressFn& fn_;
  unsigned threads_;
  const std::function<bool()>& stop_;
};

// Unpacks one planned file with `reader` into `dest`; a file whose bytes are already in place below `boundFor`
// is only counted. `buf` and `theirs` are the calling thread's buffers (`theirs` only with `boundFor`).
Error extractFile(zip_t* reader, const FileJob& job, const std::string& dest, const std::string& boundFor,
                  const ExtractOptions& opts, char* buf, char* theirs, ByteCounter& counter) {
  const char* name = zip_get_name(reader, job.index, 0);
  if (!name) return zipArchiveError(reader);
  const std::string target = targetFor(dest, name);
  if (job.lookInPlace) {
    // The same name below the other folder (the target is `dest` followed by the entry's name).
    const std::string existing = joinPath({boundFor, std::string_view(target).substr(dest.size())});
    auto same = alreadyInPlace(reader, job, existing, buf, theirs, counter, opts.stop);
    if (same.err) return same.err;
    if (same.value) return {};
  }
  ZipFilePtr entry(zip_fopen_index(reader, job.index, 0));
  if (!entry) return zipArchiveError(reader);
  return writeEntry(entry.get(), name, job.size, target, job.perm, opts.freshDest, buf, counter, opts.stop);
}

// How many threads unpack a plan: one when a file is named twice (the later entry must win), never more than
// there are files.
unsigned extractThreads(const ExtractPlan& plan, const ExtractOptions& opts) {
  unsigned threads = plan.repeatedTarget ? 1 : std::max(1u, opts.threads);
  return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, plan.files.size())));
}

}  // namespace

Error extractZipSafe(const std::string& archive, const std::string& destIn, const ExtractOptions& opts) {
  auto opened = openZipArchive(archive);
  if (opened.err) return opened.err;
  ZipPtr z = std::move(opened.value);
  const std::string dest = cleanPath(destIn);
  ExtractPlan plan;
  const std::string boundFor = opts.unchangedIn.empty() ? "" : cleanPath(opts.unchangedIn);
  if (Error err = planExtraction(z.get(), dest, boundFor, plan)) return err;
  if (opts.beforeWriting) {
    if (Error err = opts.beforeWriting(plan.bytes)) return err;
  }
  for (const auto& dir : plan.dirs) {
    if (Error err = platform::makeDirAll(dir, kDirMode)) return err;
  }

  // The staged files are flushed behind the extraction, 32 MiB at a time, so that the disk writes
  // them while the archive is still being unpacked: the flush before the move into the game folder (which
  // gives the durability) then waits for the last few only. Without these, a slow disk would write all of
  // the pack while nothing else goes on. A file system flush writes many small files together; where the
  // flush goes file by file instead (Windows, whose cache writes behind on its own), it is not repeated
  // over the growing tree.
  std::optional<FlushBehind> flusher;
  if (platform::canFlushWholeFileSystem()) {
    flusher.emplace([&dest] { (void)platform::flushFilesBelow(dest); }, kFlushBehindBytes);
  }
  ByteCounter counter(plan.bytes, opts.onProgress, flusher ? &*flusher : nullptr);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex errMu;
  Error firstErr;
  std::size_t firstErrAt = plan.files.size();
  auto work = [&](zip_t* reader) {
    std::unique_ptr<char[]> buf(new char[platform::kIoBufferSize]);
    std::unique_ptr<char[]> theirs(opts.unchangedIn.empty() ? nullptr : new char[platform::kIoBufferSize]);
    while (!stop.load()) {
      std::size_t k = next.fetch_add(1);
      if (k >= plan.files.size()) return;
      if (Error err = extractFile(reader, plan.files[k], dest, boundFor, opts, buf.get(), theirs.get(), counter)) {
        std::lock_guard lock(errMu);
        if (k < firstErrAt) firstErr = err, firstErrAt = k;
        stop.store(true);
        return;
      }
    }
  };

  // libzip's archive handle is not shared between threads: each helper thread opens a reader of its own.
  // Each helper opens its reader itself, so that reading the archive's directory again does not hold up
  // the first files. A helper whose reader does not open leaves the work to the others.
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < extractThreads(plan, opts); ++t) {
    helpers.emplace_back([&] {
      if (auto r = openZipArchive(archive); !r.err) work(r.value.get());
    });
  }
  work(z.get());
  for (auto& h : helpers) h.join();
  if (flusher) flusher->finish();
  if (firstErr) return firstErr;
  return plan.refused;
}

Result<std::int64_t> unpackedSize(const std::string& archive) {
  auto opened = openZipArchive(archive);
  if (opened.err) return {0, opened.err};
  ZipPtr z = std::move(opened.value);
  std::int64_t total = 0;
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) return {0, zipArchiveError(z.get())};
    if (st.valid & ZIP_STAT_SIZE) total = addSaturating(total, declaredSize(st));
  }
  return {total, {}};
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

Error moveDirectoryInto(const std::string& sourceIn, const std::string& targetIn, std::int64_t totalBytes,
                        const ByteProgressFn& onProgress, unsigned threads, const std::function<bool()>& stop) {
  const std::string source = cleanPath(sourceIn);
  const std::string target = cleanPath(targetIn);
  auto info = platform::statPath(source);
  if (info.err) return wrap("lstat " + source, info.err);
  if (!info.value.isDir) return Error::New("apply " + source + ": not a directory");
  // Extraction wrote without flushing; one flush of the whole tree before the first rename makes every
  // file that appears in the target complete on the disk.
  if (Error err = platform::flushFilesBelow(source)) return wrap("flush " + source, err);
  if (Error err = platform::makeDirAll(target, kDirMode)) return err;
  TreeMover mover(totalBytes, onProgress, threads, stop);
  Error err = mover.move(source, target);
  Error committed = mover.finish();
  return err ? err : committed;
}

}  // namespace vessa
