#include "core/common/failure_reason.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/text_util.h"
#include "core/common/status.h"
#include "core/common/update_errors.h"

namespace vessa {

namespace {

constexpr char kRetry[] = "Retry";
constexpr char kRetryLater[] = "Retry later";
constexpr char kCheckConnection[] = "Check your internet connection and retry";
constexpr char kFreeSpace[] = "Free some disk space and retry";

// One row of the table: an error recognised by its identity, by the kind it was made with or by words of its
// text, and what the player is told about it. Words are only for texts that reach us without an identity or
// a kind: libcurl's and libzip's messages, and (until it gives them an identity) the game installer's
// refusals of a manifest. Known only by text, a sentinel is recognised by the words of its own text.
struct Rule {
  const Error& (*sentinel)();           // recognised by identity; null when not
  ErrorKind kind;                       // recognised by kind; Unclassified when not
  std::vector<std::string_view> words;  // any of them, lower case, anywhere in the text
  const char* reason;
  const char* nextStep;
  std::string (*nextStepFor)(std::string_view text);  // a next step that depends on the text; may be null
};

std::optional<double> parseSize(std::string_view s) {
  std::string number;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) number += s[i++];
  if (number.empty()) return std::nullopt;
  while (i < s.size() && s[i] == ' ') ++i;
  std::string unit;
  while (i < s.size() && s[i] != ' ' && s[i] != ',') unit += s[i++];
  double value = std::strtod(number.c_str(), nullptr);
  struct Scale {
    const char* unit;
    double factor;
  };
  // Sizes shown to players count in powers of 1024, as the file managers beside them do.
  static const Scale scales[] = {
      {"b", 1},         {"bytes", 1},    {"kb", 1024.0},   {"kib", 1024.0},         {"mb", 1 << 20},
      {"mib", 1 << 20}, {"gb", 1 << 30}, {"gib", 1 << 30}, {"tb", 1099511627776.0}, {"tib", 1099511627776.0}};
  for (const auto& sc : scales) {
    if (unit == sc.unit) return value * sc.factor;
  }
  return std::nullopt;
}

// "Free 120 MB of disk space and retry" from "not enough disk space: needs 412.3 mb, 292.1 mb free".
std::string freeSpaceStep(std::string_view text) {
  std::size_t needsAt = text.find("needs ");
  std::size_t freeAt = text.find(" free", needsAt == std::string_view::npos ? 0 : needsAt);
  if (needsAt == std::string_view::npos || freeAt == std::string_view::npos) return kFreeSpace;
  std::string_view between = text.substr(needsAt + 6, freeAt - needsAt - 6);
  std::size_t comma = between.find(',');
  if (comma == std::string_view::npos) return kFreeSpace;
  auto needs = parseSize(between.substr(0, comma));
  auto have = parseSize(between.substr(comma + 1));
  if (!needs || !have || *needs <= *have) return kFreeSpace;
  const double shortBy = *needs - *have;
  constexpr double kMiB = 1 << 20, kGiB = 1 << 30;
  // The sizes arrive rounded to one decimal: a difference of exactly 2.3 must not come out as 2.4.
  constexpr double kSlack = 1e-6;
  std::string amount;
  if (shortBy < kGiB) {
    // Rounded up: freeing the amount shown must be enough.
    amount = std::to_string(static_cast<std::int64_t>(std::ceil(shortBy / kMiB - kSlack))) + " MB";
  } else {
    auto tenths = static_cast<std::int64_t>(std::ceil(shortBy / kGiB * 10 - kSlack));
    amount = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
  }
  return "Free " + amount + " of disk space and retry";
}

// First match wins, so the rows run from the most telling to the most general: a full disk found while
// downloading is a full disk, not a network failure.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {errUpdateBlocked, ErrorKind::Unclassified, {}, "The game is running", "Close the game and retry", nullptr},
      {errUpdateInProgress,
       ErrorKind::Unclassified,
       {},
       "Another update is already running",
       "Wait for it to finish, then retry",
       nullptr},
      {errNotEnoughDiskSpace,
       ErrorKind::Unclassified,
       {},
       "There is not enough free disk space",
       kFreeSpace,
       freeSpaceStep},
      {nullptr, ErrorKind::DiskFull, {}, "The disk is full", kFreeSpace, nullptr},
      {nullptr,
       ErrorKind::Permission,
       {},
       "The launcher may not write to its folders",
       "Check that the launcher's folder is writable and retry",
       nullptr},
      // libcurl's time-outs of its own ("Operation timed out after ...", "Timeout was reached").
      {errDeadlineExceeded,
       ErrorKind::TimedOut,
       {"timed out", "timeout"},
       "The update server did not answer in time",
       kCheckConnection,
       nullptr},
      {errContextCanceled, ErrorKind::Cancelled, {}, "The update was stopped", kRetry, nullptr},
      // libcurl's failures to reach the server, with the system's words it quotes.
      {nullptr,
       ErrorKind::Network,
       {"could not resolve", "couldn't resolve", "failed to connect", "couldn't connect", "could not connect",
        "connection refused", "network is unreachable", "no route to host", "connection reset", "connection was reset",
        "empty reply", "no response", "recv failure", "send failure", "proxy", "host is down"},
       "Could not reach the update server",
       kCheckConnection,
       nullptr},
      // libcurl's TLS failures, whichever TLS library it was built with.
      {nullptr,
       ErrorKind::Tls,
       {"certificate", "ssl ", "ssl_", "schannel"},
       "The update server's identity could not be verified",
       "Check that the computer's date and time are right, then retry",
       nullptr},
      {nullptr, ErrorKind::Signature, {}, "The download did not match its signature", kRetryLater, nullptr},
      {errDownloadDamaged, ErrorKind::Unclassified, {}, "The download was damaged on the way", kRetry, nullptr},
      {errDownloadCutOff, ErrorKind::Unclassified, {}, "The download was cut off", kRetry, nullptr},
      {errDownloadTooLarge,
       ErrorKind::Unclassified,
       {},
       "The update server sent more than the update announced",
       kRetryLater,
       nullptr},
      {errServerMissingFile,
       ErrorKind::Unclassified,
       {},
       "The update server does not have the file",
       kRetryLater,
       nullptr},
      {errServerFailing,
       ErrorKind::Unclassified,
       {},
       "The update server has a problem right now",
       kRetryLater,
       nullptr},
      {errServerRefused, ErrorKind::Unclassified, {}, "The update server refused the download", kRetryLater, nullptr},
      {errHostNotAllowed,
       ErrorKind::Unclassified,
       {},
       "The update address is not one this launcher trusts",
       "Reinstall the launcher",
       nullptr},
      {errGameRollback,
       ErrorKind::Unclassified,
       {},
       "The update server offered an older game version",
       kRetryLater,
       nullptr},
      {errManifestUnusable,
       ErrorKind::Unclassified,
       {},
       "The update server sent an update this launcher cannot use",
       kRetryLater,
       nullptr},
      // libzip's words for an archive it cannot read.
      {errPackUnusable,
       ErrorKind::Unclassified,
       {"zip", "crc error", "premature end of file", "compression method"},
       "A game pack could not be unpacked",
       kRetryLater,
       nullptr},
      {errGameIncomplete, ErrorKind::Unclassified, {}, "Game files are missing", "Repair the game", nullptr},
      {errGameStillRunning,
       ErrorKind::Unclassified,
       {},
       "The game could not be closed",
       "Close the game and retry",
       nullptr},
      {errLauncherUpdateHeld,
       ErrorKind::Unclassified,
       {},
       "This launcher update cannot be installed on this computer",
       kRetryLater,
       nullptr},
  };
  return table;
}

