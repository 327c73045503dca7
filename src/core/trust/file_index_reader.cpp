// Reading a pack's file index. An index of a 20,000-file pack is about 4 MiB of JSON, read at every update
// (the new pack's and the installed one's), so it is read in one pass into the entries, with no document
// tree and no token copied in between: members it does not know are skipped as they stream by, and the
// first value of the wrong kind ends the reading.
#include <charconv>
#include <limits>
#include <new>

#include "base/json_read.h"
#include "base/utf8.h"
#include "core/trust/file_index.h"

namespace vessa {

namespace {

// Most chunk hashes one entry may list: a stored entry no larger than the largest pack.
constexpr std::size_t kMaxChunks = static_cast<std::size_t>(kFileIndexMaxPackSize / kIndexChunkSize);

// The members the reader keeps; kNone is a member it skips.
enum class Member {
  kNone,
  kPackSHA256,
  kPackSize,
  kEntries,
  kPath,
  kSize,
  kSHA256,
  kOffset,
  kHeaderSize,
  kCompressedSize,
  kMethod,
  kCRC32,
  kMode,
  kChunks,
};

struct MemberName {
  const char* name;
  Member member;
};

constexpr MemberName kIndexMembers[] = {
    {"packSha256", Member::kPackSHA256}, {"packSize", Member::kPackSize}, {"entries", Member::kEntries}};
constexpr MemberName kEntryMembers[] = {{"path", Member::kPath},
                                        {"size", Member::kSize},
                                        {"sha256", Member::kSHA256},
                                        {"offset", Member::kOffset},
                                        {"headerSize", Member::kHeaderSize},
                                        {"compressedSize", Member::kCompressedSize},
                                        {"method", Member::kMethod},
                                        {"crc32", Member::kCRC32},
                                        {"mode", Member::kMode},
                                        {"chunks", Member::kChunks}};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A member's name matched as findMember matches it: the exact name wins over one in other letter case.
template <std::size_t N>
Member memberNamed(const MemberName (&names)[N], std::string_view key, bool& exact) {
  for (const MemberName& m : names) {
    if (key == m.name) {
      exact = true;
      return m.member;
    }
  }
  for (const MemberName& m : names) {
    if (equalIgnoringCase(key, m.name)) {
      exact = false;
      return m.member;
    }
  }
  return Member::kNone;
}

// One JSON value as the error texts of the document readers describe it.
struct Scalar {
  enum Kind { kNull, kBoolean, kString, kSigned, kUnsigned, kFloat, kObject, kArray } kind = kNull;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string* text = nullptr;  // a string's value, or a float's digits

  std::string describe() const {
    switch (kind) {
      case kNull:
        return "null";
      case kBoolean:
        return "boolean";
      case kString:
        return "string";
      case kSigned:
        return "number " + std::to_string(i);
      case kUnsigned:
        return "number " + std::to_string(u);
      case kFloat:
        return "number " + *text;
      case kObject:
        return "object";
      case kArray:
        return "array";
    }
    return "value";
  }
};

Error kindError(std::string_view want, const Scalar& v) {
  return Error::New("cannot convert " + v.describe() + " to " + std::string(want));
}

// The decoders of json_read.h, on a streamed value: null leaves the zero value.
Error decode(const Scalar& v, std::string& out) {
  if (v.kind == Scalar::kNull) return {};
  if (v.kind != Scalar::kString) return kindError("text", v);
  out = std::move(*v.text);
  return {};
}

Error decode(const Scalar& v, std::int64_t& out) {
  if (v.kind == Scalar::kNull) return {};
  if (v.kind == Scalar::kSigned) {
    out = v.i;
    return {};
  }
  if (v.kind == Scalar::kUnsigned && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.u);
    return {};
  }
  return kindError("64-bit integer", v);
}

Error decode(const Scalar& v, std::uint32_t& out) {
  if (v.kind == Scalar::kNull) return {};
  if (v.kind == Scalar::kUnsigned && v.u <= std::numeric_limits<std::uint32_t>::max()) {
    out = static_cast<std::uint32_t>(v.u);
    return {};
  }
  return kindError("32-bit unsigned integer", v);
}

// The reader's events: where in the document the reader is, and what the next value goes into.
class IndexReader {
 public:
  explicit IndexReader(FileIndex& out) : out_(out) {}

