#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"

namespace vessa::gtk {

// The launcher's folder for per-user run-time files (the instance lock, its socket, the tray icon):
// $XDG_RUNTIME_DIR when it is a folder of ours, else /tmp/vessa-launcher-UID created with mode 0700.
// A folder that another user owns or others may enter is refused.
Result<std::string> runtimeDir();

// One launcher per user and key, without a session bus: the first start holds an exclusive lock on
// "KEY.lock" and listens on the Unix-domain socket "KEY.sock" beside it; a later start finds the lock
// taken, sends its arguments and working folder over the socket, waits for the answer and ends.
// The kernel drops the lock when a process dies, so a socket left by a crashed instance is replaced.
class SingleInstance {
 public:
  // Called on the listener's own thread for each later start, with its arguments and working folder.
  using LaunchHandler = std::function<void(std::vector<std::string> args, std::string workDir)>;

  // Becomes the one instance (returns the claim) or hands `args` and `workDir` over to the running one
  // (returns null). Fails when the lock is held but the holder does not answer within `timeout`.
  static Result<std::unique_ptr<SingleInstance>> claimOrHandOver(const std::string& dir, const std::string& key,
                                                                 const std::vector<std::string>& args,
                                                                 const std::string& workDir,
                                                                 std::chrono::milliseconds timeout);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts answering later starts on a thread of its own; call once.
  void serve(LaunchHandler onLaunch);
  // Stops answering, removes the socket and releases the lock; the destructor does the same.
  void close();

  const std::string& socketPath() const { return socketPath_; }

 private:
  SingleInstance(int lockFd, int listenFd, std::string socketPath);
  void serveLoop(LaunchHandler onLaunch);
  void answer(int fd, const LaunchHandler& onLaunch);

  int lockFd_ = -1;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string socketPath_;
  std::thread server_;
};

}  // namespace vessa::gtk
