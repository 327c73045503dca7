/*
 * Withdraws the release a channel serves now by publishing an earlier release's content again
 * under another version number. The served manifest must first match the version being withdrawn;
 * then the release history supplies the older manifest, whose payload goes to publishGamePayload
 * with the withdrawn version beside it. Checks and the confirmation come before that call, so a
 * refusal at any of them ends the command before publishing starts. The result carries lines for a
 * reader and a JSON object for programs.
 */
#include <string>

#include "base/json_writer.h"
#include "channel_layout.h"
#include "commands.h"
#include "core/common/paths.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/semver.h"
#include "history.h"
#include "launcher_version.h"
#include "platform/file_system.h"

namespace vessa::channel {

namespace {

// 1.4.0 -> 1.4.1; only for plain versions, a pre-release needs its successor named.
std::string nextPatch(const std::string& v) {
  // The empty result is a signal, not an error: withdrawRelease turns it into a request for
  // --as-version.
  if (!isPlainVersion(v)) return "";
  const Semver s = parseSemver(v);
  return std::to_string(s.Major) + "." + std::to_string(s.Minor) + "." + std::to_string(s.Patch + 1);
}

// Only the release the channel serves now can be withdrawn.
Error checkServed(const PublishCommon& base, const std::string& version) {
  const std::string path = joinPath({base.Channel, gameManifestRel(base.ChannelName)});
  auto text = platform::readWholeFile(path);
  if (text.err) return wrap("read the published manifest " + path, text.err);
  GamePacksManifest current;
  if (Error err = parseGamePacksManifest(text.value, current)) {
    return wrap("the published manifest " + path + " cannot be read", err);
  }
  // Compared as text, not by precedence, so the version must be spelled exactly as the manifest
  // has it.
  if (current.Payload.Version != version) {
    return Error::New("--version " + version + " is not what channel " + base.ChannelName + " serves (" +
                      current.Payload.Version +
                      "): only the current release can be withdrawn; a later one has already replaced it");
  }
  return {};
}

// The latest recorded release below `version`, whose content a withdrawal publishes again.
Result<Release> releaseBefore(const PublishCommon& base, const std::string& version) {
  const auto releases = readReleases(base.Channel, base.ChannelName, "game");
  const Release* previous = nullptr;
  for (const auto& r : releases) {
    // The last match in list order wins; candidates are not compared with each other, so "latest"
    // relies on readReleases listing versions in ascending order. With 1.2.0, 1.3.0, 1.4.0
    // recorded and 1.4.0 withdrawn, 1.3.0 is kept.
    if (CompareVersions(r.Version, version) < 0) previous = &r;
  }
  if (!previous) {
    return {{},
            Error::New("no release before " + version + " is recorded in channel " + base.ChannelName +
                       ": there is nothing to go back to (publish the old content under a higher version)")};
  }
  return {*previous, {}};
}

}  // namespace

Result<CommandOutput> withdrawRelease(const WithdrawOptions& o, const Confirm& confirm) {
  const PublishCommon& base = o.Publish;
  // Comes before checkServed, which builds a file path from this name.
  if (!isChannelName(base.ChannelName)) {
    return {{},
            Error::New("--channel-name must be lower-case letters, digits and \"-\", like beta: \"" + base.ChannelName +
                       "\"")};
  }
  if (Error err = checkServed(base, o.Version)) return {{}, err};
  auto previous = releaseBefore(base, o.Version);
  if (previous.err) return {{}, previous.err};
  GamePacksManifest old;
  if (Error err = parseGamePacksManifest(previous.value.Manifest, old)) {
    return {{}, wrap("the record of release " + previous.value.Version + " cannot be read", err)};
  }
  PublishCommon c = base;
  // An explicit --as-version wins. Otherwise withdrawing 1.4.0 after 1.3.2 publishes the content
  // of 1.3.2 as 1.4.1.
  c.Version = o.AsVersion.empty() ? nextPatch(o.Version) : o.AsVersion;
  if (c.Version.empty()) {
    return {{},
            Error::New("--as-version is needed to withdraw the pre-release " + o.Version +
                       " (the version that replaces it, like " + o.Version + ".1)")};
  }
  // The minimum version belongs to the restored content, so it replaces whatever the caller's
  // options held.
  c.MinVersion = old.Payload.MinVersion;
  const std::string question = "Withdraw " + o.Version + " from channel " + base.ChannelName +
                               " by publishing the content of " + previous.value.Version + " as " + c.Version + "?";
  // A dry run skips the question but still goes through publishGamePayload, which receives the
  // flag in `c`.
  if (!c.DryRun && !confirm(question))
    return {{}, Error::New("not confirmed: nothing was changed (--yes answers yes)")};

  auto done = publishGamePayload(c, old.Payload, o.Version);
  if (done.err) return {{}, done.err};
  CommandOutput out;
  out.Lines.push_back(std::string(c.DryRun ? "dry run: would withdraw " : "withdrawn: ") + o.Version + " (channel " +
                      base.ChannelName + ")");
  out.Lines.push_back("players move forward to the content of " + previous.value.Version + ", published as " +
                      c.Version);
  for (const auto& line : done.value.Lines) out.Lines.push_back(line);
  if (c.DryRun) out.Lines.push_back("dry run: nothing in the channel was changed");
  JsonWriter w;
  w.beginObject();
  w.key("channelName").string(base.ChannelName);
  w.key("withdrawn").string(o.Version);
  w.key("restored").string(previous.value.Version);
  w.key("version").string(c.Version);
  w.key("dryRun").boolean(c.DryRun);
  w.endObject();
  out.Data = w.take();
  return {std::move(out), {}};
}

}  // namespace vessa::channel
