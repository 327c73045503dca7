#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace vessa {

// A release's notes ("What's new"), published beside the game manifest and signed with the game key, so the
// manifest's bytes stay exactly as launchers already read them. The signed bytes begin with a kind of their
// own: a signature over notes can never pass for one over a manifest, nor the other way round.
struct ReleaseNotesPayload {
  std::string Version;  // the game version the notes describe
  std::string Notes;    // plain text or simple Markdown, UTF-8
};

struct ReleaseNotes {
  ReleaseNotesPayload Payload;
  std::string Signature;

  // Checks the signature over the canonical payload with a 32-byte public key: "invalid public key size",
  // "missing signature", "signature not base64: %w", "invalid release notes signature".
  [[nodiscard]] Error Verify(std::string_view publicKey) const;
};

// The file's name beside the game manifest.
inline constexpr char kReleaseNotesFile[] = "release_notes.json";
// The notes text a publisher may give: a page of text, far below what would strain the page or the launcher.
inline constexpr std::size_t kReleaseNotesMaxTextBytes = 32 * 1024;
// The whole document as read before its signature is checked (the text, escaped, and the envelope).
inline constexpr std::int64_t kReleaseNotesMaxBytes = 256 * 1024;

// Checks a notes text as the publisher gives it: not empty, valid UTF-8, no control characters other than
// line breaks and tabs, at most kReleaseNotesMaxTextBytes.
[[nodiscard]] Error checkReleaseNotesText(std::string_view text);

// The exact bytes signed: {"kind":"release-notes","version":...,"notes":...}, compact, in that order.
std::string canonicalPayload(const ReleaseNotesPayload& p);

void writeJson(JsonWriter& w, const ReleaseNotes& n);

// Parses a notes document (members it does not know are skipped unbuilt) and checks its text as above.
[[nodiscard]] Error parseReleaseNotes(std::string_view text, ReleaseNotes& out);

}  // namespace vessa
