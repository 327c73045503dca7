#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "publish.h"

namespace vessa::channel {

// What withdraw, prune and status report: lines for a person, and the same as one JSON object's members.
struct CommandOutput {
  std::vector<std::string> Lines;
  std::vector<std::string> Warnings;
  std::string Data;  // JSON object text with the command's own members
};

// Asked before a change; true goes ahead. `--yes` answers true without asking.
using Confirm = std::function<bool(const std::string& question)>;

struct WithdrawOptions {
  PublishCommon Publish;  // key, channel, channel name, dry run; Version is filled in by withdraw
  std::string Version;    // the release to withdraw: the one the channel serves now
  std::string AsVersion;  // the new version; blank: the withdrawn version with its patch number raised
};

// Publishes the release before `Version` again under a higher version: launchers never go back, so a bad
// release is undone by moving every player forward to the old content. Needs that release's record.
Result<CommandOutput> withdrawRelease(const WithdrawOptions& o, const Confirm& confirm);

struct PruneOptions {
  std::string Channel;
  int Keep = 0;  // releases kept in each channel, the current one included
  bool DryRun = false;
};

// Removes packs and launcher programs that neither a current manifest nor one of the `Keep` newest
// recorded releases of any channel names, and the records of releases beyond those.
Result<CommandOutput> pruneChannel(const PruneOptions& o, const Confirm& confirm);

// What each channel (or only `channelName`) serves: versions, sizes, dates, signing keys' fingerprints.
Result<CommandOutput> channelStatus(const std::string& channelDir, const std::string& channelName);

}  // namespace vessa::channel
