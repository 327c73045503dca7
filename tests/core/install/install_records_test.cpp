#include "core/install/install_records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/app.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

TEST(InstallRecords, ExactIndentedForms) {
  EXPECT_EQ(encodePacksApplied({}), "{}");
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
  const Case cases[] = {
      {"null", {}},
      {"[1,2]", {}},
      {"not json", {}},
      {R"({"base":{"sha256":"abc","appliedAt":"yesterday"}})", {{"base", {"abc", 0}}}},
      {R"({"Base":{"SHA256":"abc","AppliedAt":5,"extra":true}})", {{"Base", {"abc", 5}}}},
  };
  for (const auto& c : cases) {
    auto got = decodePacksApplied(c.text);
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

  auto empty = app.loadPacksApplied();
  EXPECT_FALSE(empty.err) << "an absent file is no error";
  EXPECT_TRUE(empty.value.empty());
  auto none = app.ReadGameVersion();
  EXPECT_FALSE(none.err);
  EXPECT_EQ(none.value, "");

  test::writeFile(app.packsAppliedPath() + ".tmp", "leftover");
  ASSERT_FALSE(app.savePacksApplied({{"b", {"x", 1}}, {"a", {"y", 2}}}));
  EXPECT_FALSE(fs::exists(app.packsAppliedPath() + ".tmp"));
  auto loaded = app.loadPacksApplied();
  ASSERT_EQ(loaded.value.size(), 2u);
  EXPECT_EQ(loaded.value.begin()->first, "a");

  ASSERT_FALSE(app.WriteGameVersion("1.2.3 "));
  EXPECT_EQ(app.ReadGameVersion().value, "1.2.3 ");
  test::writeFile(app.gameVersionPath(), "{broken");
  EXPECT_TRUE(app.ReadGameVersion().err);

  fs::remove(app.packsAppliedPath());
  fs::create_directories(app.packsAppliedPath());  // unreadable as a file
  auto unreadable = app.loadPacksApplied();
  EXPECT_TRUE(unreadable.err);
  EXPECT_TRUE(unreadable.value.empty());
}

}  // namespace
}  // namespace vessa
