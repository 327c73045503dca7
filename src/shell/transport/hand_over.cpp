/*
 * Turns a later start's arguments and working folder into one JSON text and back; the decoder
 * checks the type of each part, so a bad text yields an error and no half-filled value.
 */
#include "shell/transport/hand_over.h"

#include "base/json_read.h"
#include "base/json_writer.h"

namespace vessa::transport {

std::string encodeHandOver(const HandOver& handOver) {
  JsonWriter w;
  w.beginObject().key("args").stringArray(handOver.args).key("workDir").string(handOver.workDir).endObject();
  return w.take();
}

Result<HandOver> decodeHandOver(std::string_view text) {
  Json j = parseJsonOrDiscarded(text);
  if (j.is_discarded() || !j.is_object()) return {{}, Error::New("hand-over is not a JSON object")};
  HandOver out;
  auto a = j.find("args");
  if (a == j.end() || !a->is_array()) return {{}, Error::New("hand-over has no \"args\" list")};
  for (const auto& item : *a) {
    // One item that is not a string refuses the whole list: ["a", 5] gives an error, not a
    // shortened list.
    if (!item.is_string()) return {{}, Error::New("hand-over \"args\" holds " + describeJson(item))};
    out.args.push_back(item.get<std::string>());
  }
  auto w = j.find("workDir");
  if (w == j.end() || !w->is_string()) return {{}, Error::New("hand-over has no \"workDir\" text")};
  out.workDir = w->get<std::string>();
  return {std::move(out), {}};
}

}  // namespace vessa::transport
