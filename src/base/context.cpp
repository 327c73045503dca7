/*
 * Contexts form a tree in which cancellation is pushed down and deadlines are inherited. A parent
 * holds weak references, so it does not keep children alive. Cancelling stores an error and wakes
 * sleepers, while a passed deadline is noticed by comparing the clock in err() and sleepFor().
 */
#include "base/context.h"

namespace vessa {

ContextPtr Context::background() { return std::make_shared<Context>(); }

ContextPtr Context::derive(const ContextPtr& parent, std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<Context>();
  if (parent) {
    // The earlier deadline wins: a 5 s timeout under a parent with 2 s left ends after 2 s.
    if (parent->deadline_ && (!deadline || *parent->deadline_ < *deadline)) deadline = parent->deadline_;
    std::lock_guard lock(parent->mu_);
    if (parent->err_) {
      child->err_ = parent->err_;
    } else {
      // Drop children that are gone, so a long-lived parent does not grow without bound.
      std::erase_if(parent->children_, [](const std::weak_ptr<Context>& w) { return w.expired(); });
      parent->children_.push_back(child);
    }
  }
  child->deadline_ = deadline;
  return child;
}

ContextPtr Context::withCancel(const ContextPtr& parent) { return derive(parent, std::nullopt); }

ContextPtr Context::withTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return derive(parent, Clock::now() + timeout);
}

void Context::cancel() { end(errContextCanceled()); }

void Context::end(const Error& why) {
  std::vector<std::weak_ptr<Context>> children;
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = why;
    // The list is taken out under the lock and walked after its release, so no two context locks
    // are held together.
    children.swap(children_);
  }
  cv_.notify_all();
  for (auto& w : children) {
    if (auto c = w.lock()) c->end(why);
  }
}

Error Context::err() const {
  {
    std::lock_guard lock(mu_);
    if (err_) return err_;
  }
  if (deadline_ && Clock::now() >= *deadline_) return errDeadlineExceeded();
  return {};
}

Error Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  bool byDeadline = deadline_ && *deadline_ <= until;
  if (byDeadline) until = *deadline_;
  std::unique_lock lock(mu_);
  // The predicate absorbs spurious wakeups and is tested again at the timeout, so a stored error
  // takes precedence over the deadline.
  if (cv_.wait_until(lock, until, [&] { return static_cast<bool>(err_); })) return err_;
  lock.unlock();
  return byDeadline ? errDeadlineExceeded() : Error();
}

}  // namespace vessa
