#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "core/trust/sha256.h"

namespace vessa {

// SHA-256 of data that a writer produces, taken on a thread of its own while the writer goes on: the
// writer fills a buffer, hands it over with hash(), and fills the next one; the hash of a large file then
// costs the writer next to nothing. The data is hashed in the order it was handed over. A writer that runs
// ahead by all the buffers waits in buffer() for the oldest one to be hashed.
class HashBehind {
 public:
  explicit HashBehind(std::size_t bufferSize, std::size_t buffers = 3);
  ~HashBehind();
  HashBehind(const HashBehind&) = delete;
  HashBehind& operator=(const HashBehind&) = delete;

  // A buffer of bufferSize bytes to fill, waiting for one to be free.
  char* buffer();
  // The first `n` bytes of the buffer buffer() gave last are hashed behind; the buffer is not to be
  // touched again.
  void hash(std::size_t n);
  // Hashes `n` bytes from elsewhere, copied into buffers of this hasher's own.
  void hashCopy(const char* data, std::size_t n);
  // Waits for everything handed over and gives the digest; the hasher is spent afterwards.
  Result<std::string> finishHex();

 private:
  void loop();

  const std::size_t size_;
  std::vector<std::vector<char>> store_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char*> free_;
  std::deque<std::pair<char*, std::size_t>> full_;
  char* filling_ = nullptr;
  bool quit_ = false;
  Sha256 sha_;
  std::thread thread_;
};

}  // namespace vessa
