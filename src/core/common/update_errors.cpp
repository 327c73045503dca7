/*
 * Holds one shared error object per known update failure and sorts failing HTTP statuses into
 * three of them. Each accessor returns a reference to the static inside its own instantiation of
 * sentinel, so repeated calls yield the same object. serverStatusError attaches one of these as
 * the cause of an error that keeps the caller's text.
 */
#include "core/common/update_errors.h"

namespace vessa {

namespace {

// The sentinel of one text: made once, on first use (one static per instantiation).
template <const char* Text, ErrorKind Kind = ErrorKind::Unclassified>
const Error& sentinel() {
  // Initialisation of a local static is thread-safe, so first calls from several threads still
  // make a single object.
  static const Error e = Error::New(Kind, Text);
  return e;
}

// The texts are named arrays because a string literal cannot be a template argument. The array's
// address selects the instantiation, so every failure needs an array of its own; sharing one with
// the same kind would merge two failures into one object.
constexpr char kNotEnoughDiskSpace[] = "not enough disk space";
constexpr char kDownloadDamaged[] = "sha256 mismatch";
constexpr char kDownloadCutOff[] = "incomplete download";
constexpr char kDownloadTooLarge[] = "download too large";
constexpr char kHostNotAllowed[] = "host not allowed";
constexpr char kManifestUnusable[] = "manifest unusable";
constexpr char kPackUnusable[] = "pack unusable";
constexpr char kGameIncomplete[] = "game health check failed";
constexpr char kGameRollback[] = "game manifest older than the installed game";
constexpr char kGameStillRunning[] = "game still running";
constexpr char kLauncherUpdateHeld[] = "launcher update held back";
constexpr char kServerMissingFile[] = "http status: not found";
constexpr char kServerFailing[] = "http status: server error";
constexpr char kServerRefused[] = "http status: refused";

}  // namespace

const Error& errNotEnoughDiskSpace() { return sentinel<kNotEnoughDiskSpace>(); }
const Error& errDownloadDamaged() { return sentinel<kDownloadDamaged>(); }
const Error& errDownloadCutOff() { return sentinel<kDownloadCutOff>(); }
const Error& errDownloadTooLarge() { return sentinel<kDownloadTooLarge>(); }
const Error& errHostNotAllowed() { return sentinel<kHostNotAllowed>(); }
const Error& errManifestUnusable() { return sentinel<kManifestUnusable>(); }
const Error& errPackUnusable() { return sentinel<kPackUnusable>(); }
const Error& errGameIncomplete() { return sentinel<kGameIncomplete>(); }
const Error& errGameRollback() { return sentinel<kGameRollback>(); }
const Error& errGameStillRunning() { return sentinel<kGameStillRunning>(); }
const Error& errLauncherUpdateHeld() { return sentinel<kLauncherUpdateHeld>(); }
// The kind is part of the instantiation too; these three pass Server, the ones above keep the
// default Unclassified.
const Error& errServerMissingFile() { return sentinel<kServerMissingFile, ErrorKind::Server>(); }
const Error& errServerFailing() { return sentinel<kServerFailing, ErrorKind::Server>(); }
const Error& errServerRefused() { return sentinel<kServerRefused, ErrorKind::Server>(); }

Error serverStatusError(long status, std::string text) {
  // Must come before the 4xx range below, which also contains 404 and 410 and would turn a missing
  // file into a refusal.
  if (status == 404 || status == 410) return Error::WithCause(std::move(text), errServerMissingFile());
  if (status >= 500 && status <= 599) return Error::WithCause(std::move(text), errServerFailing());
  if (status >= 400 && status <= 499) return Error::WithCause(std::move(text), errServerRefused());
  // Any status outside 400 to 599, such as 302, gets the kind Server but no cause.
  return Error::New(ErrorKind::Server, std::move(text));
}

}  // namespace vessa
