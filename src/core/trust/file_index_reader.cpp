// Reading a pack's file index. An index of a 20,000-file pack is about 4 MiB of JSON, read at every update
// (the new pack's and the installed one's), so it is read in one pass into the entries, with no document
// tree in between: members it does not know are skipped as they stream by, and the first value of the
// wrong kind ends the reading.
#include <limits>
#include <new>

#include "base/json_read.h"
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

// The SAX handler: where in the document the parser is, and what the next value goes into.
class IndexReader {
 public:
  explicit IndexReader(FileIndex& out) : out_(out) {}

  bool null() { return value({Scalar::kNull}); }
  bool boolean(bool) { return value({Scalar::kBoolean}); }
  bool number_integer(std::int64_t n) { return value({Scalar::kSigned, n}); }
  bool number_unsigned(std::uint64_t n) { return value({Scalar::kUnsigned, 0, n}); }
  bool number_float(double, const std::string& digits) {
    std::string text = digits;
    return value({Scalar::kFloat, 0, 0, &text});
  }
  bool string(std::string& s) { return value({Scalar::kString, 0, 0, &s}); }
  bool binary(Json::binary_t&) { return value({Scalar::kString}); }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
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

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the explanation.
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
      what = what.substr(close + 2);
    }
    return failWith(Error::New(what));
  }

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

}  // namespace

Error parseFileIndex(std::string_view text, FileIndex& out) {
  if (static_cast<std::int64_t>(text.size()) > kFileIndexMaxBytes) return Error::New("file index: too large");
  FileIndex index;
  IndexReader reader(index);
  try {
    Json::sax_parse(text, &reader);
  } catch (const std::bad_alloc&) {
    return Error::New("file index: json document too large");
  } catch (const std::exception& e) {
    return Error::New(std::string("file index: invalid json: ") + e.what());
  }
  if (Error err = reader.result()) return wrap("file index", err);
  if (Error err = checkFileIndex(index)) return err;
  out = std::move(index);
  return {};
}

}  // namespace vessa
