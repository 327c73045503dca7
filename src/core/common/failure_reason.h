#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace vessa {

struct Status;

// A failure told in a player's words: what went wrong and the one thing that helps. The full error text is
// kept elsewhere (a status detail, a log record) for whoever needs it.
struct FailureReason {
  std::string Reason;    // "The disk is full"
  std::string NextStep;  // "Free 120 MB of disk space and retry"
};

// Explains `err`: the sentinels (base/errors.h, core/common/update_errors.h) by identity, anywhere in its cause
// chain, then by the kind it was made with (kindOf), and an error of neither by the words of its text
// (libzip's errors and libcurl's less clear ones reach us only as text).
FailureReason explainFailure(const Error& err);
// The same for an error known only by its text, such as the detail of a status record.
FailureReason explainFailureText(std::string_view text);

// Fills the record's reason and next step from `err` unless a writer has already set them.
void addFailureReason(Status& s, const Error& err);

// An "ERROR" record for `err`: `message`, the error's text as the detail, and the reason and next step the
// error gives (by identity and kind, which the text alone would lose).
Status errorStatus(std::string message, const Error& err);

}  // namespace vessa
