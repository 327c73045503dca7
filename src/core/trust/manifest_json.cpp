#include "core/trust/manifest_json.h"

#include <string>

namespace vessa {

Result<Json> parseJsonDocument(std::string_view text) {
  try {
    return {Json::parse(text.begin(), text.end()), {}};
  } catch (const Json::parse_error& e) {
    // nlohmann's text starts with a bracketed id; keep the readable part after it.
    std::string what = e.what();
    auto cut = what.find("] ");
    if (cut != std::string::npos) what = what.substr(cut + 2);
    return {{}, Error::New(what)};
  }
}

Error expectObject(const Json& j) {
  if (j.is_null() || j.is_object()) return {};
  return Error::New("cannot convert " + describeJson(j) + " to object");
}

}  // namespace vessa
