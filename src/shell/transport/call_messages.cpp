/*
 * Turns the page's JSON call text into a run of the named method, and packs results and events
 * into JSON envelopes. answerCallMessage gives the runner a callback that wraps the outcome under
 * the call's own id, so replies can be matched whatever order they finish in. If parsing fails,
 * the error is returned and neither the runner nor the reply function is called.
 */
#include "shell/transport/call_messages.h"

#include "base/json_writer.h"

namespace vessa::transport {

Result<CallMessage> parseCallMessage(std::string_view text) {
  Json j = parseJsonOrDiscarded(text);
  if (j.is_discarded()) return {{}, Error::New("bridge message is not valid JSON")};
  if (!j.is_object()) return {{}, Error::New("bridge message is not an object but " + describeJson(j))};
  CallMessage m;
  auto id = j.find("id");
  if (id == j.end() || !id->is_number_integer()) {
    return {{}, Error::New("bridge message has no integer \"id\"")};
  }
  m.id = id->get<std::int64_t>();
  auto method = j.find("method");
  if (method == j.end() || !method->is_string() || method->get_ref<const std::string&>().empty()) {
    return {{}, Error::New("bridge message has no operation name in \"method\"")};
  }
  m.method = method->get<std::string>();
  auto args = j.find("args");
  // A missing or null "args" counts as no arguments.
  if (args != j.end() && !args->is_null()) {
    if (!args->is_array())
      return {{}, Error::New("bridge message \"args\" is not an array but " + describeJson(*args))};
    m.args.assign(args->begin(), args->end());
  }
  return {std::move(m), {}};
}

std::string replyEnvelope(std::int64_t id, const BridgeReply& reply) {
  JsonWriter w;
  w.beginObject().key("id").number(id).key("ok").boolean(reply.ok);
  if (reply.ok) {
    // Inserted unescaped, so reply.json must already be valid JSON. Id 7 with an empty result
    // gives {"id":7,"ok":true,"result":null}.
    w.key("result").raw(reply.json.empty() ? std::string_view("null") : std::string_view(reply.json));
  } else {
    w.key("error").string(reply.error);
  }
  w.endObject();
  return w.take();
}

std::string eventEnvelope(std::string_view name, std::string_view json) {
  JsonWriter w;
  w.beginObject().key("event").string(name).key("data").raw(json.empty() ? std::string_view("null") : json);
  w.endObject();
  return w.take();
}

Error answerCallMessage(std::string_view text, const CallRunner& run, std::function<void(std::string envelope)> reply) {
  auto message = parseCallMessage(text);
  if (message.err) return message.err;
  const std::int64_t id = message.value.id;
  // The callback owns its id and reply, so it can outlive this call; message is a local and
  // cannot.
  run(message.value.method, message.value.args,
      [id, reply = std::move(reply)](BridgeReply r) { reply(replyEnvelope(id, r)); });
  return {};
}

}  // namespace vessa::transport
