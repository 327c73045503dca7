#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json_read.h"
#include "core/app/bridge.h"

// The page's messages to and from the launcher, the same for every desktop shell: each shell only moves
// these texts between its web view and the bridge.
namespace vessa::transport {

// One call as the page sends it: the JSON text {"id": n, "method": "Name", "args": [...]}.
struct CallMessage {
  std::int64_t id = 0;
  std::string method;
  std::vector<Json> args;
};

// Decodes a call message; a message that is not such an object gets an error saying what is wrong.
[[nodiscard]] Result<CallMessage> parseCallMessage(std::string_view text);

// The JSON text the page's promise receives: {"id":n,"ok":true,"result":R} or {"id":n,"ok":false,"error":E}.
std::string replyEnvelope(std::int64_t id, const BridgeReply& reply);

// An event for a shell whose view has one message channel for replies and events alike:
// {"event":"name","data":D}, where D is the event's JSON value.
std::string eventEnvelope(std::string_view name, std::string_view json);

// Runs one decoded call; `done` may be called on any thread, exactly once.
using CallRunner = std::function<void(const std::string& method, const std::vector<Json>& args,
                                      std::function<void(BridgeReply)> done)>;

// Decodes `text`, hands the call to `run` and gives its reply envelope to `reply` (on whichever thread
// `run` finishes on). A text that is not a call message runs nothing, calls nothing and is returned as
// the error, so the shell can refuse it in its own way.
[[nodiscard]] Error answerCallMessage(std::string_view text, const CallRunner& run,
                                      std::function<void(std::string envelope)> reply);

}  // namespace vessa::transport
