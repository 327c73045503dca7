#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace vessa {

// A pack's file index: for every entry of the ZIP archive, what it unpacks to and where its bytes lie, so
// that a launcher can fetch single entries (or single chunks of a large stored entry) with range requests
// and check each against its hash before anything moves. The publisher writes it as indexes/<pack
// sha256>.json in the channel; the signed index document binds it to the pack.

// Large stored entries are hashed in chunks of this size, so that a change inside one costs a chunk.
inline constexpr std::int64_t kIndexChunkSize = 1 << 20;
// Stored entries from this size on carry chunk hashes.
inline constexpr std::int64_t kIndexChunkedFrom = 8 << 20;
// Far above what a real pack needs (a 20,000-file pack's index is about 6 MiB), low enough that a
// hostile document costs little before its hash is checked.
inline constexpr std::int64_t kFileIndexMaxBytes = 128 * 1024 * 1024;
inline constexpr std::size_t kFileIndexMaxEntries = 2'000'000;
inline constexpr std::int64_t kIndexDocumentMaxBytes = 4 * 1024 * 1024;
// No pack comes near this; keeping every offset and length below it keeps their sums far from overflow.
inline constexpr std::int64_t kFileIndexMaxPackSize = std::int64_t{1} << 50;

// ZIP compression methods an index may name.
inline constexpr std::uint32_t kZipStored = 0;
inline constexpr std::uint32_t kZipDeflated = 8;

struct FileIndexEntry {
  std::string Path;                 // as in the archive, "/"-separated; folders end in "/"
  std::int64_t Size = 0;            // unpacked
  std::string SHA256;               // of the unpacked content, lower-case hex
  std::int64_t Offset = 0;          // of the entry's local header in the pack
  std::int64_t HeaderSize = 0;      // the local header with its name and extra field
  std::int64_t CompressedSize = 0;  // the entry's data after the local header
  std::uint32_t Method = 0;
  std::uint32_t CRC32 = 0;
  std::uint32_t Mode = 0;           // Unix permission bits, 0 when the archive records none
  std::vector<std::string> Chunks;  // stored entries of kIndexChunkedFrom bytes or more: each chunk's SHA-256

  bool isDir() const { return !Path.empty() && Path.back() == '/'; }
  // Where the entry's local header starts and where its data ends.
  std::int64_t rangeEnd() const { return Offset + HeaderSize + CompressedSize; }
};

struct FileIndex {
  std::string PackSHA256;
  std::int64_t PackSize = 0;
  std::vector<FileIndexEntry> Entries;
};

// The index as the publisher writes it: compact JSON, members in a fixed order.
std::string fileIndexText(const FileIndex& index);

// Reads an index (its bytes already checked against the signed document) in one pass, keeping only the
// members it knows, refusing more than kFileIndexMaxEntries entries, then checks it with checkFileIndex.
[[nodiscard]] Error parseFileIndex(std::string_view text, FileIndex& out);

// What makes an index unusable, whatever signed it: an entry name that extraction would refuse (absolute,
// climbing out, not portable), a name used twice, a method other than stored or deflated, a stored entry
// whose sizes differ, chunk hashes that do not match the size, a hash that is not 64 hex digits, or bytes
// outside the pack (offsets and lengths bounded by PackSize) or overlapping another entry's.
[[nodiscard]] Error checkFileIndex(const FileIndex& index);

// One pack's index, as the signed document names it.
struct FileIndexRef {
  std::string Pack;        // the pack's name in the game manifest
  std::string PackSHA256;  // the pack the index describes
  std::string URL;         // of the index file
  std::string SHA256;      // of the index file's bytes
  std::int64_t Size = 0;   // of the index file
};

struct FileIndexPayload {
  std::string Version;  // the game version whose packs these are
  std::vector<FileIndexRef> Packs;
};

// The signed index document of one game version, signed with the game manifest's key. Its payload opens
// with a member no game manifest has, so neither document's signed bytes can stand for the other's.
struct FileIndexDocument {
  FileIndexPayload Payload;
  std::string Signature;

  // As GamePacksManifest::Verify: "invalid public key", "invalid signature b64: %w", "signature mismatch".
  [[nodiscard]] Error Verify(std::string_view publicKey) const;
};

// The exact bytes that are signed.
std::string canonicalPayload(const FileIndexPayload& p);
// The document as the publisher writes it (indented, ending in a new line).
std::string fileIndexDocumentText(const FileIndexDocument& d);
// Reads a document before its signature is checked: unknown members skipped unbuilt, at most
// kGameManifestMaxPacks packs.
[[nodiscard]] Error parseFileIndexDocument(std::string_view text, FileIndexDocument& out);

// Where the index document of `version` lies beside the game manifest at `manifestPath` (a URL or a path):
// "<manifest folder>/file_indexes/<version>.json". Empty when the manifest path has no folder.
std::string fileIndexDocumentPath(std::string_view manifestPath, std::string_view version);

}  // namespace vessa
