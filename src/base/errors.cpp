#include "base/errors.h"

namespace vessa {

Error Error::New(std::string text) { return Error(std::make_shared<const Node>(Node{std::move(text), nullptr})); }

Error Error::WithCause(std::string text, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(cause.node_)}));
}

const std::string& Error::text() const {
  static const std::string kEmpty;
  return node_ ? node_->text : kEmpty;
}

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

Error wrap(std::string_view context, const Error& cause) {
  if (!cause) return {};
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error::WithCause(std::move(text), cause);
}

bool is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target)) return true;
  }
  return false;
}

const Error& errUpdateBlocked() {
  static const Error e = Error::New("update blocked: game running");
  return e;
}
const Error& errUpdateInProgress() {
  static const Error e = Error::New("update already running");
  return e;
}
const Error& errUpdateRequired() {
  static const Error e = Error::New("update required");
  return e;
}
const Error& errContextCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}
const Error& errDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

}  // namespace vessa
