#include "core/install/ranged_update.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/context.h"
#include "core/common/paths.h"
#include "core/install/zip_local_header.h"
#include "core/net/range_fetch.h"
#include "core/trust/hash_behind.h"
#include "core/trust/sha256.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr std::size_t kBuffer = 256 * 1024;

bool chunked(const FileIndexEntry& e) { return !e.Chunks.empty(); }

std::int64_t chunkLength(const FileIndexEntry& e, std::size_t i) {
  return std::min<std::int64_t>(kIndexChunkSize, e.Size - static_cast<std::int64_t>(i) * kIndexChunkSize);
}

Error refused(const std::string& why) { return Error::WithCause("range answer refused: " + why, errRangeRefused()); }

struct FileHashes {
  std::string whole;
  std::vector<std::string> chunks;
};

// The SHA-256 of a file and, when `withChunks`, of each 1 MiB of it. `onRead` gets the file's bytes read so
// far; `stop` ends the reading with errContextCanceled().
Result<FileHashes> hashFile(const std::string& path, bool withChunks, const std::function<bool()>& stop = {},
                            const std::function<void(std::int64_t)>& onRead = {}) {
  auto f = platform::File::open(path, platform::File::Mode::Read);
  if (f.err) return {{}, f.err};
  Sha256 whole;
  auto chunk = std::make_unique<Sha256>();
  std::int64_t inChunk = 0;
  FileHashes out;
  std::vector<char> buf(kBuffer);
  std::int64_t hashed = 0;
  for (;;) {
    if (stop && stop()) return {{}, errContextCanceled()};
    auto n = f.value.read(buf.data(), buf.size());
    if (n.err) return {{}, n.err};
    if (n.value == 0) break;
    whole.update(buf.data(), n.value);
    hashed += static_cast<std::int64_t>(n.value);
    if (onRead) onRead(hashed);
    for (std::size_t at = 0; withChunks && at < n.value;) {
      const auto take = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(n.value - at), kIndexChunkSize - inChunk));
      chunk->update(buf.data() + at, take);
      at += take;
      inChunk += static_cast<std::int64_t>(take);
      if (inChunk == kIndexChunkSize) {
        auto h = chunk->finishHex();
        if (h.err) return {{}, h.err};
        out.chunks.push_back(std::move(h.value));
        chunk = std::make_unique<Sha256>();
        inChunk = 0;
      }
    }
  }
  if (withChunks && inChunk > 0) {
    auto h = chunk->finishHex();
    if (h.err) return {{}, h.err};
    out.chunks.push_back(std::move(h.value));
  }
  auto h = whole.finishHex();
  if (h.err) return {{}, h.err};
  out.whole = std::move(h.value);
  return {std::move(out), {}};
}

// The fetched ranges of one run, each in a file of its own, read back by offset in the pack.
class FetchedRanges {
 public:
  void add(ByteRange r, platform::File file) { parts_.push_back({r, std::move(file)}); }

  Error read(std::int64_t offset, std::size_t n, char* out) {
    for (auto& p : parts_) {
      if (offset >= p.range.From && offset + static_cast<std::int64_t>(n) - 1 <= p.range.To) {
        auto got = p.file.readAt(out, n, offset - p.range.From);
        if (got.err) return got.err;
        if (got.value != n) return Error::New("fetched range cut short");
        return {};
      }
    }
    return Error::New("bytes " + std::to_string(offset) + "+" + std::to_string(n) + " were not fetched");
  }

 private:
  struct Part {
    ByteRange range;
    platform::File file;
  };
  std::vector<Part> parts_;
};

std::int64_t dataStart(const FileIndexEntry& e) { return e.Offset + e.HeaderSize; }

// The last byte of the pack an item needs.
std::int64_t itemEnd(const RangedPlan::Item& item, const FileIndexEntry& e) {
  if (item.whole || item.chunks.empty()) return item.whole ? e.rangeEnd() - 1 : dataStart(e) - 1;
  const std::size_t last = item.chunks.back();
  return dataStart(e) + static_cast<std::int64_t>(last) * kIndexChunkSize + chunkLength(e, last) - 1;
}

// Files from this size on are hashed on a thread of their own while they are written, and flushed to the disk
// behind (RangedInputs::flushBehind) or else sent to it as they are written (WriteBehind), so that the flush
// before the move finds little left to write.
constexpr std::int64_t kHashBehindFrom = 4 << 20;

