#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vessa {

// An error value: a text, an optional cause and an identity. An empty Error means "no error".
// Copies share identity, so a sentinel made once can be recognised anywhere, also when wrapped.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string text);
  // An error whose text is `text` and whose cause stays reachable through is().
  static Error WithCause(std::string text, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for no error.
  const std::string& text() const;
  // The wrapped cause, or an empty Error.
  Error cause() const;

  // True when both name the very same error value (identity, not text).
  bool sameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause", keeping the cause recognisable. Wrapping no error gives no error.
Error wrap(std::string_view context, const Error& cause);

// True when `err` or any error in its cause chain is `target`.
bool is(const Error& err, const Error& target);

// A value together with an error; `value` is meaningful only when `err` is empty.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

// The shared sentinels, each made once.
const Error& errUpdateBlocked();     // "update blocked: game running"
const Error& errUpdateInProgress();  // "update already running"
const Error& errUpdateRequired();    // "update required"
const Error& errContextCanceled();   // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"

}  // namespace vessa
