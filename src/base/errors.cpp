/*
 * Errors are shared pointers to immutable nodes, linked from wrapper to cause. Copying shares the
 * node, and comparing node pointers gives identity, which lets is() find a sentinel below several
 * wraps. Text is flattened when wrapping, while kinds are looked up by walking the chain.
 */
#include "base/errors.h"

#include <cstdio>
#include <cstdlib>

namespace vessa {

Error Error::New(std::string text) { return New(ErrorKind::Unclassified, std::move(text)); }

Error Error::New(ErrorKind kind, std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, kind}));
}

Error Error::WithCause(std::string text, Error cause) {
  return WithCause(ErrorKind::Unclassified, std::move(text), std::move(cause));
}

Error Error::WithCause(ErrorKind kind, std::string text, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(cause.node_), kind}));
}

const std::string& Error::text() const {
  // Static, so the returned reference stays valid for an empty error.
  static const std::string kEmpty;
  return node_ ? node_->text : kEmpty;
}

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

Error wrap(std::string_view context, const Error& cause) { return wrap(ErrorKind::Unclassified, context, cause); }

Error wrap(ErrorKind kind, std::string_view context, const Error& cause) {
  if (!cause) return {};
  std::string text(context);
  text += ": ";
  // The cause's text already includes its own causes: wrapping "open: denied" with "install" gives
  // "install: open: denied".
  text += cause.text();
  return Error::WithCause(kind, std::move(text), cause);
}

ErrorKind kindOf(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    // The outermost kind wins, so a Permission wrap around a Network cause reports Permission; an
    // Unclassified wrap lets the cause's kind through.
    if (e.ownKind() != ErrorKind::Unclassified) return e.ownKind();
  }
  return ErrorKind::Unclassified;
}

void failedResultAccess(const Error& err) {
  std::fprintf(stderr, "value of a failed result taken: %s\n", err.text().c_str());
  std::abort();
}

bool is(const Error& err, const Error& target) {
  // An empty target matches just an empty err; the loop below never visits an empty error.
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target)) return true;
  }
  return false;
}

const Error& errUpdateBlocked() {
  // The local static keeps one node for the whole process, so separate calls compare equal. A new
  // error with the same text would not match.
  static const Error e = Error::New(ErrorKind::Busy, "update blocked: game running");
  return e;
}
const Error& errUpdateInProgress() {
  static const Error e = Error::New(ErrorKind::Busy, "update already running");
  return e;
}
const Error& errUpdateRequired() {
  static const Error e = Error::New("update required");
  return e;
}
const Error& errContextCanceled() {
  static const Error e = Error::New(ErrorKind::Cancelled, "context canceled");
  return e;
}
const Error& errDeadlineExceeded() {
  static const Error e = Error::New(ErrorKind::TimedOut, "context deadline exceeded");
  return e;
}

}  // namespace vessa
