#include "core/install/zip_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/install/zip_apply.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// Bytes that deflate cannot shrink, so an entry's compressed data is as long as the entry.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rnd(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rnd() & 0xff);
  return s;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entries on both sides of the reader's 256 KiB buffer, deflated and stored, so that reads are served from
// the buffer, across a refill and straight into the caller's memory.
std::vector<ZipEntry> entriesAcrossTheBuffer() {
  std::vector<ZipEntry> entries;
  const std::size_t sizes[] = {0, 1, 8191, 262143, 262144, 262145, 700001};
  unsigned seed = 1;
  for (std::size_t size : sizes) {
    for (bool stored : {false, true}) {
      entries.push_back(
          {(stored ? "stored/" : "deflated/") + std::to_string(size) + ".bin", noise(size, seed++), false, 0, stored});
    }
  }
  entries.push_back({"text/repeated.txt", std::string(3 << 20, 'a'), false, 0, false});
  return entries;
}

TEST(ZipArchive, EveryEntryReadsBackWhateverTheReadSizeAndThreads) {
  test::TempDir tmp;
  const std::string archive = tmp / "pack.zip";
  const auto entries = entriesAcrossTheBuffer();
  test::writeZip(archive, entries);
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const std::string dest = (tmp / ("out" + std::to_string(threads)));
    ExtractOptions opts;
    opts.threads = threads;
    ASSERT_FALSE(extractZipSafe(archive, dest, opts));
    for (const auto& e : entries) EXPECT_EQ(readAll(fs::path(dest) / e.name), e.content) << e.name;
  }
}

TEST(ZipArchive, TwoEntriesReadInTurnsThroughOneHandle) {
  // libzip seeks the shared handle before each read of an entry; reads of two entries in turns move the
  // position back and forth across the buffer.
  test::TempDir tmp;
  const std::string archive = tmp / "pack.zip";
  const std::string a = noise(900000, 7), b = noise(600000, 8);
  test::writeZip(archive, {{"a.bin", a, false, 0, false}, {"b.bin", b, false, 0, true}});
  auto z = openZipArchive(archive);
  ASSERT_FALSE(z.err) << z.err.text();
  zip_file_t* fa = zip_fopen(z.value.get(), "a.bin", 0);
  zip_file_t* fb = zip_fopen(z.value.get(), "b.bin", 0);
  ASSERT_TRUE(fa && fb);
  std::string gotA, gotB;
  std::vector<char> buf(100000);
  for (std::size_t step = 1;; ++step) {
    // Odd read sizes, so that no read lines up with the buffer.
    const auto want = static_cast<zip_uint64_t>(1000 + (step * 7919) % 90000);
    zip_int64_t na = zip_fread(fa, buf.data(), want);
    ASSERT_GE(na, 0);
    gotA.append(buf.data(), static_cast<std::size_t>(na));
    zip_int64_t nb = zip_fread(fb, buf.data(), want);
    ASSERT_GE(nb, 0);
    gotB.append(buf.data(), static_cast<std::size_t>(nb));
    if (na == 0 && nb == 0) break;
  }
  zip_fclose(fa);
  zip_fclose(fb);
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, b);
}

TEST(ZipArchive, DamagedArchivesAreRefusedWithTheirReason) {
  test::TempDir tmp;
  const std::string good = tmp / "good.zip";
  test::writeZip(good, {{"a.bin", noise(400000, 3), false, 0, false}});
  const std::string whole = readAll(good);
  struct Case {
    const char* name;
    std::string bytes;
    const char* opening;     // the error opening it gives, or "" when it opens
    const char* extracting;  // the error unpacking it gives
  };
  // The entry's data cut short: the directory at the end is gone as well, so it no longer opens.
  // One byte of the entry's data changed: it opens, and its CRC-32 fails.
  std::string flipped = whole;
  flipped[1000] = static_cast<char>(flipped[1000] ^ 0x55);
  const Case cases[] = {
      {"not-a-zip.zip", "just some text, no archive at all", "not a zip archive", ""},
      {"cut.zip", whole.substr(0, whole.size() / 2), "not a zip archive", ""},
      {"flipped.zip", flipped, "", "CRC error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto z = openZipArchive(path);
    if (*c.opening) {
      ASSERT_TRUE(z.err);
      EXPECT_NE(z.err.text().find(c.opening), std::string::npos) << z.err.text();
      EXPECT_NE(z.err.text().find(path), std::string::npos) << z.err.text();
      continue;
    }
    ASSERT_FALSE(z.err) << z.err.text();
    Error err = extractZipSafe(path, (tmp / (std::string(c.name) + ".out")));
    ASSERT_TRUE(err);
    EXPECT_NE(err.text().find(c.extracting), std::string::npos) << err.text();
  }
  auto missing = openZipArchive(tmp / "missing.zip");
  EXPECT_TRUE(missing.err);
}

}  // namespace
}  // namespace vessa
