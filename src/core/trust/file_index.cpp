/*
 * Checks pack file indexes, and writes, reads and verifies the signed document that names them. An
 * index is tested entry by entry first, then its names and byte ranges are sorted so that entries
 * can be compared with each other; parseFileIndex runs this check before it hands out an index. On
 * the document side one writer makes both the signed bytes and the published payload, and
 * verification rebuilds those bytes from the parsed fields instead of keeping the received text. A
 * received document is therefore parsed first and verified second, before its refs are relied on.
 * The only lasting state is constants built on first use.
 */
#include "core/trust/file_index.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text_util.h"
#include "core/common/paths.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/sha256.h"

namespace vessa {

namespace {

constexpr std::int64_t kMaxPackSize = kFileIndexMaxPackSize;
// A local header is 30 bytes with at most 64 KiB of name and 64 KiB of extra field.
constexpr std::int64_t kLocalHeaderFixed = 30;
// Name and extra field each have a 16-bit length in the ZIP format, so the longest header is 30 +
// 2 * 65535 = 131100 bytes.
constexpr std::int64_t kLocalHeaderMax = kLocalHeaderFixed + 2 * 65535;
// Marks the signed bytes as an index document; a game manifest's payload opens with "version".
constexpr std::string_view kDocumentKind = "file-indexes";

bool isHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  // Without an early way out, so that the compiler tests many digits at once: an index has tens of
  // thousands of hashes.
  bool hex = true;
  // The bitwise operators are deliberate: && and || would bring back a branch per digit.
  // Upper-case digits fail, so one hash has one spelling.
  for (char c : s) hex &= (c >= '0' && c <= '9') | (c >= 'a' && c <= 'f');
  return hex;
}

// The tests extraction makes on an entry name, on a stand-in destination.
Error checkEntryName(const std::string& name, bool isDir) {
  std::string slashed = name;
  // Backslashes count as separators from here on, so "..\x" is refused just as "../x" is. The
  // error texts still show the name as it was given.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (name.empty() || slashed.find("../") != std::string::npos || startsWith(slashed, "/") ||
      hasNonPortableElement(slashed) || slashed == ".." || std::string_view(slashed).ends_with("/..")) {
    return Error::New("invalid zip entry path: " + name);
  }
  if (slashed.find('\0') != std::string::npos) return Error::New("invalid zip entry path: " + name);
  static const std::string dest = joinPath({"/", "staging"});
  // The textual tests above catch the known forms; this one judges the joined path as a whole. The
  // destination is only compared with, so the folder need not exist.
  if (!pathWithin(joinPath({dest, slashed}), dest, isDir)) return Error::New("zip entry escapes dest dir: " + name);
  return {};
}

// Relies on packSize being in range already, which checkFileIndex ensures before its loop.
Error checkEntry(const FileIndexEntry& e, std::int64_t packSize) {
  if (Error err = checkEntryName(e.Path, e.isDir())) return err;
  if (!isHexDigest(e.SHA256)) return Error::New("sha256 is not 64 lower-case hex digits");
  if (e.Method != kZipStored && e.Method != kZipDeflated) {
    return Error::New("compression method " + std::to_string(e.Method) + " is neither stored nor deflated");
  }
  // The limit is 2^50 * 1024 = 2^60, which still fits a signed 64-bit integer and leaves room for
  // the rounding up in the chunk count below.
  if (e.Size < 0 || e.Size > kMaxPackSize * 1024) return Error::New("size out of range");
  // The order matters: rangeEnd() adds three numbers, so each is bounded first and the sum stays
  // below 2^52. The header must at least hold its fixed part and the name: a 9-byte path needs a
  // HeaderSize of 39 or more.
  if (e.Offset < 0 || e.HeaderSize < kLocalHeaderFixed + static_cast<std::int64_t>(e.Path.size()) ||
      e.HeaderSize > kLocalHeaderMax || e.CompressedSize < 0 || e.Offset > packSize || e.CompressedSize > packSize ||
      e.rangeEnd() > packSize) {
    return Error::New("bytes outside the pack (offset " + std::to_string(e.Offset) + ", header " +
                      std::to_string(e.HeaderSize) + ", compressed size " + std::to_string(e.CompressedSize) +
                      ", pack size " + std::to_string(packSize) + ")");
  }
  if (e.isDir() && (e.Size != 0 || !e.Chunks.empty())) return Error::New("a folder entry with content");
  if (e.Method == kZipStored && e.CompressedSize != e.Size) {
    return Error::New("stored entry whose compressed size differs from its size");
  }
  const bool chunked = e.Method == kZipStored && e.Size >= kIndexChunkedFrom;
  // Rounds up, so a shorter last chunk has its own hash: a stored entry of 8 MiB needs 8 hashes,
  // one byte more needs 9, one byte less needs none. Deflated entries list none at any size.
  const std::int64_t chunks = chunked ? (e.Size + kIndexChunkSize - 1) / kIndexChunkSize : 0;
  if (static_cast<std::int64_t>(e.Chunks.size()) != chunks) {
    return Error::New("lists " + std::to_string(e.Chunks.size()) + " chunk hashes, not " + std::to_string(chunks));
  }
  for (const std::string& c : e.Chunks) {
    if (!isHexDigest(c)) return Error::New("chunk sha256 is not 64 lower-case hex digits");
  }
  return {};
}