  bool null() { return value({Scalar::kNull}); }
  bool boolean(bool) { return value({Scalar::kBoolean}); }
  bool number_integer(std::int64_t n) { return value({Scalar::kSigned, n}); }
  bool number_unsigned(std::uint64_t n) { return value({Scalar::kUnsigned, 0, n}); }
  bool number_float(std::string digits) { return value({Scalar::kFloat, 0, 0, &digits}); }
  bool string(std::string& s) { return value({Scalar::kString, 0, 0, &s}); }

  bool start_object() { return open(false); }
  bool start_array() { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skipping_ > 0) return true;
    bool exact = false;
    const Member m = at_ == At::kIndex ? memberNamed(kIndexMembers, k, exact) : memberNamed(kEntryMembers, k, exact);
    // A member already given under its exact name keeps that value.
    const unsigned bit = 1u << static_cast<unsigned>(m);
    unsigned& given = at_ == At::kIndex ? indexExact_ : entryExact_;
    if (m == Member::kNone || (!exact && (given & bit))) {
      next_ = Member::kNone;
      return true;
    }
    if (exact) given |= bit;
    next_ = m;
    name_ = k;
    return true;
  }

  // The text is not JSON: `what` says where and why.
  bool syntaxError(std::string what) { return failWith(Error::New("syntax error " + what)); }

  Error result() {
    if (err_) return err_;
    if (!sawEntries_) return Error::New("entries: not an array");
    return {};
  }

 private:
  enum class At { kTop, kIndex, kEntries, kEntry, kChunks };

  bool failWith(Error err) {
    if (!err_) err_ = std::move(err);
    return false;
  }

  std::string whereInEntries() const { return "entries: " + std::to_string(out_.Entries.size() - 1); }

  bool open(bool array) {
    if (++depth_ > kJsonMaxDepth) {
      return failWith(Error::New("json nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels"));
    }
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    const Scalar kind{array ? Scalar::kArray : Scalar::kObject};
    switch (at_) {
      case At::kTop:
        if (array) return failWith(Error::New("not an object"));
        at_ = At::kIndex;
        return true;
      case At::kIndex:
        if (next_ == Member::kEntries) {
          if (!array) return failWith(Error::New("entries: not an array"));
          out_.Entries.clear();
          sawEntries_ = true;
          at_ = At::kEntries;
          return true;
        }
        return startSkipping(kind);
      case At::kEntries:
        if (array)
          return failWith(Error::New("entries: " + std::to_string(out_.Entries.size()) + ": not an object: array"));
        if (out_.Entries.size() >= kFileIndexMaxEntries) {
          return failWith(Error::New("entries: more than " + std::to_string(kFileIndexMaxEntries) + " elements"));
        }
        out_.Entries.emplace_back();
        entryExact_ = 0;
        at_ = At::kEntry;
        return true;
      case At::kEntry:
        if (next_ == Member::kChunks) {
          if (!array) return failWith(Error::New(whereInEntries() + ": chunks: not an array: object"));
          out_.Entries.back().Chunks.clear();
          at_ = At::kChunks;
          return true;
        }
        return startSkipping(kind);
      case At::kChunks:
        return failWith(Error::New(whereInEntries() + ": chunks: " + kindError("text", kind).text()));
    }
    return true;
  }

  // A container whose member is not kept is skipped to its end; a kept member that is no text or number is
  // an error.
  bool startSkipping(const Scalar& kind) {
    if (next_ != Member::kNone) return value(kind);
    skipping_ = 1;
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    switch (at_) {
      case At::kChunks:
        at_ = At::kEntry;
        break;
      case At::kEntry:
        at_ = At::kEntries;
        break;
      case At::kEntries:
        at_ = At::kIndex;
        break;
      default:
        at_ = At::kTop;
        break;
    }
    next_ = Member::kNone;
    return true;
  }

  bool value(const Scalar& v) {
    if (skipping_ > 0) return true;
    switch (at_) {
      case At::kTop:
        return failWith(Error::New("not an object"));
      case At::kIndex:
        return indexMember(v);
      case At::kEntries:
        return failWith(
            Error::New("entries: " + std::to_string(out_.Entries.size()) + ": not an object: " + v.describe()));
      case At::kEntry:
        if (Error err = entryMember(v, out_.Entries.back())) return failWith(wrap(whereInEntries(), err));
        return true;
      case At::kChunks:
        return chunk(v);
    }
    return true;
  }

