/*
 * Builds a status report of the channels in a folder, as readable lines and as one structured
 * document filled in the same pass. channelStatus chooses the channel names, and for each one
 * reportGame and reportLauncher read a manifest, look its version up in the recorded releases
 * through signer, and append to the shared CommandOutput and JsonWriter. The writer calls must
 * follow the nesting of the document, so each key is followed by one value on every path. A
 * manifest that is absent or whose key does not verify becomes part of the report; the error
 * returns are for a bad folder or channel name.
 */
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "base/json_writer.h"
#include "base/text_util.h"
#include "channel_layout.h"
#include "channel_lock.h"
#include "commands.h"
#include "core/common/paths.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/trust_anchors.h"
#include "history.h"
#include "platform/file_system.h"

namespace vessa::channel {

namespace {

// The date of a manifest: when its release was recorded, or else the file's own time, as UTC text.
std::string dateText(std::int64_t unixMillis) {
  // Whole seconds only: 1700000000999 becomes 1700000000 and prints as 2023-11-14T22:13:20Z.
  const std::time_t t = static_cast<std::time_t>(unixMillis / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Modification time in milliseconds since the epoch: 5 s and 250000000 ns give 5250. A failed stat
// gives 0, which dateText prints as 1970-01-01T00:00:00Z.
std::int64_t fileMillis(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Who signed the current manifest, as far as the records tell: the recorded key when it verifies it.
template <class Manifest>
std::string signer(const Manifest& m, const std::vector<Release>& releases, const std::string& version,
                   std::int64_t& publishedAt) {
  // The first record with this version decides, even if a later one has a key that would verify.
  // publishedAt is set before the key is tried, so the date is kept when the signer stays unknown;
  // with no match it is left untouched, which is why callers start it at 0.
  for (const auto& r : releases) {
    if (r.Version != version) continue;
    publishedAt = r.PublishedAt;
    const std::string key = decodePublicKey(r.PublicKey);
    // Verify returns an error, so a false result means the signature holds.
    if (!key.empty() && !m.Verify(key)) return keyFingerprint(r.PublicKey);
    return "unknown (the record's key does not verify it)";
  }
  return "unknown (not published by this tool)";
}

// The current game manifest of the channel `name`: a line in `out` and the member "game" in `w`.
void reportGame(const std::string& channelDir, const std::string& name, CommandOutput& out, JsonWriter& w) {
  const std::string gamePath = joinPath({channelDir, gameManifestRel(name)});
  GamePacksManifest g;
  auto gameText = platform::readWholeFile(gamePath);
  // An unreadable manifest and one that does not parse are both reported as none.
  if (gameText.err || parseGamePacksManifest(gameText.value, g)) {
    out.Lines.push_back(name + " game: none");
    w.key("game").null();
    return;
  }
  std::int64_t bytes = 0;
  for (const auto& p : g.Payload.Packs) bytes += p.Size;
  const auto releases = readReleases(channelDir, name, "game");
  std::int64_t at = 0;
  const std::string key = signer(g, releases, g.Payload.Version, at);
  // Still 0 when no record matched or the record carries no time; the file's own time stands in.
  if (at == 0) at = fileMillis(gamePath);
  out.Lines.push_back(name + " game: " + g.Payload.Version +
                      (g.Payload.MinVersion.empty() ? "" : " (min " + g.Payload.MinVersion + ")") + ", " +
                      std::to_string(g.Payload.Packs.size()) + " packs, " + std::to_string(bytes) +
                      " bytes, published " + dateText(at) + ", key " + key + ", " + std::to_string(releases.size()) +
                      " releases recorded");
  w.key("game").beginObject();
  w.key("version").string(g.Payload.Version);
  w.key("minVersion").string(g.Payload.MinVersion);
  w.key("packs").number(static_cast<std::int64_t>(g.Payload.Packs.size()));
  w.key("bytes").number(bytes);
  w.key("publishedAt").string(dateText(at));
  w.key("key").string(key);
  w.key("releases").number(static_cast<std::int64_t>(releases.size()));
  w.endObject();
}

// The launcher manifest of the channel `name` for the platform `os` (none: the path without a platform): a
// line in `out` and an object in `w`; false, writing nothing to `w`, when there is none.
bool reportLauncher(const std::string& channelDir, const std::string& name, const std::string& os, CommandOutput& out,
                    JsonWriter& w) {
  const std::string launcherPath = joinPath({channelDir, launcherManifestRel(name, os)});
  const std::string label = name + " launcher" + (os.empty() ? "" : " (" + os + ")");
  MiniManifest m;
  auto launcherText = platform::readWholeFile(launcherPath);
  if (launcherText.err || parseMiniManifest(launcherText.value, m)) {
    // Only the path without a platform is announced as absent; a platform without its own manifest
    // adds no line.
    if (os.empty()) out.Lines.push_back(label + ": none");
    // Leaving before the writer is touched lets the caller choose what fills the gap.
    return false;
  }
  // Each platform has its own history, such as "launcher/linux", so equal version numbers on two
  // platforms do not share a record.
  const auto releases = readReleases(channelDir, name, os.empty() ? "launcher" : "launcher/" + os);
  std::int64_t at = 0;
  const std::string key = signer(m, releases, m.Payload.Version, at);
  if (at == 0) at = fileMillis(launcherPath);
  out.Lines.push_back(label + ": " + m.Payload.Version +
                      (m.Payload.MinVersion.empty() ? "" : " (min " + m.Payload.MinVersion + ")") + ", published " +
                      dateText(at) + ", key " + key + (m.Payload.UpdaterURL.empty() ? "" : ", with an updater"));
  // No key is written here, because the object serves both as the value of "launcher" and as an
  // element of "platforms".
  w.beginObject();
  w.key("platform").string(os);
  w.key("version").string(m.Payload.Version);
  w.key("minVersion").string(m.Payload.MinVersion);
  w.key("publishedAt").string(dateText(at));
  w.key("key").string(key);
  w.key("updater").boolean(!m.Payload.UpdaterURL.empty());
  w.endObject();
  return true;
}

}  // namespace

Result<CommandOutput> channelStatus(const std::string& channelDir, const std::string& channelName) {
  if (!dirExists(channelDir)) return {{}, Error::New("not a folder: " + channelDir)};
  std::vector<std::string> names = channelNames(channelDir);
  if (!channelName.empty()) {
    // Checked before the name becomes part of any path. A well-formed name is not looked up among
    // the existing channels, so one without manifests reports none instead of failing.
    if (!isChannelName(channelName)) {
      return {{},
              Error::New("--channel-name must be lower-case letters, digits and \"-\", like beta: \"" + channelName +
                         "\"")};
    }
    names = {channelName};
  }
  CommandOutput out;
  JsonWriter w;
  w.beginObject();
  w.key("channels").beginArray();
  for (const auto& name : names) {
    w.beginObject();
    w.key("name").string(name);
    reportGame(channelDir, name, out, w);
    // The path without a platform (what launchers in players' hands read), then each platform's own.
    w.key("launcher");
    // The key is already written, so it needs a value even when there is no manifest.
    if (!reportLauncher(channelDir, name, "", out, w)) w.null();
    w.key("platforms").beginArray();
    // The result can be dropped: an absent platform simply adds no element to the array.
    for (const char* os : {"linux", "windows"}) (void)reportLauncher(channelDir, name, os, out, w);
    w.endArray();
    w.endObject();
  }
  w.endArray();
  for (const auto& rel : leftoverTemporaryFiles(channelDir)) {
    out.Warnings.push_back("leftover temporary file of an interrupted publish: " + rel);
  }
  // An empty text from lockState means there is nothing to warn about. Warnings go to the command
  // output and not into the document.
  if (std::string lock = lockState(channelDir); !lock.empty()) out.Warnings.push_back(lock);
  w.endObject();
  out.Data = w.take();
  return {std::move(out), {}};
}

}  // namespace vessa::channel