// Writes one planned file to `part` and checks it; the caller gives it its name in staging.
class ItemWriter {
 public:
  ItemWriter(const FileIndexEntry& e, FetchedRanges& fetched, bool writeBehind) : e_(e), fetched_(fetched) {
    if (writeBehind) writeBehind_.emplace();
    if (e_.Size >= kHashBehindFrom) {
      behind_.emplace(static_cast<std::size_t>(kIndexChunkSize));
    } else {
      own_.resize(kBuffer);
    }
  }

  Error write(const RangedPlan::Item& item, const std::string& installed, const std::string& part) {
    std::string header(static_cast<std::size_t>(e_.HeaderSize), '\0');
    if (Error err = fetched_.read(e_.Offset, header.size(), header.data())) return err;
    auto h = parseZipLocalHeader(header);
    if (h.err) return refused(e_.Path + ": " + h.err.text());
    if (Error err = checkLocalHeader(h.value, e_)) return refused(err.text());

    const unsigned perm = (e_.Mode & 0111) ? 0755 : 0644;
    auto out = platform::File::open(part, platform::File::Mode::WriteTruncate, perm);
    if (out.err) return wrap("write " + part, out.err);
    file_ = std::move(out.value);
    out_ = &file_;
    Error err = item.whole ? (e_.Method == kZipStored ? copyStored() : inflateEntry()) : buildChunked(item, installed);
    if (err) return err;
    if (written_ != e_.Size)
      return refused(e_.Path + ": " + std::to_string(written_) + " bytes, the index says " + std::to_string(e_.Size));
    auto sha = behind_ ? behind_->finishHex() : hash_.finishHex();
    if (sha.err) return sha.err;
    if (sha.value != e_.SHA256) return refused(e_.Path + ": sha256 " + sha.value + ", the index says " + e_.SHA256);
    return {};
  }

  // The written file, still open.
  platform::File takeFile() { return std::move(file_); }

 private:
  // A buffer to fill with the file's next bytes, and its size.
  char* next() { return behind_ ? behind_->buffer() : own_.data(); }
  std::size_t room() const { return behind_ ? static_cast<std::size_t>(kIndexChunkSize) : own_.size(); }

  // The buffer next() gave holds the file's next `n` bytes: written, then hashed (behind, for a large file).
  Error put(const char* data, std::size_t n) {
    if (written_ + static_cast<std::int64_t>(n) > e_.Size) return refused(e_.Path + ": more bytes than its size");
    written_ += static_cast<std::int64_t>(n);
    Error err = out_->writeAll(data, n);
    if (behind_) {
      behind_->hash(n);
      if (writeBehind_) writeBehind_->wrote(*out_, static_cast<std::int64_t>(n));
    } else {
      hash_.update(data, n);
    }
    return err;
  }

  Error copyStored() {
    for (std::int64_t at = 0; at < e_.CompressedSize;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(room(), e_.CompressedSize - at));
      char* buf = next();
      if (Error err = fetched_.read(dataStart(e_) + at, n, buf)) return err;
      if (Error err = put(buf, n)) return err;
      at += static_cast<std::int64_t>(n);
    }
    return {};
  }

  Error inflateEntry() {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error::New("inflate: cannot start");
    std::vector<char> in(kBuffer);
    int rc = Z_OK;
    Error err;
    for (std::int64_t at = 0; rc != Z_STREAM_END && !err;) {
      if (zs.avail_in == 0) {
        if (at >= e_.CompressedSize) {
          err = refused(e_.Path + ": deflate data ends early");
          break;
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kBuffer, e_.CompressedSize - at));
        if ((err = fetched_.read(dataStart(e_) + at, n, in.data()))) break;
        at += static_cast<std::int64_t>(n);
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(n);
      }
      char* out = next();
      zs.next_out = reinterpret_cast<Bytef*>(out);
      zs.avail_out = static_cast<uInt>(room());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        err = refused(e_.Path + ": deflate data damaged");
        break;
      }
      err = put(out, room() - zs.avail_out);
    }
    inflateEnd(&zs);
    return err;
  }

  Error buildChunked(const RangedPlan::Item& item, const std::string& installed) {
    auto local = platform::File::open(installed, platform::File::Mode::Read);
    if (local.err) return wrap("read " + installed, local.err);
    for (std::size_t i = 0; i < e_.Chunks.size(); ++i) {
      const auto n = static_cast<std::size_t>(chunkLength(e_, i));
      const std::int64_t at = static_cast<std::int64_t>(i) * kIndexChunkSize;
      char* buf = next();
      if (std::binary_search(item.chunks.begin(), item.chunks.end(), i)) {
        if (Error err = fetched_.read(dataStart(e_) + at, n, buf)) return err;
        if (sha256Hex(std::string_view(buf, n)) != e_.Chunks[i]) {
          return refused(e_.Path + ": chunk " + std::to_string(i) + " differs from its hash");
        }
      } else {
        auto got = local.value.readAt(buf, n, at);
        if (got.err) return wrap("read " + installed, got.err);
        if (got.value != n) return Error::New("the installed " + installed + " changed while it was updated");
      }
      if (Error err = put(buf, n)) return err;
    }
    return {};
  }

  const FileIndexEntry& e_;
  FetchedRanges& fetched_;
  platform::File file_;
  platform::File* out_ = nullptr;
  std::int64_t written_ = 0;
  // A small file: one buffer, hashed as it is written. A large one: the buffers of its hasher.
  std::vector<char> own_;
  Sha256 hash_;
  std::optional<HashBehind> behind_;
  std::optional<platform::WriteBehind> writeBehind_;
};

}  // namespace