  bool indexMember(const Scalar& v) {
    Error err;
    switch (next_) {
      case Member::kPackSHA256:
        err = decode(v, out_.PackSHA256);
        break;
      case Member::kPackSize:
        err = decode(v, out_.PackSize);
        break;
      case Member::kEntries:
        return failWith(Error::New("entries: not an array"));
      default:
        break;
    }
    if (err) return failWith(wrap(name_, err));
    return true;
  }

  Error entryMember(const Scalar& v, FileIndexEntry& e) {
    Error err;
    switch (next_) {
      case Member::kPath:
        err = decode(v, e.Path);
        break;
      case Member::kSize:
        err = decode(v, e.Size);
        break;
      case Member::kSHA256:
        err = decode(v, e.SHA256);
        break;
      case Member::kOffset:
        err = decode(v, e.Offset);
        break;
      case Member::kHeaderSize:
        err = decode(v, e.HeaderSize);
        break;
      case Member::kCompressedSize:
        err = decode(v, e.CompressedSize);
        break;
      case Member::kMethod:
        err = decode(v, e.Method);
        break;
      case Member::kCRC32:
        err = decode(v, e.CRC32);
        break;
      case Member::kMode:
        err = decode(v, e.Mode);
        break;
      case Member::kChunks:
        if (v.kind != Scalar::kNull) return Error::New("chunks: not an array: " + v.describe());
        e.Chunks.clear();
        break;
      default:
        break;
    }
    return err ? wrap(name_, err) : Error{};
  }

  bool chunk(const Scalar& v) {
    std::vector<std::string>& chunks = out_.Entries.back().Chunks;
    if (chunks.size() >= kMaxChunks) {
      return failWith(Error::New(whereInEntries() + ": chunks: more than " + std::to_string(kMaxChunks) + " elements"));
    }
    std::string h;
    if (Error err = decode(v, h)) return failWith(wrap(whereInEntries() + ": chunks", err));
    chunks.push_back(std::move(h));
    return true;
  }

  FileIndex& out_;
  At at_ = At::kTop;
  Member next_ = Member::kNone;
  std::string name_;  // the kept member's name as written, for error texts
  // The members given under their exact names, of the index and of the entry being read.
  unsigned indexExact_ = 0;
  unsigned entryExact_ = 0;
  int depth_ = 0;
  int skipping_ = 0;  // open containers of a skipped member
  bool sawEntries_ = false;
  Error err_;
};

// Strict JSON (RFC 8259) read from the text straight into a handler's events, one value at a time: no token
// is copied but strings, and a string without escapes is copied in one piece. The handler returning false
// ends the reading; so does its depth limit, before the nesting could grow the stack.
template <class Handler>
class JsonEvents {
 public:
  JsonEvents(std::string_view text, Handler& h) : t_(text), h_(h) {}

  bool document() {
    if (!value()) return false;
    space();
    if (i_ != t_.size()) return fail("after the document");
    return true;
  }

