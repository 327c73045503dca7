#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/errors.h"

namespace vessa {

class Context;
using ContextPtr = std::shared_ptr<Context>;

// Cancellation with an optional deadline, derived from a parent. Ending a parent ends every child.
// All members are safe to call from any thread.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends by itself.
  static ContextPtr background();
  // A child that ends when cancel() is called or the parent ends.
  static ContextPtr withCancel(const ContextPtr& parent);
  // A child that also ends at now + timeout ("context deadline exceeded").
  static ContextPtr withTimeout(const ContextPtr& parent, Clock::duration timeout);

  // Ends this context and its children with "context canceled"; later calls change nothing.
  void cancel();

  // Empty while the context runs; "context canceled" or "context deadline exceeded" once it ended.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }

  // The earliest deadline of this context and its parents, if any.
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Sleeps up to `d`; returns early with the context's error when it ends meanwhile.
  Error sleepFor(Clock::duration d) const;

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context() = default;

 private:
  void end(const Error& why);
  static ContextPtr derive(const ContextPtr& parent, std::optional<Clock::time_point> deadline);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Error err_;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace vessa
