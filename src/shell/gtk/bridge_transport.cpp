#include "shell/gtk/bridge_transport.h"

#include <string>

#include "shell/page/bridge_script.h"

namespace vessa::gtk {

std::string_view bridgeScript() {
  // Injected into the page's own documents alone (the user script's allow-list), so no origin check.
  static const std::string script = page::bridgeScript({page::BridgeMessages::kHandler, {}});
  return script;
}

std::string_view eventDeliveryBody() { return "window.__vessaDeliver(name, data);"; }

}  // namespace vessa::gtk
