/*
 * Checks the planning of a ranged update, which fetches only the parts of a pack that the
 * installed game lacks, and the comparison of a ZIP local header with the index. Helpers build a
 * small old and new index. The planner then compares the new one with real files in a temporary
 * game and staging folder, with or without the old index, and its byte count is worked out again
 * from the items it returns. A second test holds the estimate made from the indexes alone against
 * that plan. The header test builds its bytes by hand and does not use the planner.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/install/ranged_update.h"
#include "core/install/zip_local_header.h"
#include "core/trust/sha256.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(std::size_t n, char c) { return std::string(n, c); }

// An index entry for `content` at `offset`, stored (chunked when large) or as if deflated.
FileIndexEntry entryFor(const std::string& path, const std::string& content, std::int64_t offset, bool stored) {
  FileIndexEntry e;
  e.Path = path;
  e.Size = static_cast<std::int64_t>(content.size());
  e.SHA256 = sha256Hex(content);
  e.Offset = offset;
  // A ZIP local header has 30 fixed bytes before the name, and no extra field is assumed here:
  // a.txt gives 35.
  e.HeaderSize = 30 + static_cast<std::int64_t>(path.size());
  e.Method = stored ? kZipStored : kZipDeflated;
  // The 10 is a made-up compressed size. Nothing is inflated in these tests, so it only has to
  // count towards the bytes fetched.
  e.CompressedSize = stored ? e.Size : 10;
  if (stored && e.Size >= kIndexChunkedFrom) {
    // The last chunk may be shorter than the rest, as substr stops at the end of the content.
    for (std::int64_t at = 0; at < e.Size; at += kIndexChunkSize) {
      e.Chunks.push_back(sha256Hex(content.substr(static_cast<std::size_t>(at), kIndexChunkSize)));
    }
  }
  return e;
}

FileIndex indexOf(const std::vector<std::pair<std::string, std::string>>& files, const std::string& big) {
  FileIndex index;
  // Old and new indexes get the same pack hash, so the differences a plan finds must come from the
  // entries.
  index.PackSHA256 = sha256Hex("pack");
  std::int64_t at = 0;
  for (const auto& [path, content] : files) {
    index.Entries.push_back(entryFor(path, content, at, false));
    at = index.Entries.back().rangeEnd();
  }
  index.Entries.push_back(entryFor("big.pak", big, at, true));
  index.PackSize = index.Entries.back().rangeEnd();
  return index;
}

// What the plan fetches of an installed game, by what the installed files and the kept index say.
TEST(RangedPlan, FetchesWhatDiffersFromTheInstalledFiles) {
  // The nine MiB span chunks 0 to 8. The edit below overwrites ten bytes inside chunk 2 and keeps
  // the length, so just that chunk's hash changes. Likewise a.txt goes from a1 to a2 at the same
  // size, which a size check could not notice.
  const std::string bigOld = bytesOf(9 << 20, 'o');
  std::string bigNew = bigOld;
  bigNew.replace(static_cast<std::size_t>(2 * kIndexChunkSize + 5), 10, "0123456789");
  const FileIndex oldIndex = indexOf({{"a.txt", "a1"}, {"b.txt", "b1"}, {"sub/c.txt", "c1"}}, bigOld);
  const FileIndex newIndex = indexOf({{"a.txt", "a2"}, {"b.txt", "b1"}, {"sub/c.txt", "c1"}}, bigNew);

  struct Case {
    const char* name;
    std::function<void(const std::string& game, const std::string& staging)> setUp;
    bool withInstalledIndex;
    std::vector<std::string> fetched;  // entry paths, with ":N,M" for the chunks of a chunked one
    std::size_t kept;
    // Whether installed files had to be read. Reading staged files does not count: a3 has the same
    // size as a2 and can only be told apart by its content, yet that case expects false.
    bool hashed;
  };
  const std::vector<Case> cases = {
      {"by the kept index", [](const std::string&, const std::string&) {}, true, {"a.txt", "big.pak:2"}, 0, false},
      {"without a kept index the files are read",
       [](const std::string&, const std::string&) {},
       false,
       {"a.txt", "big.pak:2"},
       0,
       true},
      {"a missing file",
       [](const std::string& game, const std::string&) { fs::remove(game + "/sub/c.txt"); },
       true,
       {"a.txt", "sub/c.txt", "big.pak:2"},
       0,
       false},
      {"a file of another size than indexed is fetched without reading it",
       [](const std::string& game, const std::string&) { test::writeFile(game + "/b.txt", "b-damaged"); },
       true,
       {"a.txt", "b.txt", "big.pak:2"},
       0,
       false},
      {"a file of the indexed size with other bytes is found only by reading it",
       [](const std::string& game, const std::string&) { test::writeFile(game + "/b.txt", "bX"); },
       false,
       {"a.txt", "b.txt", "big.pak:2"},
       0,
       true},
      {"a verified staged file is kept",
       [](const std::string&, const std::string& staging) { test::writeFile(staging + "/a.txt", "a2"); },
       true,
       {"big.pak:2"},
       1,
       false},
      {"a wrong staged file is fetched again",
       [](const std::string&, const std::string& staging) { test::writeFile(staging + "/a.txt", "a3"); },
       true,
       {"a.txt", "big.pak:2"},
       0,
       false},
      {"a shorter large file fetches its missing chunks",
       [&](const std::string& game, const std::string&) {
         // Chunks 0 to 4 remain, and chunk 2 is outdated, so 2 and 5 to 8 are fetched. The size no
         // longer fits the installed index, so the file must be read to learn which chunks can be
         // reused.
         test::writeFile(game + "/big.pak", bigOld.substr(0, 5 * kIndexChunkSize));
       },
       true,
       {"a.txt", "big.pak:2,5,6,7,8"},
       0,
       true},
  };
  // Each case read on one thread and on three: the plan is the same.
  for (const unsigned threads : {1u, 3u})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      test::TempDir tmp;
      const std::string game = tmp / "game", staging = tmp / "staging";
      test::writeFile(game + "/a.txt", "a1");
      test::writeFile(game + "/b.txt", "b1");
      test::writeFile(game + "/sub/c.txt", "c1");
      test::writeFile(game + "/big.pak", bigOld);
      fs::create_directories(staging);
      // Runs after the standard files are written, since the cases remove or overwrite them. The
      // fresh folder for each run keeps those changes from reaching the next one.
      c.setUp(game, staging);
      RangedInputs in;
      in.next = &newIndex;
      in.installed = c.withInstalledIndex ? &oldIndex : nullptr;
      in.target = game;
      in.staging = staging;
      in.threads = threads;
      std::int64_t lastDone = 0, lastTotal = 0;
      in.onHashed = [&](std::int64_t done, std::int64_t total) {
        EXPECT_GE(done, lastDone) << "never backwards";
        lastDone = done;
        lastTotal = total;
      };
      auto plan = planRangedUpdate(in);
      ASSERT_FALSE(plan.err) << plan.err.text();
      std::vector<std::string> fetched;
      std::int64_t bytes = 0;
      for (const auto& item : plan.value.items) {
        const FileIndexEntry& e = newIndex.Entries[item.entry];
        std::string what = e.Path;
        // An item costs its header plus either the whole compressed data or its chunks. In the
        // first case that is 35 + 10 for a.txt and 37 plus one chunk for big.pak.
        bytes += e.HeaderSize;
        if (item.whole) {
          bytes += e.CompressedSize;
        } else {
          for (std::size_t i = 0; i < item.chunks.size(); ++i) {
            what += (i ? "," : ":") + std::to_string(item.chunks[i]);
            // The minimum matters for the last chunk, which may hold fewer bytes than a full one.
            bytes += std::min<std::int64_t>(kIndexChunkSize,
                                            e.Size - static_cast<std::int64_t>(item.chunks[i]) * kIndexChunkSize);
          }
        }
        fetched.push_back(what);
      }
      // The comparison includes the order, so the items must follow the index whichever thread
      // finishes first.
      EXPECT_EQ(fetched, c.fetched);
      EXPECT_EQ(plan.value.kept, c.kept);
      EXPECT_EQ(plan.value.fetchBytes, bytes);
      EXPECT_EQ(plan.value.hashedBytes > 0, c.hashed);
      // Where nothing is read, both values keep their initial 0 and still match.
      EXPECT_EQ(lastDone, plan.value.hashedBytes);
      EXPECT_EQ(lastTotal, plan.value.hashedBytes) << "every file counted in the total was read";
      // The ranges never leave the entries' own bytes.
      for (const ByteRange& r : rangesOf(plan.value, newIndex)) {
        EXPECT_GE(r.From, 0);
        EXPECT_LT(r.To, newIndex.PackSize);
      }
    }
}

// The update check's figure from the two indexes alone is what the plan fetches when the disk holds what the
// installed index says.
TEST(RangedPlan, TheEstimateFromTheIndexesIsWhatThePlanFetches) {
  const std::string bigOld = bytesOf(9 << 20, 'o');
  std::string bigNew = bigOld;
  bigNew.replace(static_cast<std::size_t>(7 * kIndexChunkSize), 3, "new");
  const FileIndex oldIndex = indexOf({{"a.txt", "a1"}, {"b.txt", "b1"}}, bigOld);
  const FileIndex newIndex = indexOf({{"a.txt", "a1"}, {"b.txt", "b2"}, {"c.txt", "c"}}, bigNew);
  test::TempDir tmp;
  const std::string game = tmp / "game";
  test::writeFile(game + "/a.txt", "a1");
  test::writeFile(game + "/b.txt", "b1");
  test::writeFile(game + "/big.pak", bigOld);
  RangedInputs in;
  in.next = &newIndex;
  in.installed = &oldIndex;
  in.target = game;
  // This folder is not created, so the plan must also succeed without a staging folder.
  in.staging = tmp / "staging";
  auto plan = planRangedUpdate(in);
  ASSERT_FALSE(plan.err);
  // Both sides should come to 45 each for b.txt and c.txt, plus 37 and one chunk for big.pak: 127
  // bytes and a chunk. An index compared with itself must cost nothing, not even headers.
  EXPECT_EQ(estimateRangedFetch(newIndex, oldIndex), plan.value.fetchBytes);
  EXPECT_EQ(estimateRangedFetch(newIndex, newIndex), 0);
}

// The local header in front of an entry's data, as the index must agree with it.
TEST(ZipLocalHeader, ReadsAndComparesWithTheIndex) {
  auto le16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; };
  auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  auto header = [&](const std::string& name, unsigned flags, unsigned method, std::uint32_t crc, std::uint32_t csize,
                    std::uint32_t size, const std::string& extra) {
    // All numbers are little-endian, so the signature comes out as the bytes PK, 3, 4. The le32(0)
    // after the method fills the time and date fields together. With the two lengths the fixed
    // part comes to 30 bytes.
    return le32(0x04034b50) + le16(20) + le16(flags) + le16(method) + le32(0) + le32(crc) + le32(csize) + le32(size) +
           le16(static_cast<unsigned>(name.size())) + le16(static_cast<unsigned>(extra.size())) + name + extra;
  };
  FileIndexEntry e;
  e.Path = "data/a.txt";
  e.Method = kZipDeflated;
  e.CRC32 = 0x1234;
  e.CompressedSize = 5;
  e.Size = 9;
  e.HeaderSize = 30 + 10;

  // The added "rest" stands for entry data, which the parser must leave out of the header.
  auto good = parseZipLocalHeader(header("data/a.txt", 0, 8, 0x1234, 5, 9, "") + "rest");
  ASSERT_FALSE(good.err);
  EXPECT_FALSE(checkLocalHeader(good.value, e));
  // Sizes deferred to a data descriptor are not compared; the name, method and length still are.
  auto deferred = parseZipLocalHeader(header("data/a.txt", 8, 8, 0, 0, 0, ""));
  ASSERT_FALSE(deferred.err);
  EXPECT_FALSE(checkLocalHeader(deferred.value, e));
  // ZIP64 sizes from the extra field.
  const std::string zip64 = le16(1) + le16(16) + le32(9) + le32(0) + le32(5) + le32(0);
  // In ZIP64, 0xFFFFFFFF in a 32-bit size field means that the real value is in the extra field.
  // That field holds tag 1, length 16, then the 64-bit sizes 9 and 5, each built from two halves
  // with the low one first. It takes 20 bytes, so the index entry needs a header size of 60.
  auto big = parseZipLocalHeader(header("data/a.txt", 0, 8, 0x1234, 0xFFFFFFFF, 0xFFFFFFFF, zip64));
  ASSERT_FALSE(big.err) << big.err.text();
  EXPECT_EQ(big.value.Size, 9u);
  EXPECT_EQ(big.value.CompressedSize, 5u);
  e.HeaderSize = 30 + 10 + 20;
  EXPECT_FALSE(checkLocalHeader(big.value, e));
  e.HeaderSize = 40;

  struct Refusal {
    std::string bytes;
    const char* error;
  };
  // Each case changes one thing in the good header. data/b.txt has the same length as the right
  // name, so only the name differs. Four extra bytes turn 40 into 44. A cut at 35 leaves the fixed
  // part whole but ends inside the name.
  const std::vector<Refusal> refusals = {
      {header("data/b.txt", 0, 8, 0x1234, 5, 9, ""), "names data/b.txt"},
      {header("data/a.txt", 0, 0, 0x1234, 5, 9, ""), "method 0"},
      {header("data/a.txt", 0, 8, 0x1235, 5, 9, ""), "CRC-32 or sizes differ"},
      {header("data/a.txt", 0, 8, 0x1234, 5, 10, ""), "CRC-32 or sizes differ"},
      {header("data/a.txt", 0, 8, 0x1234, 5, 9, "xxxx"), "is 44 bytes long, the index says 40"},
      {header("data/a.txt", 0, 8, 0x1234, 5, 9, "").substr(0, 35), "local header cut short"},
      {"PK\x01\x02" + header("data/a.txt", 0, 8, 0x1234, 5, 9, "").substr(4), "no local header signature"},
  };
  for (const Refusal& r : refusals) {
    auto h = parseZipLocalHeader(r.bytes);
    // A header that fails to parse has no value worth comparing, so the check against the index
    // runs only after a successful parse.
    Error err = h.err ? h.err : checkLocalHeader(h.value, e);
    ASSERT_TRUE(err) << r.error;
    EXPECT_NE(err.text().find(r.error), std::string::npos) << err.text();
  }
}

}  // namespace
}  // namespace vessa
