/*
 * Checks that updating the version in the uninstall entry touches only the entry that belongs to
 * the given install folder. Each test writes an entry, or none, to a registry kept under a
 * temporary folder, calls updateUninstallEntryVersion and reads DisplayVersion back. The
 * environment variable has to be set before the registry is first opened, which SetUp sees to.
 */
#include "core/launcher/uninstall_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "platform/registry.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

// The entry's DisplayVersion, or nothing when the key or the value is missing.
std::optional<std::string> displayVersion() {
  auto key = platform::RegistryKey::openCurrentUser(kUninstallEntryKey);
  if (key.err) return std::nullopt;
  auto values = key.value.values();
  // Looked up first, because at() throws when the value is missing.
  if (values.err || !values.value.count("DisplayVersion")) return std::nullopt;
  return values.value.at("DisplayVersion").text;
}

// The registry of this system is a file below XDG_CONFIG_HOME: one of the test's own.
class UninstallEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  void registerInstall(const std::string& location) {
    auto key = platform::RegistryKey::createCurrentUser(kUninstallEntryKey);
    ASSERT_FALSE(key.err) << key.err.text();
    // Puts the version back to 1.0.0, so a case cannot pass on the 1.1.0 left by the one before
    // it.
    ASSERT_FALSE(key.value.setString("DisplayVersion", "1.0.0"));
    ASSERT_FALSE(key.value.setString("InstallLocation", location));
    ASSERT_FALSE(key.value.setString("Publisher", "Vessa"));
  }
  test::TempDir config;
};

TEST_F(UninstallEntryTest, FollowsTheVersionOfItsOwnInstallOnly) {
  struct Case {
    const char* name;
    std::string location, installDir, want;
  };
  const Case cases[] = {
      {"the install's own entry", "/home/p/Vessa Launcher", "/home/p/Vessa Launcher", "1.1.0"},
      {"spelt otherwise, as Windows compares", "/HOME/p/vessa launcher/", "/home/p/Vessa Launcher", "1.1.0"},
      {"another install's entry", "/home/p/Vessa Launcher", "/home/p/portable", "1.0.0"},
      {"a folder inside it is not it", "/home/p/Vessa Launcher", "/home/p/Vessa Launcher/game", "1.0.0"},
  };
  for (const auto& c : cases) {
    registerInstall(c.location);
    // An entry of another install is no error: the call succeeds and only the version read back
    // shows that nothing was changed.
    EXPECT_FALSE(updateUninstallEntryVersion(c.installDir, "1.1.0")) << c.name;
    EXPECT_EQ(displayVersion(), c.want) << c.name;
  }
  auto key = platform::RegistryKey::openCurrentUser(kUninstallEntryKey);
  ASSERT_FALSE(key.err);
  EXPECT_EQ(key.value.values().value.at("Publisher").text, "Vessa") << "the entry's other values stay";
}

TEST_F(UninstallEntryTest, NoEntryIsLeftAlone) {
  // A missing entry counts as success as well.
  EXPECT_FALSE(updateUninstallEntryVersion("/home/p/portable", "1.1.0"));
  EXPECT_EQ(displayVersion(), std::nullopt) << "no entry is made for a copy the setup program did not install";
}

}  // namespace
}  // namespace vessa
