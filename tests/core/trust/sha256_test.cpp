#include "core/trust/sha256.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

TEST(Sha256, HashesFilesAndNormalisesHexText) {
  test::TempDir tmp;
  test::writeFile(tmp / "abc", "abc");
  EXPECT_EQ(fileSHA256Hex(tmp / "abc").value, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The system's own text for a missing file ("no such file or directory", on Windows "file not found").
  EXPECT_EQ(fileSHA256Hex(tmp / "missing").err.text(), platform::statPath(tmp / "missing").err.text());

  const std::string digest = "BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3 96177A9C B410FF61 F20015AD";
  EXPECT_EQ(normalizeSHA256Hex("  " + digest + "\n").value,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct Case {
    std::string in;
    std::string err;
  };
  const std::string d63(63, 'a');
  const Case bad[] = {
      {d63, "invalid sha256 length: 63"},
      {"", "invalid sha256 length: 0"},
      {d63 + "g", "invalid sha256 hex char: 'g'"},
      {"g" + d63, "invalid sha256 hex char: 'g'"},
      {d63.substr(0, 31) + '\t' + d63.substr(0, 32), "invalid sha256 hex char: '\\t'"},
      {d63.substr(0, 31) + '\x01' + d63.substr(0, 32), "invalid sha256 hex char: '\\x01'"},
      {d63.substr(0, 30) + "\xc3\xa9" + d63.substr(0, 32), "invalid sha256 hex char: '\xc3\xa9'"},
      {d63.substr(0, 29) + "\xe2\x80\xa8" + d63.substr(0, 32), "invalid sha256 hex char: '\\u2028'"},
      {d63.substr(0, 31) + "\xff" + d63.substr(0, 32), "invalid sha256 hex char: '\xef\xbf\xbd'"},
  };
  for (const auto& c : bad) EXPECT_EQ(normalizeSHA256Hex(c.in).err.text(), c.err);
}

}  // namespace
}  // namespace vessa
