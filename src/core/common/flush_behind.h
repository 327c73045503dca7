#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace vessa {

// Flushes what a writer puts on the disk while it goes on writing: each time another `step` bytes were
// written, `flush` runs on a thread of this object's own, so that the disk works through the data while the
// writer is busy with the next, and a flush that comes afterwards finds little left to wait for. A slow disk
// then holds the writing back by at most one flush, never by all of the data at its end. At most one flush
// runs at a time; bytes written meanwhile are flushed by the next one. The flushes add durability early and
// take none away: whoever needs the data on the disk still flushes it at its end.
class FlushBehind {
 public:
  static constexpr std::int64_t kDefaultStep = 16LL * 1024 * 1024;

  explicit FlushBehind(std::function<void()> flush, std::int64_t step = kDefaultStep);
  ~FlushBehind();
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // `n` more bytes were written; any thread may say so.
  void wrote(std::int64_t n);
  // Waits for the flush under way, if any, and ends the thread: no flush runs after this returns.
  void finish();

 private:
  void loop();

  std::function<void()> flush_;
  std::int64_t step_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t unflushed_ = 0;  // written since the last flush was asked for
  bool wanted_ = false;         // a flush is asked for and has not begun
  bool quit_ = false;
  std::thread thread_;
};

// Flushes the files handed to it to the disk, one after another on a thread of its own, and closes them: a
// writer hands over each finished file and goes on with the next, and a flush that comes afterwards finds
// them on the disk already. As with FlushBehind, this adds durability early and takes none away.
class FilesFlushedBehind {
 public:
  FilesFlushedBehind() = default;
  ~FilesFlushedBehind();
  FilesFlushedBehind(const FilesFlushedBehind&) = delete;
  FilesFlushedBehind& operator=(const FilesFlushedBehind&) = delete;

  // `file`, written to its end, is flushed and closed behind; any thread may hand one over.
  void add(platform::File file);
  // Waits until every file handed over is flushed and closed, and ends the thread.
  void finish();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<platform::File> waiting_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace vessa