namespace {

// One entry of the new index whose installed file exists, and what is known of it.
struct Candidate {
  std::size_t entry = 0;
  std::string target;
  std::int64_t size = 0;  // of the installed file
  FileHashes have;        // from the installed index, or read below
  bool read = false;      // the file is to be read and hashed
};

// Hashes the candidates that need reading on `threads` threads (each takes the next file), counting the bytes
// read into `hashed`. The first failure ends the pass and is returned.
Error hashCandidates(std::vector<Candidate>& all, const FileIndex& next, const RangedInputs& in, std::int64_t& hashed) {
  std::vector<Candidate*> todo;
  std::int64_t total = 0;
  for (auto& c : all) {
    if (!c.read) continue;
    todo.push_back(&c);
    total += c.size;
  }
  if (todo.empty()) return {};
  std::atomic<std::size_t> nextJob{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> failed{false};
  std::mutex mu;  // the first error, and the progress callback one thread at a time
  Error first;
  std::int64_t reported = 0;  // under `mu`: threads reach the callback in another order than they counted
  auto work = [&] {
    for (std::size_t j = nextJob++; j < todo.size() && !failed; j = nextJob++) {
      Candidate& c = *todo[j];
      std::int64_t last = 0;
      auto onRead = [&](std::int64_t own) {
        const std::int64_t now = done += own - last;
        last = own;
        if (!in.onHashed) return;
        std::lock_guard lock(mu);
        if (now < reported) return;
        reported = now;
        in.onHashed(now, total);
      };
      auto h = hashFile(c.target, chunked(next.Entries[c.entry]), in.stop, onRead);
      if (h.err) {
        std::lock_guard lock(mu);
        if (!failed.exchange(true)) first = is(h.err, errContextCanceled()) ? h.err : wrap("read " + c.target, h.err);
        return;
      }
      c.have = std::move(h.value);
    }
  };
  const unsigned n = std::clamp<unsigned>(in.threads, 1, static_cast<unsigned>(todo.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  hashed += done.load();
  return first;
}

// Whether a staged file of an earlier run is the entry's, checked again: kept then, removed otherwise.
bool keepStaged(const FileIndexEntry& e, const std::string& staged) {
  auto st = platform::statPath(staged);
  if (st.err) return false;
  if (st.value.isRegular && st.value.size == e.Size) {
    auto h = hashFile(staged, false);
    if (!h.err && h.value.whole == e.SHA256) return true;
  }
  (void)platform::removeAll(staged);
  return false;
}

// The item for an entry whose installed file is `c` (null: none), or none when the file is the entry's.
std::optional<RangedPlan::Item> itemFor(std::size_t i, const FileIndexEntry& e, const Candidate* c) {
  RangedPlan::Item item;
  item.entry = i;
  if (!c) return item;
  if (c->have.whole == e.SHA256 && c->size == e.Size) return std::nullopt;
  if (chunked(e) && !c->have.chunks.empty()) {
    item.whole = false;
    for (std::size_t k = 0; k < e.Chunks.size(); ++k) {
      if (k >= c->have.chunks.size() || c->have.chunks[k] != e.Chunks[k]) item.chunks.push_back(k);
    }
  }
  return item;
}

std::int64_t fetchBytesOf(const RangedPlan::Item& item, const FileIndexEntry& e) {
  if (item.whole) return e.HeaderSize + e.CompressedSize;
  std::int64_t n = e.HeaderSize;
  for (std::size_t c : item.chunks) n += chunkLength(e, c);
  return n;
}

}  // namespace

namespace {

// The size of each entry's installed file, by the new index's order: -1 for none (or one that is not a
// regular file), and for folders. Looked up on `in.threads` threads: a pack may have tens of thousands.
std::vector<std::int64_t> installedSizes(const RangedInputs& in) {
  const auto& entries = in.next->Entries;
  std::vector<std::int64_t> sizes(entries.size(), -1);
  auto look = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (entries[i].isDir()) continue;
      auto st = platform::statPath(joinPath({in.target, entries[i].Path}));
      if (!st.err && st.value.isRegular) sizes[i] = st.value.size;
    }
  };
  constexpr std::size_t kPerThread = 2048;  // fewer files are not worth a thread
  const std::size_t n = std::clamp<std::size_t>(entries.size() / kPerThread, 1, std::max(1u, in.threads));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(look, entries.size() * t / n, entries.size() * (t + 1) / n);
  look(0, entries.size() / n);
  for (auto& t : pool) t.join();
  return sizes;
}

}  // namespace

Result<RangedPlan> planRangedUpdate(const RangedInputs& in) {
  RangedPlan plan;
  std::unordered_map<std::string_view, const FileIndexEntry*> installed;
  if (in.installed) {
    installed.reserve(in.installed->Entries.size());
    for (const auto& e : in.installed->Entries) installed.emplace(e.Path, &e);
  }
  const std::vector<std::int64_t> sizes = installedSizes(in);
  // First what the disk and the installed index tell without reading a file; then the files whose hashes
  // are not known are read, on every thread given; then the plan.
  std::vector<Candidate> found;
  std::vector<std::size_t> missing;
  // A staging folder that holds nothing (no earlier run ended early) needs no look per file.
  auto staged = platform::readDirSorted(in.staging);
  const bool anyStaged = !staged.err && !staged.value.empty();
  for (std::size_t i = 0; i < in.next->Entries.size(); ++i) {
    if (in.stop && in.stop()) return {{}, errContextCanceled()};
    const FileIndexEntry& e = in.next->Entries[i];
    if (e.isDir()) continue;
    if (anyStaged && keepStaged(e, joinPath({in.staging, e.Path}))) {
      ++plan.kept;
      plan.stagedBytes += e.Size;
      continue;
    }
    if (sizes[i] < 0) {
      missing.push_back(i);
      continue;
    }
    Candidate c{i, joinPath({in.target, e.Path}), sizes[i], {}, false};
    // The installed index tells the file's hashes as long as the file still has its size; a repair, or an
    // installation without an index, reads the file instead. A file of another size is damaged without
    // reading it, unless its unchanged chunks can still serve.
    if (auto old = installed.find(e.Path); old != installed.end() && old->second->Size == c.size) {
      c.have.whole = old->second->SHA256;
      c.have.chunks = old->second->Chunks;
    }
    const bool wrongSize = c.size != e.Size;
    if (c.have.whole.empty() && !(wrongSize && !chunked(e))) c.read = true;
    if (!c.have.whole.empty() && chunked(e) && c.have.chunks.empty() && c.have.whole != e.SHA256) c.read = true;
    found.push_back(std::move(c));
  }
  if (Error err = hashCandidates(found, *in.next, in, plan.hashedBytes)) return {{}, err};

  auto add = [&](std::size_t i, const Candidate* c) {
    const FileIndexEntry& e = in.next->Entries[i];
    auto item = itemFor(i, e, c);
    if (!item) return;
    plan.fetchBytes += fetchBytesOf(*item, e);
    plan.stagedBytes += e.Size;
    plan.items.push_back(std::move(*item));
  };
  for (const auto& c : found) add(c.entry, &c);
  for (std::size_t i : missing) add(i, nullptr);
  std::sort(plan.items.begin(), plan.items.end(), [](const auto& a, const auto& b) { return a.entry < b.entry; });
  return {std::move(plan), {}};
}

std::int64_t estimateRangedFetch(const FileIndex& next, const FileIndex& installed) {
  std::unordered_map<std::string_view, const FileIndexEntry*> have;
  have.reserve(installed.Entries.size());
  for (const auto& e : installed.Entries) have.emplace(e.Path, &e);
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < next.Entries.size(); ++i) {
    const FileIndexEntry& e = next.Entries[i];
    if (e.isDir()) continue;
    auto old = have.find(e.Path);
    if (old == have.end()) {
      bytes += e.HeaderSize + e.CompressedSize;
      continue;
    }
    Candidate c{i, {}, old->second->Size, {old->second->SHA256, old->second->Chunks}, false};
    if (auto item = itemFor(i, e, &c)) bytes += fetchBytesOf(*item, e);
  }
  return bytes;
}

