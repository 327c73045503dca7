/*
 * Builds JSON text by appending to one string, with no tree in between. Each value passes through
 * beforeValue(), which places commas and line breaks from two pieces of state: a stack with one
 * flag per open container, and a mark that a key was just written. Callers must pair each begin
 * with its matching end and call key() before each value in an object, as the writer checks
 * neither. The string and double encoders are free functions that need no writer.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace vessa {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xF];
  out += kHex[(cp >> 8) & 0xF];
  out += kHex[(cp >> 4) & 0xF];
  out += kHex[cp & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        // JSON allows these three unescaped; as escapes, a text such as "</script>" cannot close a
        // script element when the output is embedded in HTML.
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20)
            appendUnicodeEscape(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = utf8SequenceLength(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      appendUnicodeEscape(out, cp);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

std::string jsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendJsonString(out, s);
  return out;
}

std::string formatJsonDouble(double v) {
  if (!std::isfinite(v)) return "0";  // JSON has no NaN or infinity
  char buf[64];
  double a = std::fabs(v);
  // Zero is excluded so that it prints as "0", not "0e+00". The two limits also keep the fixed
  // form short enough for buf.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" -> "1e-7": the exponent without leading zeros.
    auto e = s.find('e');
    // e + 2 steps over the 'e' and the exponent's sign. In "1e-07" the erased range is index 3
    // alone; the loop stops before the last digit, so one digit remains.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') {
      size_t start = e + 2;
      size_t end = start;
      while (end + 1 < s.size() && s[end] == '0') ++end;
      s.erase(start, end - start);
    }
  }
  return s;
}

void JsonWriter::newline(int depth) {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(static_cast<size_t>(depth * indent_), ' ');
}

// A value after a key gets no comma, since key() has already placed it for the whole member.
// Outside any container the stack is empty and nothing is written.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasElements_.empty()) {
    if (hasElements_.back()) out_ += ',';
    hasElements_.back() = true;
    newline(static_cast<int>(hasElements_.size()));
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  hasElements_.push_back(false);
  return *this;
}

// Needs an open container, as back() on an empty stack is undefined. The flag is popped before the
// line break, so the bracket lines up with the line that opened the container; an empty one closes
// on the same line, as "{}".
JsonWriter& JsonWriter::close(char bracket) {
  bool had = hasElements_.back();
  hasElements_.pop_back();
  if (had) newline(static_cast<int>(hasElements_.size()));
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::endObject() { return close('}'); }

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  hasElements_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  beforeValue();
  out_ += formatJsonDouble(v);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::stringMap(const std::map<std::string, std::string>& m) {
  beginObject();
  for (const auto& [k, v] : m) key(k).string(v);  // std::map iterates in byte order
  return endObject();
}

JsonWriter& JsonWriter::stringArray(const std::vector<std::string>& items) {
  beginArray();
  for (const auto& s : items) string(s);
  return endArray();
}

}  // namespace vessa
