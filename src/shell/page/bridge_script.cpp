#include "shell/page/bridge_script.h"

#include "shell/page/embedded_files.h"

namespace vessa::page {

std::string bridgeScript(const BridgeTransport& transport) {
  const std::string_view function = embeddedBridgeFiles().front().data;
  const char* messages = transport.messages == BridgeMessages::kChannel ? "channel" : "handler";
  // The origins are the shells' own constants, plain ASCII with no quote in them.
  const std::string origin = transport.origin.empty() ? "null" : "\"" + std::string(transport.origin) + "\"";
  // The file is one function expression; the line break keeps a comment at its end from swallowing the call.
  return "(" + std::string(function) + "\n)({ origin: " + origin + ", messages: \"" + messages + "\" });\n";
}

}  // namespace vessa::page