std::vector<ByteRange> rangesOf(const RangedPlan& plan, const FileIndex& next) {
  std::vector<ByteRange> out;
  for (const auto& item : plan.items) {
    const FileIndexEntry& e = next.Entries[item.entry];
    if (item.whole) {
      out.push_back({e.Offset, e.rangeEnd() - 1});
      continue;
    }
    out.push_back({e.Offset, dataStart(e) - 1});
    for (std::size_t c : item.chunks) {
      const std::int64_t from = dataStart(e) + static_cast<std::int64_t>(c) * kIndexChunkSize;
      out.push_back({from, from + chunkLength(e, c) - 1});
    }
  }
  // An empty entry stored with nothing after its header still needs its header.
  out.erase(std::remove_if(out.begin(), out.end(), [](const ByteRange& r) { return r.To < r.From; }), out.end());
  return out;
}

namespace {

// The staging folder, and in it the folders the installed game lacks, so that an empty one arrives as well.
Error stageMissingFolders(const RangedInputs& in) {
  if (Error err = platform::makeDirAll(in.staging, 0755)) return wrap("mkdir " + in.staging, err);
  for (const auto& e : in.next->Entries) {
    if (!e.isDir()) continue;
    if (auto st = platform::statPath(joinPath({in.target, e.Path})); st.err || !st.value.isDir) {
      if (Error err = platform::makeDirAll(joinPath({in.staging, e.Path}), 0755)) return err;
    }
  }
  return {};
}

}  // namespace

