// The JSON writer against the reader: any document the reader accepts is written so that it reads back
// equal, and any bytes at all become a valid UTF-8 JSON string.
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "fuzz_support.h"

namespace {

using vessa::Json;
using vessa::JsonWriter;

// Recurses once per nesting level, so stack use grows with the document's depth. Each key must be
// written directly before its value.
void write(JsonWriter& w, const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      w.beginObject();
      for (auto it = j.begin(); it != j.end(); ++it) {
        w.key(it.key());
        write(w, it.value());
      }
      w.endObject();
      break;
    case Json::value_t::array:
      w.beginArray();
      for (const auto& v : j) write(w, v);
      w.endArray();
      break;
    case Json::value_t::string:
      w.string(j.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      w.boolean(j.get<bool>());
      break;
    case Json::value_t::number_integer:
      w.number(j.get<std::int64_t>());
      break;
    // Kept apart from signed integers: 18446744073709551615 does not fit std::int64_t and would
    // come out as -1.
    case Json::value_t::number_unsigned:
      w.number(j.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      w.number(j.get<double>());
      break;
    default:
      w.null();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  std::string_view in = fuzz::asText(data, size);

  // Runs on the raw input before it is parsed, so bytes that are not JSON are tested too.
  std::string quoted = jsonQuote(in);
  fuzz::check(isValidUtf8(quoted), "quoted text is valid UTF-8", quoted);
  auto back = parseJson(quoted);
  fuzz::check(!back.err && back.value.is_string(), "quoted text reads as a string", quoted);
  // Invalid UTF-8 cannot come back byte for byte from valid text, so equality is asked only of
  // valid input.
  if (isValidUtf8(in)) fuzz::check(back.value.get<std::string>() == in, "valid UTF-8 reads back unchanged", quoted);

  auto doc = parseJson(in);
  if (doc.err) return 0;
  for (int indent : {0, 2}) {
    // A new writer for each indent, so the second text does not follow on from the first.
    JsonWriter w(indent);
    write(w, doc.value);
    fuzz::check(isValidUtf8(w.str()), "written JSON is valid UTF-8", w.str());
    auto again = parseJson(w.str());
    fuzz::check(!again.err, "written JSON reads back", w.str());
    // Compares values, not text: a number such as 1e2 may be spelled differently once written and
    // still pass.
    fuzz::check(again.value == doc.value, "written JSON reads back equal", w.str());
  }
  return 0;
}
