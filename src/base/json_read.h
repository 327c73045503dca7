#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/log_meta.h"

namespace vessa {

using Json = nlohmann::json;

// Decoders from parsed JSON into typed values, with the strict rules the bridge and the manifests share:
// JSON null leaves the zero value; a value of another kind, a negative, fractional or too large number
// for an unsigned field, or a number too large for its field is an error.
Error decodeJson(const Json& j, std::string& out);
Error decodeJson(const Json& j, bool& out);
Error decodeJson(const Json& j, std::uint32_t& out);
Error decodeJson(const Json& j, std::int64_t& out);
// An object of texts.
Error decodeJson(const Json& j, LogMeta& out);
// An error value: null is no error, a text is an error with that text.
Error decodeJson(const Json& j, Error& out);

// Deepest nesting of arrays and objects a document may have. The launcher's own documents use four
// levels; the bound keeps a hostile document from costing memory and stack out of all proportion.
inline constexpr int kJsonMaxDepth = 64;

// The one way text from outside the program (network, disk, the page, the command line) becomes JSON:
// never throws. The error carries the parser's own explanation, "json nesting deeper than N levels", or
// "json document too large" when memory runs out.
Result<Json> parseJson(std::string_view text, int maxDepth = kJsonMaxDepth);

// What of a document's values is built, for documents read before they can be trusted (a manifest before
// its signature is checked): the members an object keeps, each with the shape of its value, and for an
// array the shape of its elements and how many it may have. Every other member or element is skipped as it
// is read and never built, so a document padded with unknown members costs no more memory than its text.
struct JsonShape {
  // Kept members by lower-cased name (members are matched ignoring case, see findMember).
  std::map<std::string, const JsonShape*, std::less<>> members;
  // An array's elements; null drops them all.
  const JsonShape* elements = nullptr;
  // More elements than this and the document is refused.
  std::size_t maxElements = 0;
};

// A value whose content is never looked into: a text or number is kept, an object or array comes out empty
// (so that its kind can still be reported).
const JsonShape& jsonLeaf();

// parseJson keeping only what `shape` names. An array longer than its shape allows is refused with
// "NAME: more than N elements" (NAME the member that holds it).
Result<Json> parseJsonShaped(std::string_view text, const JsonShape& shape, int maxDepth = kJsonMaxDepth);

// parseJson for callers that test is_discarded(): a refused document comes back as a discarded value.
inline Json parseJsonOrDiscarded(std::string_view text) {
  auto parsed = parseJson(text);
  return parsed.err ? Json(Json::value_t::discarded) : std::move(parsed.value);
}

// The deepest nesting of arrays and objects in `text`, counted outside strings. Exact for valid JSON.
int jsonNestingDepth(std::string_view text);

// An error unless `j` is a JSON object or null (null decodes to the zero value).
Error expectObject(const Json& j);

// The member named exactly `name`, else the first whose name matches ignoring letter case; null if none.
const Json* findMember(const Json& object, std::string_view name);

// Decodes the member `name` of `object` into `out` when it is present; the error names the member.
template <class T>
Error decodeMember(const Json& object, std::string_view name, T& out) {
  const Json* m = findMember(object, name);
  if (!m) return {};
  if (Error err = decodeJson(*m, out)) return wrap(std::string(name), err);
  return {};
}

// A short description of a JSON value's kind, for error texts ("string", "number -1", ...).
std::string describeJson(const Json& j);

}  // namespace vessa
