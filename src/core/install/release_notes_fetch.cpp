// The release notes an update offers: fetched beside the game manifest, shown only when the game key signed
// them for the very version on offer.
#include "base/text_util.h"
#include "core/common/paths.h"
#include "core/install/game_installer.h"
#include "core/net/downloader.h"
#include "core/net/range_fetch.h"
#include "core/trust/release_notes.h"
#include "core/trust/trust_anchors.h"

namespace vessa {

std::string GameInstaller::fetchReleaseNotes(const std::string& manifestUrl, const std::string& version) {
  const std::string url = siblingPath(trimSpace(manifestUrl), kReleaseNotesFile);
  if (url.empty() || trust_.publicKey.empty()) return "";
  if (!trust_.hosts.empty() && !isAllowedHost(url, trust_.hosts)) return "";
  auto ctx = Context::withTimeout(root_, timeouts_.GameManifestFetch);
  // Asked once, into memory: most channels publish no notes, and their 404 is the usual answer, not worth a
  // warning or another attempt.
  auto text = fetchSmallFile(dl_->client(), ctx, url, kReleaseNotesMaxBytes);
  if (text.err) return "";
  ReleaseNotes notes;
  Error bad = parseReleaseNotes(text.value, notes);
  if (!bad) bad = notes.Verify(trust_.publicKey);
  if (bad) {
    if (host_.warn) host_.warn("Release notes refused", bad.text(), {{"url", url}});
    return "";
  }
  if (trimSpace(notes.Payload.Version) != trimSpace(version)) return "";
  return notes.Payload.Notes;
}

}  // namespace vessa
