/*
 * Exercises unpacking a ZIP archive with extractZipSafe, and bringing prepared files into place
 * with applyDirectoryAtomic, moveDirectoryInto and atomicCopyReplace. Each test builds its inputs
 * in a temporary folder, runs the function on real files and reads the result back from disk. An
 * Error converts to true when it holds a failure, so ASSERT_FALSE around a call means that it must
 * succeed. Some archives are written whole and then patched in their bytes, to get contents the
 * builder would not produce. Listing the files below a folder shows that nothing extra, such as a
 * .tmp file, was left.
 */
#include "core/install/zip_apply.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// Every regular file below `root`, relative, for "nothing else was written" checks.
std::vector<std::string> filesBelow(const std::string& root) {
  std::vector<std::string> out;
  // The iterator throws when the root does not exist, so even a test that expects an empty list
  // needs the folder to be there.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    // The generic form has forward slashes on Windows too, so one expected list serves every
    // platform.
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).generic_string());
  }
  // Directory iteration has no fixed order; sorting allows a plain comparison with a list, which
  // must then be sorted as well.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExtractZipSafe, WritesFilesFoldersAndExecuteBitsOnly) {
  test::TempDir t;
  test::writeZip(t / "pack.zip", {
                                     {"sub/", "", true},
                                     {"sub/deep/file.txt", "deep"},
                                     {"main.exe",
                                      "\x7f"
                                      "ELF",
                                      false, 0104755},  // setuid recorded, never applied
                                     {"data\\maps.dat", "maps", false, 0100600},
                                     {"stored.bin", std::string(70000, 'x'), false, 0, true},
                                     {"dup.txt", "first"},
                                     {"dup.txt", "second"},
                                 });
#ifndef _WIN32
  ::umask(022);
#endif
  // The destination ends in a slash here, and the files must still land directly below it.
  ASSERT_FALSE(extractZipSafe(t / "pack.zip", t / "out/"));
  EXPECT_TRUE(fs::is_directory(t / "out/sub/deep"));
  EXPECT_EQ(test::readFile(t / "out/sub/deep/file.txt"), "deep");
  EXPECT_EQ(test::readFile(t / "out/data/maps.dat"), "maps") << "a backslash separates folders";
  EXPECT_EQ(test::readFile(t / "out/stored.bin"), std::string(70000, 'x'));
  EXPECT_EQ(test::readFile(t / "out/dup.txt"), "second");
