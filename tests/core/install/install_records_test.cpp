/*
 * Checks how the install records are encoded, decoded and kept on disk, and how loading copes with
 * missing, broken and oversized files. The first two tests call the encoders and the decoder
 * directly. The other two go through an App rooted in a temporary folder, with test::AppInternals
 * giving the paths, loader and saver. An absent file counts as an empty record, while one that
 * exists but cannot be read must give an error.
 */
#include "core/install/install_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/app/app.h"
#include "core/common/state_limits.h"
#include "core/launcher/launcher_update_record.h"
#include "support/app_internals.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

TEST(InstallRecords, ExactIndentedForms) {
  EXPECT_EQ(encodePacksApplied({}), "{}");
  // The packs go in as b, then a<&>, and must come out sorted by key. The characters <, & and >
  // are escaped, while the hash keeps its case.
  EXPECT_EQ(encodePacksApplied({{"b", {"BB", 2}}, {"a<&>", {"aa", 1}}}),
            "{\n  \"a\\u003c\\u0026\\u003e\": {\n    \"sha256\": \"aa\",\n    \"appliedAt\": 1\n  },\n"
            "  \"b\": {\n    \"sha256\": \"BB\",\n    \"appliedAt\": 2\n  }\n}");
  EXPECT_EQ(encodeGameVersion({"1.2.3 ", 1700000000000}),
            "{\n  \"version\": \"1.2.3 \",\n  \"updatedAt\": 1700000000000\n}");
}

TEST(InstallRecords, LenientLoading) {
  struct Case {
    const char* text;
    PacksApplied want;
  };
  // Text that is not a JSON object gives an empty map. Inside an object a bad field costs only
  // itself: "yesterday" becomes 0 and the hash stays abc. SHA256 is accepted for sha256, but the
  // pack name Base keeps its case.
  const Case cases[] = {
      {"null", {}},
      {"[1,2]", {}},
      {"not json", {}},
      {R"({"base":{"sha256":"abc","appliedAt":"yesterday"}})", {{"base", {"abc", 0}}}},
      {R"({"Base":{"SHA256":"abc","AppliedAt":5,"extra":true}})", {{"Base", {"abc", 5}}}},
  };
  for (const auto& c : cases) {
    auto got = decodePacksApplied(c.text);
    // The sizes are compared first because got[k] below would insert a default entry for a missing
    // key.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (const auto& [k, v] : c.want) {
      EXPECT_EQ(got[k].SHA256, v.SHA256) << c.text;
      EXPECT_EQ(got[k].AppliedAt, v.AppliedAt) << c.text;
    }
  }
}

TEST(InstallRecords, FilesRoundTripThroughTheApp) {
  test::TempDir t;
  App app([&]() -> Result<Paths> { return {pathsFromRoot(t.path()), {}}; });

  auto empty = test::AppInternals(app).loadPacksApplied();
  EXPECT_FALSE(empty.err) << "an absent file is no error";
  EXPECT_TRUE(empty.value.empty());
  auto none = app.ReadGameVersion();
  EXPECT_FALSE(none.err);
  EXPECT_EQ(none.value, "");

  // A temporary file left by an interrupted save must neither block the next save nor outlive it.
  test::writeFile(test::AppInternals(app).packsAppliedPath() + ".tmp", "leftover");
  ASSERT_FALSE(test::AppInternals(app).savePacksApplied({{"b", {"x", 1}}, {"a", {"y", 2}}}));
  EXPECT_FALSE(fs::exists(test::AppInternals(app).packsAppliedPath() + ".tmp"));
  auto loaded = test::AppInternals(app).loadPacksApplied();
  ASSERT_EQ(loaded.value.size(), 2u);
  EXPECT_EQ(loaded.value.begin()->first, "a");

  ASSERT_FALSE(app.WriteGameVersion("1.2.3 "));
  EXPECT_EQ(app.ReadGameVersion().value, "1.2.3 ");
  test::writeFile(test::AppInternals(app).gameVersionPath(), "{broken");
  EXPECT_TRUE(app.ReadGameVersion().err);

  fs::remove(test::AppInternals(app).packsAppliedPath());
  fs::create_directories(test::AppInternals(app).packsAppliedPath());  // unreadable as a file
  auto unreadable = test::AppInternals(app).loadPacksApplied();
  EXPECT_TRUE(unreadable.err);
  EXPECT_TRUE(unreadable.value.empty());
}

// A state file swollen past its cap (damage, or someone else's doing) is refused without being read whole:
// it costs neither the memory nor the time of its size. Sparse files, so the test writes nothing.
TEST(InstallRecords, StateFilesPastTheirCapAreRefusedUnread) {
  test::TempDir t;
  App app([&]() -> Result<Paths> { return {pathsFromRoot(t.path()), {}}; });
  ASSERT_FALSE(app.WriteGameVersion("1.0.0"));
  const std::string data = dirName(test::AppInternals(app).gameVersionPath());
  struct Case {
    std::string path;
    std::int64_t cap;
    std::function<Error()> read;
  };
  const std::vector<Case> cases = {
      {test::AppInternals(app).packsAppliedPath(), kInstallRecordsMaxBytes,
       [&] { return test::AppInternals(app).loadPacksApplied().err; }},
      {test::AppInternals(app).gameVersionPath(), kSmallStateFileMaxBytes, [&] { return app.ReadGameVersion().err; }},
      {joinPath({data, kLauncherUpdateRecordFile}), kSmallStateFileMaxBytes,
       [&] { return loadLauncherUpdateRecord(data).err; }},
  };
  for (const auto& c : cases) {
    // A small valid file has to load first, so that the refusal after resizing can only come from
    // the size, here 209,715,200 bytes.
    test::writeFile(c.path, "{}");
    ASSERT_FALSE(c.read()) << c.path;
    fs::resize_file(c.path, 200LL * 1024 * 1024);
    EXPECT_NE(c.read().text().find("file larger than " + std::to_string(c.cap) + " bytes"), std::string::npos)
        << c.path << ": " << c.read().text();
  }
#ifndef _WIN32
  // A file without a size (a device) is bounded while read.
  fs::remove(test::AppInternals(app).gameVersionPath());
  // /dev/zero yields bytes without end, so a reader that relied on the reported size alone would
  // never finish.
  fs::create_symlink("/dev/zero", test::AppInternals(app).gameVersionPath());
  EXPECT_NE(app.ReadGameVersion().err.text().find("file larger than"), std::string::npos);
#endif
}

}  // namespace
}  // namespace vessa
