#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "core/common/flush_behind.h"
#include "core/net/http_client.h"
#include "core/net/range_fetch.h"
#include "core/trust/file_index.h"

namespace vessa {

// Above this share of the pack's size in bytes to fetch, the whole pack is fetched instead: the ranges then
// save little, while the whole pack comes in one sequential request that any server and cache serves best.
// Measured on loopback (bench/range_share_bench.sh): below a third of the pack the ranges are clearly
// faster; from half of it on the two take about the same time. Beyond what loopback shows, each of up to
// kMaxRangeRequests requests costs a round trip on a real network, which above this share outweighs the bytes
// saved (128 requests at 50 ms against the 40 % of a 200 MiB pack at 100 Mbit/s: 6.4 s against 6.7 s).
inline constexpr double kRangedWholePackShare = 0.6;
// Packs smaller than this come whole: the ranges would save little more than their own round trips, and the
// whole archive stays in the pack cache, from which a damaged installation is mended without the network.
inline constexpr std::int64_t kRangedMinPackSize = 1 << 20;
// Neighbouring ranges closer than this are fetched as one; the bytes between cost less than a request.
inline constexpr std::int64_t kRangeMergeGap = 16 * 1024;
// The most range requests one pack's update makes; more ranges are joined across their smallest gaps.
inline constexpr std::size_t kMaxRangeRequests = 128;

// What one pack's update by ranges has to do: the entries to write into staging and, for each, whether it is
// fetched whole or built from the installed file and the chunks that differ.
struct RangedPlan {
  struct Item {
    std::size_t entry = 0;            // in the new index
    bool whole = true;                // the entry's compressed bytes are fetched
    std::vector<std::size_t> chunks;  // else: the chunks fetched; the others come from the installed file
  };
  std::vector<Item> items;
  // Files already staged by an earlier run and verified against the new index: kept, not fetched again.
  std::size_t kept = 0;
  // Bytes the ranges carry (headers included), and the bytes of the files staged (kept ones included).
  std::int64_t fetchBytes = 0;
  std::int64_t stagedBytes = 0;
  // Bytes of installed files read to learn their hashes (no installed index, or a repair).
  std::int64_t hashedBytes = 0;
};

// How an installed file's state is known.
struct RangedInputs {
  const FileIndex* next = nullptr;       // the new pack's verified index
  const FileIndex* installed = nullptr;  // the installed pack's kept index; null: the files are hashed
  std::string target;                    // the folder the pack unpacks into
  std::string staging;                   // the pack's staging folder, kept between runs
  std::function<bool()> stop;            // asked between files; true ends planning with errContextCanceled()
  // Installed bytes read so far of all those to read, for a progress line while installed files are read;
  // called by one thread at a time.
  std::function<void(std::int64_t done, std::int64_t total)> onHashed;
  // Threads that read installed files at the same time.
  unsigned threads = 1;
  // Where each large staged file goes, still open, once it holds its verified bytes: flushed to the disk
  // while the next files are staged. Null: closed unflushed, for the flush before the move.
  FilesFlushedBehind* flushBehind = nullptr;
};

// Compares the new index with the installed files: an entry is fetched when the installed file is missing,
// has another size, or another hash (from the installed index when its size matches, else read from the
// file); a large stored entry whose installed file exists only in the chunks whose hashes differ. Staged
// files of an earlier run that match the new index are kept; other staged files are removed. The items
// follow the index's order.
[[nodiscard]] Result<RangedPlan> planRangedUpdate(const RangedInputs& in);

// The bytes a ranged update from the installed pack's index to `next` would fetch, from the two indexes
// alone (the files on the disk taken to be what `installed` says): for the update check's figure.
std::int64_t estimateRangedFetch(const FileIndex& next, const FileIndex& installed);

// The byte ranges of the pack the plan needs, before merging.
std::vector<ByteRange> rangesOf(const RangedPlan& plan, const FileIndex& next);

// The folder beside `staging` where fetchRangedUpdate keeps what it fetched.
std::string fetchedRangesDir(const std::string& staging);

// Fetches the plan's ranges of the pack at `url` (merged, at most kMaxRangeRequests requests) and writes each
// planned file into the staging folder: the local header must agree with the index, a deflated entry is
// inflated, a chunked one built from the installed file's unchanged chunks and the fetched ones, and every
// file's SHA-256 and size must be the index's before it takes its name in staging (so a later run keeps
// it). The range answers are checked (errRangeRefused, errRangesNotServed from range_fetch.h). Nothing is
// moved into the game folder here. `onFetched` gets the bytes received so far. The fetched bytes and the
// files being written lie in fetchedRangesDir(in.staging), never in the staging folder itself: only whole,
// verified files ever take a name there. That folder is left for the caller to remove (a call first removes
// what an earlier one left there): removing it at once would wait for flushes still under way.
[[nodiscard]] Error fetchRangedUpdate(HttpClient& client, const ContextPtr& ctx, const std::string& url,
                                      const RangedInputs& in, const RangedPlan& plan,
                                      const std::function<void(std::int64_t done)>& onFetched);

}  // namespace vessa