void writeEntry(JsonWriter& w, const FileIndexEntry& e) {
  w.beginObject();
  w.key("path").string(e.Path);
  w.key("size").number(e.Size);
  w.key("sha256").string(e.SHA256);
  w.key("offset").number(e.Offset);
  w.key("headerSize").number(e.HeaderSize);
  w.key("compressedSize").number(e.CompressedSize);
  w.key("method").number(e.Method);
  w.key("crc32").number(e.CRC32);
  w.key("mode").number(e.Mode);
  if (!e.Chunks.empty()) w.key("chunks").stringArray(e.Chunks);
  w.endObject();
}

// The shapes point at one another, so they are statics, built inner ones first; the pointers stay
// valid after the return.
const JsonShape& documentShape() {
  static const JsonShape ref{{{"pack", &jsonLeaf()},
                              {"packsha256", &jsonLeaf()},
                              {"url", &jsonLeaf()},
                              {"sha256", &jsonLeaf()},
                              {"size", &jsonLeaf()}}};
  static const JsonShape packs{{}, &ref, kGameManifestMaxPacks};
  static const JsonShape payload{{{"kind", &jsonLeaf()}, {"version", &jsonLeaf()}, {"packs", &packs}}};
  static const JsonShape doc{{{"payload", &payload}, {"signature", &jsonLeaf()}}};
  return doc;
}

// Member names and their order are part of what is signed: changing either makes signatures over
// the earlier form fail.
void writePayload(JsonWriter& w, const FileIndexPayload& p) {
  w.beginObject();
  w.key("kind").string(kDocumentKind);
  w.key("version").string(p.Version);
  w.key("packs").beginArray();
  for (const FileIndexRef& r : p.Packs) {
    w.beginObject();
    w.key("pack").string(r.Pack);
    w.key("packSha256").string(r.PackSHA256);
    w.key("url").string(r.URL);
    w.key("sha256").string(r.SHA256);
    w.key("size").number(r.Size);
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

}  // namespace

// The signed document holds a hash of this text's bytes, so any change in the output, even the
// final new line, changes that hash.
std::string fileIndexText(const FileIndex& index) {
  JsonWriter w;
  w.beginObject();
  w.key("packSha256").string(index.PackSHA256);
  w.key("packSize").number(index.PackSize);
  w.key("entries").beginArray();
  for (const FileIndexEntry& e : index.Entries) writeEntry(w, e);
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

Error checkFileIndex(const FileIndex& index) {
  if (!isHexDigest(index.PackSHA256)) return Error::New("file index: packSha256 is not 64 lower-case hex digits");
  if (index.PackSize <= 0 || index.PackSize > kMaxPackSize) return Error::New("file index: packSize out of range");
  // Views into the entries' own paths, valid because the index isn't changed during the check.
  std::vector<std::string_view> names;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  names.reserve(index.Entries.size());
  spans.reserve(index.Entries.size());
  for (std::size_t i = 0; i < index.Entries.size(); ++i) {
    const FileIndexEntry& e = index.Entries[i];
    if (Error err = checkEntry(e, index.PackSize)) {
      return wrap("file index: entry " + std::to_string(i) + (e.Path.empty() ? "" : " (" + e.Path + ")"), err);
    }
    names.emplace_back(e.Path);
    spans.emplace_back(e.Offset, e.rangeEnd());
  }
  // Sorted once rather than kept in a tree: an index has tens of thousands of names.
  std::sort(names.begin(), names.end());
  if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end()) {
    return Error::New("file index: entry named twice: " + std::string(*twice));
  }
  std::sort(spans.begin(), spans.end());
  // With the starts in order, comparing neighbours is enough. Ranges (0,100) and (100,180) pass,
  // since an end is exclusive; (0,100) and (90,180) fail at 90. Gaps are allowed.
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) {
      return Error::New("file index: entries overlap at offset " + std::to_string(spans[i].first));
    }
  }
  return {};
}

