#include "platform/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vessa::platform {
namespace {

// Sets (or with nullopt unsets) an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDirs, XdgFoldersWithTheHomeFolderBehindThem) {
  using V = std::optional<std::string>;
  struct Case {
    const char* name;
    V home, data, cache;
    std::string wantData, wantCache;  // empty: an error
  };
  const Case cases[] = {
      {"defaults below HOME", "/home/p", std::nullopt, std::nullopt, "/home/p/.local/share", "/home/p/.cache"},
      {"the XDG variables win", "/home/p", "/x/data", "/x/cache", "/x/data", "/x/cache"},
      {"relative or empty XDG values are ignored", "/home/p", "rel/data", "", "/home/p/.local/share", "/home/p/.cache"},
      {"no HOME but both XDG folders", std::nullopt, "/x/data", "/x/cache", "/x/data", "/x/cache"},
      {"no HOME and one XDG folder missing", std::nullopt, "/x/data", std::nullopt, "", ""},
      {"a relative HOME is no home", "home/p", std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    EnvVar home("HOME", c.home), data("XDG_DATA_HOME", c.data), cache("XDG_CACHE_HOME", c.cache);
    auto d = userDirs();
    if (c.wantData.empty()) {
      EXPECT_TRUE(d.err) << c.name;
      continue;
    }
    ASSERT_FALSE(d.err) << c.name << ": " << d.err.text();
    EXPECT_EQ(d.value.dataHome, c.wantData) << c.name;
    EXPECT_EQ(d.value.cacheHome, c.wantCache) << c.name;
  }
}

TEST(UserDirs, CanWriteInDir) {
  test::TempDir t;
  EXPECT_TRUE(canWriteInDir(t.path()));
  EXPECT_FALSE(canWriteInDir(t / "missing"));
  if (::geteuid() == 0) GTEST_SKIP() << "root writes in any folder: the read-only case is run by the package test";
  ::mkdir((t / "ro").c_str(), 0555);
  EXPECT_FALSE(canWriteInDir(t / "ro"));
}

}  // namespace
}  // namespace vessa::platform