 private:
  bool fail(const std::string& what) { return h_.syntaxError("at byte " + std::to_string(i_) + ": " + what); }
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }

  bool value() {
    space();
    if (i_ >= t_.size()) return fail("unexpected end of input");
    switch (t_[i_]) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string() && h_.string(buf_);
      case 't':
        return literal("true") && h_.boolean(true);
      case 'f':
        return literal("false") && h_.boolean(false);
      case 'n':
        return literal("null") && h_.null();
      default:
        return number();
    }
  }

  bool object() {
    ++i_;
    if (!h_.start_object()) return false;
    space();
    if (at('}')) {
      ++i_;
      return h_.end_object();
    }
    for (;;) {
      space();
      if (!at('"')) return fail("a member name expected");
      if (!string() || !h_.key(buf_)) return false;
      space();
      if (!at(':')) return fail("':' expected");
      ++i_;
      if (!value()) return false;
      space();
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at('}')) return fail("',' or '}' expected");
      ++i_;
      return h_.end_object();
    }
  }

  bool array() {
    ++i_;
    if (!h_.start_array()) return false;
    space();
    if (at(']')) {
      ++i_;
      return h_.end_array();
    }
    for (;;) {
      if (!value()) return false;
      space();
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at(']')) return fail("',' or ']' expected");
      ++i_;
      return h_.end_array();
    }
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return fail("invalid literal");
    i_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t from = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > from;
  }

  bool number() {
    const std::size_t from = i_;
    const bool negative = at('-');
    if (negative) ++i_;
    if (at('0')) {
      ++i_;
    } else if (i_ >= t_.size() || t_[i_] < '1' || t_[i_] > '9' || !digits()) {
      return fail("invalid number or literal");
    }
    bool integer = true;
    if (at('.')) {
      ++i_;
      if (!digits()) return fail("invalid number");
      integer = false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return fail("invalid number");
      integer = false;
    }
    const std::string_view text = t_.substr(from, i_ - from);
    if (integer && negative) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec == std::errc() && end == text.data() + text.size()) return h_.number_integer(n);
    } else if (integer) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec == std::errc() && end == text.data() + text.size()) return h_.number_unsigned(n);
    }
    // A fraction, an exponent, or an integer too large for 64 bits: a number no index member takes.
    return h_.number_float(std::string(text));
  }

  int hex4() {
    if (t_.size() - i_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_++];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A "\u" escape (after its "u"), with the low half that must follow a high surrogate.
  bool unicodeEscape() {
    const int hi = hex4();
    if (hi < 0) return fail("invalid \\u escape");
    char32_t cp = static_cast<char32_t>(hi);
    if (hi >= 0xDC00 && hi <= 0xDFFF) return fail("a lone low surrogate");
    if (hi >= 0xD800 && hi <= 0xDBFF) {
      if (t_.substr(i_, 2) != "\\u") return fail("a high surrogate without its low half");
      i_ += 2;
      const int lo = hex4();
      if (lo < 0xDC00 || lo > 0xDFFF) return fail("a high surrogate without its low half");
      cp = 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
    }
    appendUtf8(buf_, cp);
    return true;
  }

  // A string into buf_, from its opening quote.
  bool string() {
    ++i_;
    buf_.clear();
    bool plain = true;  // no byte above 0x7F: nothing to check as UTF-8
    for (;;) {
      const std::size_t from = i_;
      while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\' && static_cast<unsigned char>(t_[i_]) >= 0x20) {
        plain &= static_cast<unsigned char>(t_[i_]) < 0x80;
        ++i_;
      }
      buf_.append(t_.data() + from, i_ - from);
      if (i_ >= t_.size()) return fail("a string without its end");
      const char c = t_[i_++];
      if (c == '"') break;
      if (c != '\\') return fail("a control character in a string");
      if (i_ >= t_.size()) return fail("a string without its end");
      switch (t_[i_++]) {
        case '"':
          buf_ += '"';
          break;
        case '\\':
          buf_ += '\\';
          break;
        case '/':
          buf_ += '/';
          break;
        case 'b':
          buf_ += '\b';
          break;
        case 'f':
          buf_ += '\f';
          break;
        case 'n':
          buf_ += '\n';
          break;
        case 'r':
          buf_ += '\r';
          break;
        case 't':
          buf_ += '\t';
          break;
        case 'u':
          if (!unicodeEscape()) return false;
          break;
        default:
          return fail("an invalid escape");
      }
    }
    if (!plain && !isValidUtf8(buf_)) return fail("invalid UTF-8 in a string");
    return true;
  }

  std::string_view t_;
  Handler& h_;
  std::size_t i_ = 0;
  std::string buf_;
};

}  // namespace

Error parseFileIndex(std::string_view text, FileIndex& out) {
  if (static_cast<std::int64_t>(text.size()) > kFileIndexMaxBytes) return Error::New("file index: too large");
  FileIndex index;
  IndexReader reader(index);
  try {
    JsonEvents<IndexReader>(text, reader).document();
  } catch (const std::bad_alloc&) {
    return Error::New("file index: json document too large");
  }
  if (Error err = reader.result()) return wrap("file index", err);
  if (Error err = checkFileIndex(index)) return err;
  out = std::move(index);
  return {};
}

}  // namespace vessa
