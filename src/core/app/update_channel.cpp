// The player's choice of update channel and the application operations that read and change it.
#include "core/app/update_channel.h"

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text_util.h"
#include "core/app/app.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr char kUpdateChannelFile[] = "update_channel.json";

}  // namespace

std::string decodeUpdateChannel(const std::string& text) {
  Json j = parseJsonOrDiscarded(text);
  std::string channel;
  if (j.is_discarded() || !j.is_object() || decodeMember(j, "channel", channel)) return kStableUpdateChannel;
  return channel == kBetaUpdateChannel ? kBetaUpdateChannel : kStableUpdateChannel;
}

std::string encodeUpdateChannel(const std::string& channel) {
  JsonWriter w(2);
  w.beginObject().key("channel").string(channel).endObject();
  return w.take();
}

std::string gameManifestPathOf(const std::string& channel) {
  return "/channels/" + channel + "/game/game_manifest.json";
}

std::string App::updateChannel() {
  if (ensurePaths()) return kStableUpdateChannel;
  auto text = platform::readWholeFile(joinPath({GetPaths().Data, kUpdateChannelFile}));
  return text.err ? kStableUpdateChannel : decodeUpdateChannel(text.value);
}

bool App::GetReceiveBetaUpdates() { return updateChannel() == kBetaUpdateChannel; }

vessa::Error App::SetReceiveBetaUpdates(bool beta) {
  if (vessa::Error err = ensurePaths()) return err;
  const std::string channel = beta ? kBetaUpdateChannel : kStableUpdateChannel;
  if (vessa::Error err =
          platform::writeFileAtomic(joinPath({GetPaths().Data, kUpdateChannelFile}), encodeUpdateChannel(channel))) {
    return wrap("save the update channel", err);
  }
  // Leaving beta changes nothing installed: the game stays on its version until stable passes it, since
  // installs never go back to a lower version.
  LogInfo("game_update", beta ? "Receiving beta updates" : "Receiving stable updates only", {{"channel", channel}});
  return {};
}

std::string App::GameManifestUrl() { return trust_.channelBaseUrl + gameManifestPathOf(updateChannel()); }

std::string App::chosenChannelUrl(const std::string& url) {
  if (trimSpace(url) != trust_.channelBaseUrl + gameManifestPathOf(kStableUpdateChannel)) return url;
  return GameManifestUrl();
}

}  // namespace vessa
