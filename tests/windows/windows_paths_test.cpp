// Windows paths as the launcher meets them on players' machines: drives, shares, the long-path prefix,
// letter case, non-ASCII folder names and paths longer than MAX_PATH, with real files under wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/paths.h"
#include "core/install/zip_apply.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace vessa {
namespace {

// One path and the exact spelling wanted for it, shared by the tests that check a function from
// path to path.
struct Case {
  const char* in;
  const char* want;
};

TEST(WindowsPaths, CleanPathKeepsTheVolume) {
  // A ".." is dropped once only the volume is left: in \\server\share\Vessa\..\..\..\x the first
  // one removes Vessa, the other two have nothing to remove, and the share stays. "C:" becomes
  // "C:." and not "C:\", because without a backslash it means the current folder of that drive.
  // Three leading backslashes name no share, so they shrink to one.
  const Case cases[] = {
      {R"(\\server\share\Vessa)", R"(\\server\share\Vessa)"},
      {R"(\\server\share\Vessa\..\..\..\x)", R"(\\server\share\x)"},
      {R"(//server/share/Vessa/)", R"(\\server\share\Vessa)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\?\C:\Vessa\.\game)", R"(\\?\C:\Vessa\game)"},
      {R"(\\?\C:\Vessa\..\..)", R"(\\?\C:\)"},
      {R"(\\?\UNC\server\share\Vessa\..)", R"(\\?\UNC\server\share)"},
      {R"(C:\Games\..\..)", R"(C:\)"},
      {R"(C:/Games//Vessa/)", R"(C:\Games\Vessa)"},
      {R"(C:\)", R"(C:\)"},
      {R"(C:)", R"(C:.)"},
      {R"(C:Games\..)", R"(C:.)"},
      {R"(\Games\.\Vessa)", R"(\Games\Vessa)"},
      {R"(\\\Games)", R"(\Games)"},
      {R"(..\Games)", R"(..\Games)"},
      {R"(C:\Users\Zoë\Vessa)", R"(C:\Users\Zoë\Vessa)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(WindowsPaths, FolderOfAProgramKeepsItsVolume) {
  // The root of a drive keeps its backslash, as "C:" alone would mean another folder, while the
  // root of a share is written without one. A drive-relative name gives "C:." for the same reason.
  const Case cases[] = {
      {R"(C:\vessa-launcher.exe)", R"(C:\)"},
      {R"(C:\Games\Vessa\vessa-launcher.exe)", R"(C:\Games\Vessa)"},
      {R"(\\server\share\Vessa\vessa-launcher.exe)", R"(\\server\share\Vessa)"},
      {R"(\\server\share\vessa-launcher.exe)", R"(\\server\share)"},
      {R"(\\?\C:\Vessa\vessa-launcher.exe)", R"(\\?\C:\Vessa)"},
      {R"(C:vessa-launcher.exe)", R"(C:.)"},
  };
  for (const auto& c : cases) EXPECT_EQ(dirName(c.in), c.want) << c.in;

  // A launcher started from a share keeps its installation on that share.
  Paths p = pathsFromRoot(dirName(R"(\\server\share\Vessa\vessa-launcher.exe)"));
  EXPECT_EQ(p.Root, R"(\\server\share\Vessa)");
  EXPECT_EQ(p.Game, R"(\\server\share\Vessa\game)");
  EXPECT_EQ(p.Logs, R"(\\server\share\Vessa\cache\logs)");
  EXPECT_EQ(joinPath({R"(\\?\C:\Vessa)", "staging", "launcher"}), R"(\\?\C:\Vessa\staging\launcher)");
}

TEST(WindowsPaths, ContainmentIgnoresLetterCaseAndSpelling) {
  // orSame says whether the folder itself counts as being within itself.
  struct Within {
    const char* path;
    const char* dir;
    bool orSame;
    bool want;
  };
  // The second and third rows differ only in orSame. VesssaX must not pass for Vessa merely
  // because it begins with the same letters, and likewise share2 for share. In the last row the
  // dots are resolved first: C:\Games\Vessa\game\..\..\x is C:\Games\x, outside the folder.
  const Within cases[] = {
      {R"(C:\Games\Vessa\game\main.exe)", R"(c:\games\vessa\GAME)", false, true},
      {R"(C:/Games/Vessa/game/)", R"(C:\Games\Vessa\game)", false, false},
      {R"(C:/Games/Vessa/game/)", R"(C:\Games\Vessa\game)", true, true},
      {R"(C:\Games\VessaX\file)", R"(C:\Games\Vessa)", false, false},
      {R"(C:\file)", R"(C:\)", false, true},
      {R"(D:\Games\Vessa\x)", R"(C:\Games\Vessa)", false, false},
      {R"(\\server\share\Vessa\game\x)", R"(\\SERVER\Share\Vessa)", false, true},
      {R"(\\server\share2\x)", R"(\\server\share)", false, false},
      {R"(C:\Games\Vessa\game\..\..\x)", R"(C:\Games\Vessa)", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pathWithin(c.path, c.dir, c.orSame), c.want) << c.path << " in " << c.dir;
}

TEST(WindowsPaths, NamesWindowsCannotHoldAsPlainFiles) {
  // Each element is judged by itself, with either slash as separator. A device name counts in any
  // letter case, with any extension ("Aux.tar.gz") and with a space before it ("NUL .txt"). A
  // colon means a drive or a stream, and a trailing dot or space would be stripped by Windows.
  for (const char* bad : {"C:evil.txt", "C:/evil.txt", "sub/file.txt:stream", "CON", "con.txt", "sub/NUL",
                          "sub\\Aux.tar.gz", "COM1", "lpt9.log", "CONIN$", "name.", "sub/name /x", "NUL .txt"}) {
    EXPECT_TRUE(hasNonPortableElement(bad)) << bad;
  }
  // Near misses that must stay allowed: COM10 and COM0 are not in the reserved set tested here,
  // and "nul_file" only begins like a device. "." and ".." pass despite their final dot; leaving
  // the folder is a separate check, made during extraction.
  for (const char* good : {"console.txt", "COM10", "COM0", "sub/.hidden", "data/conf.ini", "nul_file", "a/./b", "../x",
                           "Zoë/readme.txt", "sub/"}) {
    EXPECT_FALSE(hasNonPortableElement(good)) << good;
  }
}

// A game folder below a user folder with a non-ASCII name, given in another letter case and with forward
// slashes, as a player's shortcut may name it.
TEST(WindowsPaths, ExtractionWritesEveryEntryBelowANonAsciiFolder) {
  test::TempDir t;
  const std::string dest = t.path() + "\\Users\\Zoë\\Vessa\\staging\\pack";
  // The names mix both separators, and "empty/" is a folder entry with no file in it that could
  // bring the folder into being.
  test::writeZip(
      t.path() + "\\pack.zip",
      {{"bin/main.exe", "exe"}, {"data\\levels\\one.dat", "level one"}, {"Zoë/notes.txt", "ë"}, {"empty/", "", true}});
  std::string spelled = dest;
  // The folder is given to the extraction as C:/.../pack/ but read back below with backslashes, so
  // both spellings must reach the same place.
  for (char& c : spelled) {
    if (c == '\\') c = '/';
  }
  spelled += "/";
  Error err = extractZipSafe(t.path() + "\\pack.zip", spelled);
  // Stops here on failure, because test::readFile throws for a file that is not there.
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(test::readFile(dest + "\\bin\\main.exe"), "exe");
  // The backslashes in the entry's name must produce folders, not one file with an odd name.
  EXPECT_EQ(test::readFile(dest + "\\data\\levels\\one.dat"), "level one");
  EXPECT_EQ(test::readFile(dest + "\\Zoë\\notes.txt"), "ë");
  EXPECT_TRUE(dirExists(dest + "\\empty"));
}

// The hostile entry is refused before any of it is written, in the staging folder or anywhere else; the
// pack never reaches the game folder.
TEST(WindowsPaths, HostileEntriesAreRefusedBeforeAnyOfThemIsWritten) {
  struct Hostile {
    const char* name;
    const char* error;
  };
  // A bare ".." is the only name here that gets past the check on names and is stopped by the
  // check on the destination, hence its different message.
  const Hostile cases[] = {
      {"C:evil.txt", "invalid zip entry path: C:evil.txt"},
      {"C:\\Windows\\evil.dll", "invalid zip entry path: C:\\Windows\\evil.dll"},
      {"\\\\server\\share\\evil.txt", "invalid zip entry path: \\\\server\\share\\evil.txt"},
      {"..\\evil.txt", "invalid zip entry path: ..\\evil.txt"},
      {"sub\\..\\..\\evil.txt", "invalid zip entry path: sub\\..\\..\\evil.txt"},
      {"CON", "invalid zip entry path: CON"},
      {"sub\\nul.txt", "invalid zip entry path: sub\\nul.txt"},
      {"logs/COM1.log", "invalid zip entry path: logs/COM1.log"},
      {"main.exe:payload", "invalid zip entry path: main.exe:payload"},
      {"main.exe.", "invalid zip entry path: main.exe."},
      {"..", "zip entry escapes dest dir: .."},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so that what an earlier one wrote cannot affect the listings
    // below.
    test::TempDir t;
    const std::string dest = t.path() + "\\dest";
    // The harmless entry comes first: finding it afterwards shows that extraction had begun and
    // stopped at the hostile entry.
    test::writeZip(t.path() + "\\pack.zip", {{"first.txt", "written first"}, {c.name, "evil"}});
    Error err = extractZipSafe(t.path() + "\\pack.zip", dest);
    EXPECT_EQ(err.text(), c.error) << c.name;
    auto inDest = platform::readDirSorted(dest);
    ASSERT_FALSE(inDest.err) << c.name;
    // Must be an ASSERT, since the next check reads element 0.
    ASSERT_EQ(inDest.value.size(), 1u) << c.name;
    EXPECT_EQ(inDest.value[0].name, "first.txt") << "only the entry before it: " << c.name;
    // "..\evil.txt" and "sub\..\..\evil.txt" would both land here, next to dest.
    auto beside = platform::readDirSorted(t.path());
    ASSERT_FALSE(beside.err);
    ASSERT_LE(beside.value.size(), 2u) << c.name;
    for (const auto& e : beside.value) EXPECT_TRUE(e.name == "pack.zip" || e.name == "dest") << e.name;
  }
  // Targets outside the temporary folder. The last is relative to the current folder of drive C.
  // The check presumes that none of these files existed before the test.
  for (const char* outside : {"C:\\evil.txt", "C:\\Windows\\evil.dll", "C:evil.txt"}) {
    EXPECT_TRUE(platform::statPath(outside).err) << outside;
  }
}

// Deeper than MAX_PATH (260 characters): an installation in a deep folder works without the system's
// long-path setting.
TEST(WindowsPaths, FoldersLongerThanMaxPathInstallAndClean) {
  test::TempDir t;
  // Each round adds 26 characters: a start of 50 takes 11 rounds and ends at 336. Every single
  // name stays short, so only the length of the whole path is put to the test.
  std::string deep = t.path();
  while (deep.size() < 320) deep += "\\a-rather-long-folder-name";
  const std::string game = deep + "\\game";
  test::writeZip(t.path() + "\\pack.zip", {{"bin/main.exe", "exe"}, {"data/levels/one.dat", "level one"}});
  Error err = extractZipSafe(t.path() + "\\pack.zip", deep + "\\staging");
  ASSERT_FALSE(err) << err.text();
  // Staging and game lie side by side in the deep folder, so source and target are both beyond the
  // limit.
  err = applyDirectoryAtomic(deep + "\\staging", game);
  ASSERT_FALSE(err) << err.text();
  // Read through the platform layer, because test::readFile hands the path to std::ifstream with
  // nothing done about its length.
  auto exe = platform::readWholeFile(game + "\\bin\\main.exe");
  ASSERT_FALSE(exe.err) << exe.err.text();
  EXPECT_EQ(exe.value, "exe");
  Paths p = pathsFromRoot(deep);
  // The second Ensure() runs only if the first one failed, to get the text of the error. It has to
  // succeed before the write to p.Data below.
  ASSERT_FALSE(p.Ensure()) << p.Ensure().text();
  EXPECT_TRUE(dirExists(p.Logs));
  EXPECT_FALSE(platform::writeFileAtomic(p.Data + "\\game_version.json", "{}"));
  // Removes the topmost long-named folder and with it the whole chain. Done here because the
  // TempDir destructor ignores a failed removal.
  EXPECT_FALSE(platform::removeAll(t.path() + "\\a-rather-long-folder-name"));
  EXPECT_FALSE(dirExists(game));
}

}  // namespace
}  // namespace vessa