std::string canonicalPayload(const FileIndexPayload& p) {
  JsonWriter w;
  writePayload(w, p);
  return w.take();
}

// Indenting the payload here doesn't disturb the signature, which covers the compact form from
// canonicalPayload.
std::string fileIndexDocumentText(const FileIndexDocument& d) {
  JsonWriter w(2);
  w.beginObject();
  w.key("payload");
  writePayload(w, d.Payload);
  w.key("signature").string(d.Signature);
  w.endObject();
  return w.take() + "\n";
}

Error FileIndexDocument::Verify(std::string_view publicKey) const {
  if (publicKey.size() != kEd25519PublicKeySize) return Error::New(ErrorKind::Signature, "invalid public key");
  auto sig = base64Decode(trimSpace(Signature));
  if (sig.err) return wrap(ErrorKind::Signature, "invalid signature b64", sig.err);
  // Signs of reformatting in the received text don't matter, as the bytes are rebuilt from the
  // fields. A decoded signature of the wrong length also ends here, as a mismatch.
  if (!ed25519Verify(publicKey, canonicalPayload(Payload), sig.value))
    return Error::New(ErrorKind::Signature, "signature mismatch");
  return {};
}

Error parseFileIndexDocument(std::string_view text, FileIndexDocument& out) {
  if (static_cast<std::int64_t>(text.size()) > kIndexDocumentMaxBytes) {
    return Error::New("index document: too large");
  }
  auto doc = parseJsonShaped(text, documentShape());
  if (doc.err) return wrap("index document", doc.err);
  const Json& j = doc.value;
  if (!j.is_object()) return Error::New("index document: not an object");
  FileIndexDocument d;
  if (Error err = decodeMember(j, "signature", d.Signature)) return wrap("index document", err);
  const Json* payload = findMember(j, "payload");
  if (!payload || !payload->is_object()) return Error::New("index document: payload: not an object");
  std::string kind;
  if (Error err = decodeMember(*payload, "kind", kind)) return wrap("index document: payload", err);
  // The kind isn't kept in the result, and canonicalPayload always writes the constant, so a
  // differing kind has to be refused here; Verify couldn't notice it.
  if (kind != kDocumentKind) return Error::New("index document: payload: kind is not " + std::string(kDocumentKind));
  if (Error err = decodeMember(*payload, "version", d.Payload.Version)) return wrap("index document: payload", err);
  const Json* packs = findMember(*payload, "packs");
  if (!packs || !packs->is_array()) return Error::New("index document: payload: packs: not an array");
  for (std::size_t i = 0; i < packs->size(); ++i) {
    const Json& p = (*packs)[i];
    const std::string where = "index document: payload: packs: " + std::to_string(i);
    if (!p.is_object()) return Error::New(where + ": not an object");
    FileIndexRef r;
    if (Error err = decodeMember(p, "pack", r.Pack)) return wrap(where, err);
    if (Error err = decodeMember(p, "packSha256", r.PackSHA256)) return wrap(where, err);
    if (Error err = decodeMember(p, "url", r.URL)) return wrap(where, err);
    if (Error err = decodeMember(p, "sha256", r.SHA256)) return wrap(where, err);
    if (Error err = decodeMember(p, "size", r.Size)) return wrap(where, err);
    d.Payload.Packs.push_back(std::move(r));
  }
  // Assigned only once all members are read, so a failed parse leaves the caller's document as it
  // was.
  out = std::move(d);
  return {};
}

std::string fileIndexDocumentPath(std::string_view manifestPath, std::string_view version) {
  return siblingPath(manifestPath, "file_indexes/" + std::string(version) + ".json");
}

}  // namespace vessa
