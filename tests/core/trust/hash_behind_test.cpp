#include "core/trust/hash_behind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/trust/sha256.h"

namespace vessa {
namespace {

std::string bytes(std::size_t n) {
  std::mt19937 gen(3);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// The digest is the one of the bytes in the order they were handed over, whatever the pieces' sizes and
// however far the writer runs ahead of the hashing thread.
TEST(HashBehind, HashesWhatIsHandedOverInOrder) {
  const std::string data = bytes(5 * 1024 * 1024 + 17);
  struct Case {
    std::size_t buffer;
    std::size_t buffers;
    std::size_t piece;  // bytes put in each buffer
  };
  for (const Case& c : {Case{1 << 20, 3, 1 << 20}, Case{1 << 20, 2, 1000}, Case{4096, 2, 4096}, Case{64, 8, 1}}) {
    HashBehind h(c.buffer, c.buffers);
    const std::size_t total = c.piece == 1 ? 100'000 : data.size();
    for (std::size_t at = 0; at < total; at += c.piece) {
      const std::size_t n = std::min(c.piece, total - at);
      std::memcpy(h.buffer(), data.data() + at, n);
      h.hash(n);
    }
    auto got = h.finishHex();
    ASSERT_FALSE(got.err);
    EXPECT_EQ(got.value, sha256Hex(std::string_view(data).substr(0, total))) << c.buffer << " " << c.piece;
  }
  HashBehind copied(1000);
  copied.hashCopy(data.data(), data.size());
  EXPECT_EQ(copied.finishHex().value, sha256Hex(data));
  // Nothing handed over is the hash of nothing; a hasher dropped half-way ends its thread.
  EXPECT_EQ(HashBehind(16).finishHex().value, sha256Hex(""));
  {
    HashBehind dropped(16, 2);
    std::memcpy(dropped.buffer(), "abc", 3);
    dropped.hash(3);
    (void)dropped.buffer();
  }
}

}  // namespace
}  // namespace vessa
