// The release notes an update offers: fetched beside the game manifest, shown only when the game key signed
// them for the very version on offer.
#include "base/text_util.h"
#include "core/common/paths.h"
#include "core/install/game_installer.h"
#include "core/net/downloader.h"
#include "core/trust/release_notes.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"
#include "platform/self_process.h"

namespace vessa {

namespace {

// The notes' address: the manifest's with its file name replaced (any query or fragment dropped).
std::string notesUrlBeside(const std::string& manifestUrl) {
  std::string base = manifestUrl.substr(0, manifestUrl.find_first_of("?#"));
  const auto slash = base.rfind('/');
  if (slash == std::string::npos || slash < base.find("://") + 3) return "";
  return base.substr(0, slash + 1) + kReleaseNotesFile;
}

}  // namespace

std::string GameInstaller::fetchReleaseNotes(const std::string& manifestUrl, const std::string& version) {
  const std::string url = notesUrlBeside(trimSpace(manifestUrl));
  if (url.empty() || trust_.publicKey.empty()) return "";
  if (!trust_.hosts.empty() && !isAllowedHost(url, trust_.hosts)) return "";
  auto ctx = Context::withTimeout(root_, timeouts_.GameManifestFetch);
  static std::atomic<std::uint64_t> fetches{0};
  const std::string own =
      joinPath({paths_.Cache, std::string(kReleaseNotesFile) + "." + std::to_string(platform::currentPid()) + "-" +
                                  std::to_string(fetches.fetch_add(1))});
  DownloadOptions opts;
  opts.URL = url;
  opts.DestPath = own;
  opts.MaxRetries = timeouts_.GameManifestRetries;
  opts.MaxBytes = kReleaseNotesMaxBytes;
  opts.RetryErrorStatus = false;
  Error fetched = dl_->DownloadFile(ctx, opts);
  if (fetched) {
    // Most channels publish no notes: a missing file is the usual answer, not worth a warning.
    (void)platform::removeFile(own + ".part");
    (void)platform::removeFile(own);
    return "";
  }
  auto text = platform::readWholeFile(own, nullptr, kReleaseNotesMaxBytes);
  (void)platform::removeFile(own);
  ReleaseNotes notes;
  Error bad = text.err ? text.err : parseReleaseNotes(text.value, notes);
  if (!bad) bad = notes.Verify(trust_.publicKey);
  if (bad) {
    if (host_.warn) host_.warn("Release notes refused", bad.text(), {{"url", url}});
    return "";
  }
  if (trimSpace(notes.Payload.Version) != trimSpace(version)) return "";
  return notes.Payload.Notes;
}

}  // namespace vessa