std::string fetchedRangesDir(const std::string& staging) { return staging + ".ranges"; }

Error fetchRangedUpdate(HttpClient& client, const ContextPtr& ctx, const std::string& url, const RangedInputs& in,
                        const RangedPlan& plan, const std::function<void(std::int64_t done)>& onFetched) {
  const FileIndex& next = *in.next;
  if (Error err = stageMissingFolders(in)) return err;
  // The fetched bytes and the files being written lie beside the staging folder, never in it: only whole,
  // verified files ever take a name there, and only those move into the game.
  const std::string work = fetchedRangesDir(in.staging);
  (void)platform::removeAll(work);
  if (Error err = platform::makeDirAll(work, 0755)) return wrap("mkdir " + work, err);

  std::vector<const RangedPlan::Item*> order;
  for (const auto& item : plan.items) order.push_back(&item);
  std::sort(order.begin(), order.end(), [&](const RangedPlan::Item* a, const RangedPlan::Item* b) {
    return itemEnd(*a, next.Entries[a->entry]) < itemEnd(*b, next.Entries[b->entry]);
  });
  const auto ranges = mergeRanges(rangesOf(plan, next), kRangeMergeGap, kMaxRangeRequests);

  FetchedRanges fetched;
  std::int64_t done = 0;
  std::size_t nextItem = 0;
  auto buildUpTo = [&](std::int64_t end) -> Error {
    for (; nextItem < order.size() && itemEnd(*order[nextItem], next.Entries[order[nextItem]->entry]) <= end;
         ++nextItem) {
      if (in.stop && in.stop()) return errContextCanceled();
      const RangedPlan::Item& item = *order[nextItem];
      const FileIndexEntry& e = next.Entries[item.entry];
      const std::string part = joinPath({work, std::to_string(item.entry) + ".part"});
      ItemWriter writer(e, fetched, !in.flushBehind);
      if (Error err = writer.write(item, joinPath({in.target, e.Path}), part)) return err;
      const std::string staged = joinPath({in.staging, e.Path});
      if (Error err = platform::makeDirAll(dirName(staged), 0755)) return err;
      if (Error err = platform::renameReplace(part, staged)) return wrap("stage " + e.Path, err);
      if (in.flushBehind && e.Size >= kHashBehindFrom) in.flushBehind->add(writer.takeFile());
    }
    return {};
  };
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const ByteRange& r = ranges[k];
    const std::string path = joinPath({work, "range-" + std::to_string(k)});
    auto file = platform::File::open(path, platform::File::Mode::CreateExclusive, 0644);
    if (file.err) return wrap("write " + path, file.err);
    Error err = fetchRange(client, ctx, url, r, next.PackSize, [&](std::string_view data) -> Error {
      done += static_cast<std::int64_t>(data.size());
      if (onFetched) onFetched(done);
      return file.value.writeAll(data);
    });
    if (err) return err;
    fetched.add(r, std::move(file.value));
    if (Error built = buildUpTo(r.To)) return built;
  }
  return buildUpTo(next.PackSize);
}

}  // namespace vessa
