#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vessa {

// What kind of failure an error is, set where the error is made, so that whoever explains or handles it
// need not read its text. The text stays the full story for the log.
enum class ErrorKind : std::uint8_t {
  Unclassified,  // no kind given: only the text tells
  Cancelled,     // stopped on purpose (the player paused, the launcher quits)
  TimedOut,      // a deadline or a phase's time limit passed
  Network,       // the server could not be reached or the connection broke
  Tls,           // the server's identity could not be verified
  Server,        // the server answered with an error status
  Signature,     // a signature did not verify
  DiskFull,      // the disk or the user's quota is full
  Permission,    // the system refused access to a file or folder
  Busy,          // something else holds what the operation needs: the game runs, another update works
};

// An error value: a text, an optional cause, an optional kind and an identity. An empty Error means "no error".
// Copies share identity, so a sentinel made once can be recognised anywhere, also when wrapped.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string text);
  static Error New(ErrorKind kind, std::string text);
  // An error whose text is `text` and whose cause stays reachable through is().
  static Error WithCause(std::string text, Error cause);
  // The same with a kind of its own.
  static Error WithCause(ErrorKind kind, std::string text, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for no error.
  const std::string& text() const;
  // The wrapped cause, or an empty Error.
  Error cause() const;
  // The kind given where this error was made; a wrapping error has none of its own (see kindOf).
  ErrorKind ownKind() const { return node_ ? node_->kind : ErrorKind::Unclassified; }

  // True when both name the very same error value (identity, not text).
  bool sameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    ErrorKind kind = ErrorKind::Unclassified;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause", keeping the cause recognisable. Wrapping no error gives no error.
Error wrap(std::string_view context, const Error& cause);
// The same, giving the wrapping error a kind of its own: where the cause's kind (if any) is not what the
// failure means here.
Error wrap(ErrorKind kind, std::string_view context, const Error& cause);

// True when `err` or any error in its cause chain is `target`.
bool is(const Error& err, const Error& target);

// The kind of the outermost error in `err`'s cause chain that has one; Unclassified when none has.
ErrorKind kindOf(const Error& err);

// Ends the program: a Result's value was taken although it failed, which is a fault of the caller.
[[noreturn]] void failedResultAccess(const Error& err);

// A value together with an error; `value` is meaningful only when `err` is empty. get() is the checked way
// to it: taking the value of a failed result ends the program with the error's text instead of going on with
// a default value.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  bool ok() const { return !err; }
  T& get() & {
    if (err) failedResultAccess(err);
    return value;
  }
  const T& get() const& {
    if (err) failedResultAccess(err);
    return value;
  }
  T&& get() && {
    if (err) failedResultAccess(err);
    return std::move(value);
  }
};

// The shared sentinels, each made once.
const Error& errUpdateBlocked();     // "update blocked: game running"
const Error& errUpdateInProgress();  // "update already running"
const Error& errUpdateRequired();    // "update required"
const Error& errContextCanceled();   // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"

}  // namespace vessa