#ifndef _WIN32
  // Windows files have no mode bits to keep or drop.
  struct stat st {};
  ASSERT_EQ(::stat((t / "out/main.exe").c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits in view. The recorded 0104755 masks to
  // 04755, so a setuid bit that was applied would fail the comparison with 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "execute bits kept, setuid dropped";
  ASSERT_EQ(::stat((t / "out/data/maps.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "0666 less the umask; the recorded 0600 is not applied";
#endif
  for (const auto& f : filesBelow(t / "out")) EXPECT_FALSE(f.ends_with(".tmp")) << f;
}

// With unchangedIn set, an entry whose content is already in that folder is read and checked but
// left out of the destination. What appears in "out" is therefore exactly the set of files that
// differ.
TEST(ExtractZipSafe, FilesAlreadyInPlaceAreCheckedButNotWrittenAgain) {
  test::TempDir t;
  const std::string big(600000, 'b');  // more than one read buffer
  // Same length as the archive's entry and different only in the last byte: comparing sizes, or
  // just the first buffer, would wrongly take the file as unchanged.
  std::string bigChangedAtTheEnd = big;
  bigChangedAtTheEnd.back() = 'c';
  test::writeZip(t / "pack.zip", {
                                     {"same.txt", "same"},
                                     {"dir/big.bin", big},
                                     {"dir/late.bin", big},
                                     {"changed.txt", "new!"},
                                     {"longer.txt", "longer"},
                                     {"shorter.txt", "short"},
                                     {"missing.txt", "missing"},
                                     {"folder.txt", "folder"},
                                     {"run.sh", "#!", false, 0100755},
                                     {"empty.txt", ""},
                                 });
  // One file in the game folder and whether its archive entry must then be written to the
  // destination.
  struct Case {
    const char* file;
    std::string inGame;  // "" with `absent`: no such file in the game folder
    bool absent;
    bool written;
  };
  // Longer.txt and shorter.txt cover both directions of a prefix: the game has "long" where the
  // archive has "longer", and "shorter" where the archive has "short". A comparison that stops at
  // the shorter of the two would miss both.
  const Case cases[] = {
      {"same.txt", "same", false, false},
      {"dir/big.bin", big, false, false},
      {"dir/late.bin", bigChangedAtTheEnd, false, true},
      {"changed.txt", "old!", false, true},
      {"longer.txt", "long", false, true},
      {"shorter.txt", "shorter", false, true},
      {"missing.txt", "", true, true},
      {"empty.txt", "", false, false},
      // Without its execute bit the program is not in place where files have one.
      {"run.sh", "#!", false, platform::filesHaveExecuteBits()},
  };
  for (const auto& c : cases) {
    // An absent file is not created at all, which differs from empty.txt: that one exists with no
    // bytes and so matches its empty entry.
    if (!c.absent) test::writeFile(t / ("game/" + std::string(c.file)), c.inGame);
  }
  // A folder stands where the archive has a file. It cannot count as the file in place, so the
  // entry must be written; as it is not in the table, it is put into the expected list by hand.
  fs::create_directories(t / "game/folder.txt");
  std::int64_t done = 0, total = 0;
  ExtractOptions opts;
  opts.freshDest = true;
  opts.threads = 2;
  opts.unchangedIn = t / "game";
  // Each call overwrites the two numbers, so after the run they hold the last progress report.
  opts.onProgress = [&](std::int64_t d, std::int64_t all) { done = d, total = all; };
  ASSERT_FALSE(extractZipSafe(t / "pack.zip", t / "out", opts));

  std::vector<std::string> expected = {"folder.txt"};
  for (const auto& c : cases) {
    if (c.written) expected.push_back(c.file);
  }
  // The table is in reading order, while filesBelow returns a sorted list.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesBelow(t / "out"), expected);
  EXPECT_EQ(test::readFile(t / "out/dir/late.bin"), big);
  EXPECT_EQ(test::readFile(t / "out/changed.txt"), "new!");
  EXPECT_EQ(test::readFile(t / "game/changed.txt"), "old!") << "the game folder is only read";
  EXPECT_EQ(done, total) << "every entry counted once, compared or written";
  // Sizes in archive order: same 4, the two big files 1200000, changed 4, longer 6, shorter 5,
  // missing 7, folder 6, run.sh 2 and empty 0, together 1200034. Entries that are only compared
  // count as much as those written.
  EXPECT_EQ(total, static_cast<std::int64_t>(4 + 2 * big.size() + 4 + 6 + 5 + 7 + 6 + 2));

  // An archive naming one file twice is written whole: the later entry must win over whatever is in place.
  // (libzip writes one entry per name: the second is given its name in the archive's bytes.)
  test::writeZip(t / "twice.zip", {{"dup.txt", "first"}, {"dup.tx2", "again"}});
  std::string twice = test::readFile(t / "twice.zip");
  // The name is stored in the local header and again in the central directory, so each occurrence
  // is changed. Index 6 is the final "2"; the length stays the same, so the offsets in the archive
  // remain valid, and the search ends because a patched name no longer matches.
  for (std::size_t at; (at = twice.find("dup.tx2")) != std::string::npos;) twice[at + 6] = 't';
  test::writeFile(t / "twice.zip", twice);
  // Equal to the second entry on purpose. If that entry were skipped as unchanged, the first would
  // be written alone and the result would be "first".
  test::writeFile(t / "game/dup.txt", "again");
  Error twiceErr = extractZipSafe(t / "twice.zip", t / "out2", opts);
  ASSERT_FALSE(twiceErr) << twiceErr.text();
  EXPECT_EQ(test::readFile(t / "out2/dup.txt"), "again");

  // A damaged entry fails even when its file is in place: the check is not skipped.
  test::writeZip(t / "bad.zip", {{"same.txt", "same", false, 0, true}});
  std::string bytes = test::readFile(t / "bad.zip");
  // A local header has 30 fixed bytes and "same.txt" has 8, so the data starts at 38. The
  // assertion below stops the test if anything else lies between them.
  const std::size_t at = 30 + 8;  // the stored data: after the local header and its name
  ASSERT_EQ(bytes.substr(at, 4), "same");
  bytes[at] = 'S';
  test::writeFile(t / "bad.zip", bytes);
  // The file in place equals the damaged bytes, so a comparison of contents alone would find a
  // match; just the checksum can tell that the entry is bad.
  test::writeFile(t / "game/same.txt", "Same");
  EXPECT_TRUE(extractZipSafe(t / "bad.zip", t / "out3", opts)) << "the CRC-32 does not match";
}

TEST(ExtractZipSafe, NamesThatDifferOnlyInCaseAreWrittenInTheirOrder) {
  // On Windows the two names are one file, and the later entry must win however many threads unpack.
  test::TempDir t;
  std::vector<ZipEntry> entries = {{"Data/Map.txt", "first"}};
  // Twenty entries between the two names keep them apart in the archive, so that several threads
  // have other work to take up between the first and the second.
  for (int i = 0; i < 20; ++i) entries.push_back({"data/other" + std::to_string(i) + ".txt", std::string(5000, 'o')});
  entries.push_back({"data/map.TXT", "second"});
  test::writeZip(t / "pack.zip", entries);
  ExtractOptions opts;
  opts.freshDest = true;
  opts.threads = 4;
  ASSERT_FALSE(extractZipSafe(t / "pack.zip", t / "out", opts));
#ifdef _WIN32
  // Read under a third spelling, since here each spelling leads to the same file.
  EXPECT_EQ(test::readFile(t / "out/data/map.txt"), "second");
#else
  // Where case matters the two names are two files, and neither may replace the other.
  EXPECT_EQ(test::readFile(t / "out/Data/Map.txt"), "first");
  EXPECT_EQ(test::readFile(t / "out/data/map.TXT"), "second");
#endif
}

// Covers names with either kind of slash that climb out of the destination, start at a root or
// resolve to the destination itself. Two messages are expected: a name refused for its form is
// "invalid", while a bare ".." or a file name ending in "/.." is reported as escaping.
TEST(ExtractZipSafe, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    std::string name;
    bool dir;
    std::string error;
  };
  const Case cases[] = {
      {"../x", false, "invalid zip entry path: ../x"},
      {"..\\x", false, "invalid zip entry path: ..\\x"},
      {"a/../../x", false, "invalid zip entry path: a/../../x"},
      {"/abs", false, "invalid zip entry path: /abs"},
      {"\\abs", false, "invalid zip entry path: \\abs"},
      {"..", false, "zip entry escapes dest dir: .."},
      {"a/..", false, "zip entry escapes dest dir: a/.."},  // would be the folder itself
      {"../", true, "invalid zip entry path: ../"},
  };
  for (const auto& c : cases) {
    test::TempDir t;
    fs::create_directories(t / "out");
    // The refused entry sits between two good ones: the first shows that earlier entries stay on
    // disk, the last that unpacking ends at the refusal.
    test::writeZip(t / "pack.zip", {{"first.txt", "ok"}, {c.name, "evil", c.dir}, {"after.txt", "never"}});
    Error err = extractZipSafe(t / "pack.zip", t / "out");
    EXPECT_EQ(err.text(), c.error) << c.name;
    // Lists the parent of the destination, because that is where "../x" would land.
    EXPECT_EQ(filesBelow(t.path()), (std::vector<std::string>{"out/first.txt", "pack.zip"}))
        << c.name << ": nothing written outside, nothing after the refused entry";
  }
}

TEST(ExtractZipSafe, OddButHarmlessNamesStayInside) {
  test::TempDir t;
  // The "." part is dropped, giving x/z.txt. The name console.txt merely begins like the device
  // CON, so the device check has to compare the whole name before the dot. The last entry needs
  // twelve nested folders created for it.
  test::writeZip(t / "pack.zip", {{"x/./z.txt", "z"},
                                  {"console.txt", "not a device"},
                                  {"n1/n2/n3/n4/n5/n6/n7/n8/n9/n10/n11/n12/deep.txt", "deep"}});
  ASSERT_FALSE(extractZipSafe(t / "pack.zip", t / "out"));
  EXPECT_EQ(test::readFile(t / "out/x/z.txt"), "z");
  EXPECT_EQ(test::readFile(t / "out/console.txt"), "not a device");
  EXPECT_EQ(test::readFile(t / "out/n1/n2/n3/n4/n5/n6/n7/n8/n9/n10/n11/n12/deep.txt"), "deep");
}

// Packs install on Windows: a name Windows would read as a drive, a stream or a device, or would write under
// another name, is refused here too, before any of it is written.
TEST(ExtractZipSafe, DriveStreamAndDeviceNamesAreRefusedEverywhere) {
  // Device names count in either case, in a subfolder and with an extension after them. The last
  // name ends in a dot, which Windows drops, so the file would become readme.txt.
  for (std::string name : {"C:/win.txt", "a:b.txt", "sub/CON", "nul.txt", "logs/COM1.log", "readme.txt."}) {
    test::TempDir t;
    test::writeZip(t / "pack.zip", {{name, "x"}});
    EXPECT_EQ(extractZipSafe(t / "pack.zip", t / "out").text(), "invalid zip entry path: " + name);
    EXPECT_FALSE(std::filesystem::exists(t / ("out/" + name))) << name;
  }
}

TEST(ExtractZipSafe, ChecksumMismatchFailsAndLeavesNoTemporaryFile) {
  test::TempDir t;
  std::string payload(4096, 'p');
  // The entry is stored without compression, so its payload can be found byte for byte in the
  // archive and changed there.
  test::writeZip(t / "pack.zip", {{"good.txt", "fine"}, {"bad.bin", payload, false, 0, true}});
  // Flip one byte of the stored data: the CRC-32 no longer matches.
  std::string zip = test::readFile(t / "pack.zip");
  auto at = zip.find(payload);
  ASSERT_NE(at, std::string::npos);
  zip[at + 100] = 'q';
  test::writeFile(t / "pack.zip", zip);

  Error err = extractZipSafe(t / "pack.zip", t / "out");
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("CRC"), std::string::npos) << err.text();
  // The entry finished before the failure stays: a failed unpacking is not rolled back, so the
  // destination may be left partly filled.
  EXPECT_EQ(filesBelow(t / "out"), (std::vector<std::string>{"good.txt"}));

  // Starts with the letters of a ZIP signature but has no archive structure behind them.
  test::writeFile(t / "notzip.zip", "PK but not really");
  EXPECT_TRUE(extractZipSafe(t / "notzip.zip", t / "out2"));
}

// A ZIP bomb whose directory states small sizes passes every check made before writing; what it really
// unpacks to is stopped at the stated size, in each way of writing.
TEST(ExtractZipSafe, AnEntryThatUnpacksToMoreThanItStatesStopsThere) {
  test::TempDir t;
  // Eight mebibytes of zeros, 8388608 bytes, deflate to very little; the declared size is then set
  // to 1000.
  test::writeZip(t / "bomb.zip", {{"bomb.bin", std::string(8 << 20, '\0')}});
  test::declareUnpackedSize(t / "bomb.zip", 1000);
  // The size query reports what the archive states, not what it unpacks to, so it cannot detect
  // the mismatch by itself.
  auto stated = unpackedSize(t / "bomb.zip");
  ASSERT_FALSE(stated.err);
  EXPECT_EQ(stated.value, 1000);
  struct Case {
    bool freshDest;
    unsigned threads;
  };
  for (Case c : {Case{false, 1}, Case{true, 1}, Case{true, 4}}) {
    SCOPED_TRACE(std::to_string(c.freshDest) + "/" + std::to_string(c.threads));
    const std::string out = t / ("out" + std::to_string(c.freshDest) + std::to_string(c.threads));
    // Created beforehand so that filesBelow has a folder to list even when nothing is written.
    fs::create_directories(out);
    ExtractOptions opts;
    opts.freshDest = c.freshDest;
    opts.threads = c.threads;
    // Starts at -1, so a callback that is never called fails the check for 1000 below.
    std::int64_t allowed = -1, most = 0;
    opts.beforeWriting = [&](std::int64_t bytes) {
      allowed = bytes;
      // An Error without a failure lets the writing go ahead, so the stop has to come from the
      // unpacking itself.
      return Error();
    };
    // Keeps the highest figure reported, so going over the limit shows even if a later report is
    // lower.
    opts.onProgress = [&](std::int64_t done, std::int64_t) { most = std::max(most, done); };
    Error err = extractZipSafe(t / "bomb.zip", out, opts);
    EXPECT_EQ(err.text(), "zip entry bomb.bin unpacks to more than the 1000 bytes it declares");
    EXPECT_EQ(allowed, 1000);
    EXPECT_LE(most, 1000) << "no byte past the stated size was written";
    EXPECT_TRUE(filesBelow(out).empty()) << "the partial file is removed";
  }
}

// The source is merged into the destination: files in both are replaced, files found just in the
// destination stay, and empty folders are created as well.
TEST(ApplyDirectoryAtomic, ReplacesChangedFilesAndKeepsExtras) {
  test::TempDir t;
  test::writeFile(t / "src/main.exe", "new exe");
  test::writeFile(t / "src/maps/a.dat", "new a");
  fs::create_directories(t / "src/empty");
  fs::permissions(t / "src/main.exe", fs::perms(0755));
  test::writeFile(t / "game/main.exe", "old exe");
  test::writeFile(t / "game/maps/a.dat", "old a");
  test::writeFile(t / "game/extra.txt", "player file");

  ASSERT_FALSE(applyDirectoryAtomic(t / "src", t / "game"));
  EXPECT_EQ(test::readFile(t / "game/main.exe"), "new exe");
  EXPECT_EQ(test::readFile(t / "game/maps/a.dat"), "new a");
  EXPECT_EQ(test::readFile(t / "game/extra.txt"), "player file");
  EXPECT_TRUE(fs::is_directory(t / "game/empty"));
  EXPECT_EQ(fs::status(t / "game/main.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  for (const auto& f : filesBelow(t / "game")) EXPECT_FALSE(f.ends_with(".tmp")) << f;
  EXPECT_EQ(test::readFile(t / "src/main.exe"), "new exe") << "the source is only read";

  fs::create_directories(t / "emptysrc");
  EXPECT_FALSE(applyDirectoryAtomic(t / "emptysrc", t / "never"));
  EXPECT_FALSE(fs::exists(t / "never")) << "an empty source creates nothing";
  // A source that does not exist is an error, unlike an empty one.
  EXPECT_TRUE(applyDirectoryAtomic(t / "missing", t / "game"));
}

TEST(ApplyDirectoryAtomic, ManyFilesAcrossBatches) {
  test::TempDir t;
  for (int i = 0; i < 1200; ++i) test::writeFile(t / ("src/f" + std::to_string(i)), std::to_string(i));
  ASSERT_FALSE(applyDirectoryAtomic(t / "src", t / "game"));
  // Reads every 97th file, 13 in all from f0 to f1164; the count below catches files lost in
  // between.
  for (int i = 0; i < 1200; i += 97) EXPECT_EQ(test::readFile(t / ("game/f" + std::to_string(i))), std::to_string(i));
  EXPECT_EQ(filesBelow(t / "game").size(), 1200u);
}

TEST(MoveDirectoryInto, AStopEndsTheMoveBetweenBatchesWithEachFileOldOrNew) {
  test::TempDir t;
  constexpr int kFiles = 2500;  // several batches of renames
  for (int i = 0; i < kFiles; ++i) {
    test::writeFile(t / ("src/sub/f" + std::to_string(i)), "new" + std::to_string(i));
    test::writeFile(t / ("game/sub/f" + std::to_string(i)), "old" + std::to_string(i));
  }
  // Asked to stop as soon as the first file has moved: the batch under way still completes.
  int moved = 0;
  // The stop check turns true once the progress callback has run, so the stop arrives in the
  // middle of a batch.
  Error err = moveDirectoryInto(
      t / "src", t / "game", 0, [&](std::int64_t, std::int64_t) { ++moved; }, 2, [&] { return moved > 0; });
  EXPECT_TRUE(is(err, errContextCanceled())) << err.text();
  int fresh = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string got = test::readFile(t / ("game/sub/f" + std::to_string(i)));
    // A file that is missing, empty or half written matches neither text and ends the test.
    ASSERT_TRUE(got == "new" + std::to_string(i) || got == "old" + std::to_string(i)) << got;
    fresh += got.starts_with("new") ? 1 : 0;
  }
  // The callback runs once for each file moved, so its count must agree with the new files found
  // on disk.
  EXPECT_EQ(fresh, moved);
  EXPECT_GT(fresh, 1) << "the batch went on after the stop was asked for";
  EXPECT_LT(fresh, kFiles) << "and the next batch did not start";

  // Unpacking stops at once: nothing is left of the entry it was writing.
  test::writeZip(t / "a.zip", {{"one.txt", std::string(1 << 20, 'x')}, {"two.txt", "2"}});
  ExtractOptions opts;
  opts.freshDest = true;
  opts.stop = [] { return true; };
  EXPECT_TRUE(is(extractZipSafe(t / "a.zip", t / "out", opts), errContextCanceled()));
  // The stop is set from the start, so not even the first entry may remain, complete or partial.
  EXPECT_TRUE(filesBelow(t / "out").empty());
}

TEST(AtomicCopyReplace, ReplacesOrLeavesTheOldFile) {
  test::TempDir t;
  test::writeFile(t / "new", "new");
  test::writeFile(t / "dest", "old");
  // The temporary name is the destination plus ".tmp". An earlier leftover under that name must
  // neither block the copy nor survive it.
  test::writeFile(t / "dest.tmp", "leftover from a crash");
  ASSERT_FALSE(atomicCopyReplace(t / "new", t / "dest"));
  EXPECT_EQ(test::readFile(t / "dest"), "new");
  EXPECT_FALSE(fs::exists(t / "dest.tmp"));

  // A destination that cannot be replaced (a non-empty folder) keeps what it had; no temporary is left.
  test::writeFile(t / "busy/inside", "x");
  EXPECT_TRUE(atomicCopyReplace(t / "new", t / "busy"));
  EXPECT_EQ(test::readFile(t / "busy/inside"), "x");
  EXPECT_FALSE(fs::exists(t / "busy.tmp"));
}

}  // namespace
}  // namespace vessa
