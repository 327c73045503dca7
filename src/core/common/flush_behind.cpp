#include "core/common/flush_behind.h"

#include <utility>

namespace vessa {

FlushBehind::FlushBehind(std::function<void()> flush, std::int64_t step) : flush_(std::move(flush)), step_(step) {}

FlushBehind::~FlushBehind() { finish(); }

void FlushBehind::wrote(std::int64_t n) {
  std::lock_guard lock(mu_);
  if (quit_) return;
  unflushed_ += n;
  if (unflushed_ < step_) return;
  unflushed_ = 0;
  wanted_ = true;
  // The thread starts with the first flush: a writer of less than one step never makes one.
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  cv_.notify_all();
}

void FlushBehind::finish() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    wanted_ = false;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FlushBehind::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return wanted_ || quit_; });
    if (quit_) return;
    wanted_ = false;
    lock.unlock();
    flush_();
    lock.lock();
  }
}

FilesFlushedBehind::~FilesFlushedBehind() { finish(); }

void FilesFlushedBehind::add(platform::File file) {
  std::lock_guard lock(mu_);
  if (quit_) return;  // closed unflushed: the flush that comes afterwards still covers it
  waiting_.push_back(std::move(file));
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  cv_.notify_all();
}

void FilesFlushedBehind::finish() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FilesFlushedBehind::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !waiting_.empty() || quit_; });
    if (waiting_.empty()) return;  // quit, with everything flushed
    std::vector<platform::File> files = std::move(waiting_);
    waiting_.clear();
    lock.unlock();
    for (auto& f : files) {
      (void)f.sync();  // a failure is the later flush's to find
      (void)f.close();
    }
    lock.lock();
  }
}

}  // namespace vessa
