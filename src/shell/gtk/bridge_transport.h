#pragma once

#include <string_view>

// The GTK side of the page's transport: WebKit's script message handler carries the calls (its reply is
// the call's promise) and a page function delivers events. The messages themselves are shell/transport's.
namespace vessa::gtk {

// The name of the script message handler the page posts its calls to.
inline constexpr char kBridgeHandlerName[] = "vessa";

// The script run in the page before any of its own: it defines window.vessa with
// call(name, ...args) -> Promise and on(event, handler) -> unsubscribe.
std::string_view bridgeScript();

// The body of the page function that hands one event to the page; its arguments are `name` (the event's
// name) and `data` (the event's JSON text), passed as values and never spliced into script.
std::string_view eventDeliveryBody();

}  // namespace vessa::gtk
