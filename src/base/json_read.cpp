#include "base/json_read.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/text_util.h"

namespace vessa {

std::string describeJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + j.dump();
    default:
      return "value";
  }
}

namespace {
Error kindError(std::string_view want, const Json& j) {
  return Error::New("cannot convert " + describeJson(j) + " to " + std::string(want));
}
}  // namespace

Error decodeJson(const Json& j, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return kindError("text", j);
  out = j.get<std::string>();
  return {};
}

Error decodeJson(const Json& j, bool& out) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return kindError("boolean", j);
  out = j.get<bool>();
  return {};
}

Error decodeJson(const Json& j, std::uint32_t& out) {
  if (j.is_null()) return {};
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(v);
      return {};
    }
  }
  // Negative, fractional, too large or not a number at all.
  return kindError("32-bit unsigned integer", j);
}

Error decodeJson(const Json& j, std::int64_t& out) {
  if (j.is_null()) return {};
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<std::int64_t>();
    return {};
  }
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v);
      return {};
    }
  }
  return kindError("64-bit integer", j);
}

Error decodeJson(const Json& j, LogMeta& out) {
  if (j.is_null()) return {};
  if (!j.is_object()) return kindError("object of texts", j);
  LogMeta m;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_string()) return Error::New(it.key() + ": " + kindError("text", it.value()).text());
    m[it.key()] = it.value().get<std::string>();
  }
  out = std::move(m);
  return {};
}

Error decodeJson(const Json& j, Error& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return kindError("error text", j);
  out = Error::New(j.get<std::string>());
  return {};
}

int jsonNestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

// Runs one parse; whatever the library throws (syntax errors and numbers out of range alike) refuses the
// document as an error value, never ends the program.
template <class Parse>
Result<Json> refusingFailures(Parse&& parse) {
  try {
    return parse();
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the explanation.
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
      what = what.substr(close + 2);
    }
    return {{}, Error::New(what)};
  } catch (const std::bad_alloc&) {
    return {{}, Error::New("json document too large")};
  } catch (const std::exception& e) {
    return {{}, Error::New(std::string("invalid json: ") + e.what())};
  }
}

}  // namespace

Result<Json> parseJson(std::string_view text, int maxDepth) {
  if (jsonNestingDepth(text) > maxDepth) {
    return {{}, Error::New("json nesting deeper than " + std::to_string(maxDepth) + " levels")};
  }
  return refusingFailures([&]() -> Result<Json> { return {Json::parse(text), {}}; });
}

const JsonShape& jsonLeaf() {
  static const JsonShape leaf;
  return leaf;
}

namespace {

// The parser callback of parseJsonShaped: keeps what the shape names and drops the rest before it is built,
// and notes the first array that holds more elements than its shape allows.
class ShapeFilter {
 public:
  ShapeFilter(const JsonShape& shape, int maxDepth) : shape_(shape), levels_(static_cast<std::size_t>(maxDepth) + 2) {}

  // True to keep what the parser reports at `depth`.
  bool keep(int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        return startContainer(depth, event == Json::parse_event_t::array_start);
      case Json::parse_event_t::key:
        return keepKey(level(depth), parsed.get_ref<const std::string&>());
      case Json::parse_event_t::value:
        // A text or number: in an array it counts as an element; in an object its key decided already.
        if (depth > 0 && level(depth).array) return childShape(depth) != nullptr;
        return depth == 0 || level(depth).shape != nullptr;
      default:
        return true;
    }
  }

  // "NAME: more than N elements" for the first array over its limit; empty when none was.
  const std::string& tooLong() const { return tooLong_; }

 private:
  // Per open container, by depth: its shape, whether it is an array and its element count, and the shape of
  // the value of its latest member (null when that member is dropped).
  struct Level {
    const JsonShape* shape = nullptr;
    bool array = false;
    std::size_t count = 0;
    const JsonShape* member = nullptr;
    std::string name;
  };

  Level& level(int depth) { return levels_[static_cast<std::size_t>(depth)]; }

  // The shape of the next value in the container at `depth` (the document itself at 0); null to drop it.
  const JsonShape* childShape(int depth) {
    if (depth == 0) return &shape_;
    Level& parent = level(depth);
    if (!parent.shape) return nullptr;  // inside a dropped container
    if (!parent.array) return parent.member;
    if (!parent.shape->elements) return nullptr;
    if (++parent.count > parent.shape->maxElements) {
      if (tooLong_.empty()) {
        tooLong_ = parent.name + ": more than " + std::to_string(parent.shape->maxElements) + " elements";
      }
      return nullptr;
    }
    return parent.shape->elements;
  }

  bool startContainer(int depth, bool array) {
    const JsonShape* s = childShape(depth);
    Level& opened = level(depth + 1);
    if (!s) {
      opened = {};  // neither this container nor anything in it is built
      return false;
    }
    std::string name = depth == 0 ? std::string() : level(depth).name;
    opened = {s, array, 0, nullptr, std::move(name)};
    return true;
  }

  static bool keepKey(Level& object, const std::string& key) {
    if (!object.shape) return false;
    auto it = object.shape->members.find(toLowerAscii(key));
    object.member = it == object.shape->members.end() ? nullptr : it->second;
    if (object.member) object.name = key;
    return object.member != nullptr;
  }

  const JsonShape& shape_;
  std::vector<Level> levels_;
  std::string tooLong_;
};

}  // namespace

Result<Json> parseJsonShaped(std::string_view text, const JsonShape& shape, int maxDepth) {
  if (jsonNestingDepth(text) > maxDepth) {
    return {{}, Error::New("json nesting deeper than " + std::to_string(maxDepth) + " levels")};
  }
  ShapeFilter filter(shape, maxDepth);
  Json::parser_callback_t keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
    return filter.keep(depth, event, parsed);
  };
  return refusingFailures([&]() -> Result<Json> {
    Json doc = Json::parse(text, keep);
    if (!filter.tooLong().empty()) return {{}, Error::New(filter.tooLong())};
    return {std::move(doc), {}};
  });
}

Error expectObject(const Json& j) {
  if (j.is_null() || j.is_object()) return {};
  return Error::New("cannot convert " + describeJson(j) + " to object");
}

const Json* findMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(name));
  if (exact != object.end()) return &*exact;
  std::string want = toLowerAscii(name);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (toLowerAscii(it.key()) == want) return &it.value();
  }
  return nullptr;
}

}  // namespace vessa