const FailureReason kUnknown{"Something went wrong", kRetry};

FailureReason reasonOf(const Rule& r, std::string_view text) {
  return {r.reason, r.nextStepFor ? r.nextStepFor(text) : std::string(r.nextStep)};
}

// The text in lower case with addresses and file paths left out: a folder or host name may hold any
// word, and only the error's own words say what happened.
std::string wordsOf(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of(" \t\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(i, end - i);
    bool drive = token.size() >= 3 && token[1] == ':' && (token[2] == '\\' || token[2] == '/');
    bool path = !token.empty() && (token[0] == '/' || token[0] == '\\');
    if (!token.empty() && token.find("://") == std::string_view::npos && !drive && !path) {
      if (!out.empty()) out += ' ';
      out += toLowerAscii(token);
    }
    i = end + 1;
  }
  return out;
}

bool matchesWords(const Rule& r, const std::string& words) {
  for (std::string_view w : r.words) {
    if (words.find(w) != std::string::npos) return true;
  }
  // Known only by text, a sentinel is recognised by its own words.
  return r.sentinel && words.find(toLowerAscii(r.sentinel().text())) != std::string::npos;
}

}  // namespace

FailureReason explainFailure(const Error& err) {
  if (!err) return {};
  const std::string words = wordsOf(err.text());
  for (const Rule& r : rules()) {
    if (r.sentinel && is(err, r.sentinel())) return reasonOf(r, words);
  }
  // The kind the error was made with says more than any word of a text that wrapping made longer.
  if (ErrorKind kind = kindOf(err); kind != ErrorKind::Unclassified) {
    for (const Rule& r : rules()) {
      if (r.kind == kind) return reasonOf(r, words);
    }
  }
  return explainFailureText(err.text());
}

FailureReason explainFailureText(std::string_view text) {
  if (trimSpace(text).empty()) return {};
  const std::string words = wordsOf(text);
  for (const Rule& r : rules()) {
    if (matchesWords(r, words)) return reasonOf(r, words);
  }
  return kUnknown;
}

Status errorStatus(std::string message, const Error& err) {
  Status s = statusOf(state::kError, std::move(message), err.text());
  addFailureReason(s, err);
  return s;
}

void addFailureReason(Status& s, const Error& err) {
  if (!s.Reason.empty()) return;
  FailureReason r = err ? explainFailure(err) : explainFailureText(s.Detail);
  s.Reason = std::move(r.Reason);
  if (s.NextStep.empty()) s.NextStep = std::move(r.NextStep);
}

}  // namespace vessa
