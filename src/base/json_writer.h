#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vessa {

// Writes JSON with the fixed encodings every record of the launcher uses: members in the order they are
// written, compact or two-space indented, "<" ">" "&" U+2028 U+2029 and control characters escaped,
// and each byte that is not part of valid UTF-8 written as \ufffd.
class JsonWriter {
 public:
  // indent 0 gives the compact form; 2 gives the indented form of the state files.
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The member name of the next value.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view s);
  JsonWriter& number(std::int64_t v);
  JsonWriter& number(std::uint64_t v);
  JsonWriter& number(std::int32_t v) { return number(static_cast<std::int64_t>(v)); }
  JsonWriter& number(std::uint32_t v) { return number(static_cast<std::uint64_t>(v)); }
  JsonWriter& number(double v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  // A value that is already JSON text (compact); inserted as it stands.
  JsonWriter& raw(std::string_view json);

  // A map of texts with its keys in ascending byte order.
  JsonWriter& stringMap(const std::map<std::string, std::string>& m);
  JsonWriter& stringArray(const std::vector<std::string>& items);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline(int depth);
  JsonWriter& close(char bracket);

  std::string out_;
  int indent_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> hasElements_;
  bool afterKey_ = false;
};

// Appends `s` as a quoted, escaped JSON string.
void appendJsonString(std::string& out, std::string_view s);
// `s` as a quoted, escaped JSON string.
std::string jsonQuote(std::string_view s);
// The shortest text that reads back as the same double (never an exponent between 1e-6 and 1e21).
std::string formatJsonDouble(double v);

}  // namespace vessa
