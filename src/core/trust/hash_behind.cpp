/*
 * Computes a SHA-256 on a worker thread while one writer goes on producing data. Buffers circulate
 * from free_ to the writer, through full_ to the worker and back, under one mutex and one
 * condition variable. The writer alternates buffer() and hash(), since filling_ remembers a single
 * buffer, and calls finishHex() last.
 */
#include "core/trust/hash_behind.h"

#include <algorithm>
#include <cstring>

namespace vessa {

HashBehind::HashBehind(std::size_t bufferSize, std::size_t buffers)
    : size_(std::max<std::size_t>(bufferSize, 1)), store_(std::max<std::size_t>(buffers, 2)) {
  for (auto& b : store_) {
    b.resize(size_);
    free_.push_back(b.data());
  }
  thread_ = std::thread([this] { loop(); });
}

HashBehind::~HashBehind() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

char* HashBehind::buffer() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !free_.empty(); });
  filling_ = free_.back();
  free_.pop_back();
  return filling_;
}

void HashBehind::hash(std::size_t n) {
  {
    std::lock_guard lock(mu_);
    full_.emplace_back(filling_, std::min(n, size_));
    filling_ = nullptr;
  }
  cv_.notify_all();
}

void HashBehind::hashCopy(const char* data, std::size_t n) {
  while (n > 0) {
    const std::size_t take = std::min(n, size_);
    std::memcpy(buffer(), data, take);
    hash(take);
    data += take;
    n -= take;
  }
}

void HashBehind::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || !full_.empty(); });
    if (full_.empty()) return;  // quit_, with nothing left to hash
    // The entry stays in full_ while it is hashed unlocked, so an empty full_ means everything
    // queued has been hashed, not merely picked up.
    auto [data, n] = full_.front();
    lock.unlock();
    sha_.update(data, n);
    lock.lock();
    full_.pop_front();
    free_.push_back(data);
    cv_.notify_all();
  }
}

Result<std::string> HashBehind::finishHex() {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return full_.empty(); });
    quit_ = true;
  }
  cv_.notify_all();
  // Once the worker is joined, nothing else touches sha_, so it is read without the lock.
  if (thread_.joinable()) thread_.join();
  return sha_.finishHex();
}

}  // namespace vessa
