#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json_read.h"
#include "core/app/bridge.h"

namespace vessa::gtk {

// The name of the script message handler the page posts its calls to.
inline constexpr char kBridgeHandlerName[] = "vessa";

// The script run in the page before any of its own: it defines window.vessa with
// call(name, ...args) -> Promise and on(event, handler) -> unsubscribe.
std::string_view bridgeScript();

// The body of the page function that hands one event to the page; its arguments are `name` (the event's
// name) and `data` (the event's JSON text), passed as values and never spliced into script.
std::string_view eventDeliveryBody();

// One call as the page sends it: the JSON text {"id": n, "method": "Name", "args": [...]}.
struct CallMessage {
  std::int64_t id = 0;
  std::string method;
  std::vector<Json> args;
};

// Decodes a call message; a message that is not such an object gets an error saying what is wrong.
Result<CallMessage> parseCallMessage(std::string_view text);

// The JSON text the page's promise receives: {"id":n,"ok":true,"result":R} or {"id":n,"ok":false,"error":E}.
std::string replyEnvelope(std::int64_t id, const BridgeReply& reply);

}  // namespace vessa::gtk
