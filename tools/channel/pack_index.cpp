/*
 * Builds the index of a ZIP pack and compares a published index with a freshly built one. The
 * central directory is parsed here by hand, because the index needs raw offsets and header
 * lengths, while libzip unpacks the content for hashing. Both views are joined by position: entry
 * i of the parsed directory is taken to be libzip's entry i. The comparison runs the same build
 * again, so the two share one definition of a correct index.
 */
#include "pack_index.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "core/install/zip_local_header.h"
#include "core/trust/sha256.h"

namespace vessa::channel {

namespace {

// Record signatures as zipLe32 reads them: the bytes 50 4B 01 02 in the file become 0x02014b50.
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kEndFixed = 22;
constexpr std::uint8_t kMadeByUnix = 3;

struct ZipDiscard {
  // Discarding closes the archive without writing anything back to the pack.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class PackFile {
 public:
  explicit PackFile(const std::string& path) : in_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(in_); }
  // Returns exactly n bytes or an error, so callers may decode fixed offsets without checking the
  // length again.
  Result<std::string> read(std::uint64_t at, std::size_t n) {
    std::string out(n, '\0');
    // A short read leaves the stream in a failed state, which would make the next seek fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(out.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(in_.gcount()) != n) return {{}, Error::New("archive cut short")};
    return {std::move(out), {}};
  }

 private:
  std::ifstream in_;
};

struct Central {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  // Wider than the 32-bit directory fields, since a ZIP64 extra field can replace them. The offset
  // is that of the local header, not of the data.
  std::uint64_t size = 0, compressedSize = 0, offset = 0;
  std::uint32_t mode = 0;
};

// The central directory: where it starts and how many entries it has, from the end record (or its ZIP64 form).
Result<std::vector<Central>> readCentral(PackFile& f, std::uint64_t fileSize) {
  // The end record is followed by a comment of at most 65535 bytes, so it must start within this
  // tail. A smaller file is read whole.
  const std::uint64_t tailLen = std::min<std::uint64_t>(fileSize, kEndFixed + 65535);
  auto tail = f.read(fileSize - tailLen, tailLen);
  if (tail.err) return {{}, tail.err};
  const std::string& t = tail.value;
  std::size_t end = std::string::npos;
  // Searches backwards for the last signature. The test decrements i before the body runs: a
  // 100-byte tail starts at 79 and first looks at 78, the last place where 22 bytes fit. A tail
  // under 22 bytes gives no pass at all.
  for (std::size_t i = t.size() >= kEndFixed ? t.size() - kEndFixed + 1 : 0; i-- > 0;) {
    if (zipLe32(t, i) == kEndSignature) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) return {{}, Error::New("no end of central directory record")};
  std::uint64_t count = zipLe16(t, end + 10);
  std::uint64_t cdOffset = zipLe32(t, end + 16);
  // Saturated fields mean that the real values may be in the ZIP64 record, whose 20-byte locator
  // sits right before the end record. Without a locator they are taken literally, as 65535 entries
  // is also a valid count.
  if ((count == 0xFFFF || cdOffset == 0xFFFFFFFF) && end >= 20 && zipLe32(t, end - 20) == kZip64LocatorSignature) {
    auto rec = f.read(zipLe64(t, end - 20 + 8), 56);
    if (rec.err || zipLe32(rec.value, 0) != kZip64EndSignature) return {{}, Error::New("bad ZIP64 end record")};
    count = zipLe64(rec.value, 32);
    cdOffset = zipLe64(rec.value, 48);
  }
  std::vector<Central> out;
  std::uint64_t at = cdOffset;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto fixed = f.read(at, kCentralFixed);
    if (fixed.err || zipLe32(fixed.value, 0) != kCentralSignature) {
      return {{}, Error::New("central directory entry " + std::to_string(i) + " unreadable")};
    }
    const std::string& h = fixed.value;
    const std::size_t nameLen = zipLe16(h, 28), extraLen = zipLe16(h, 30), commentLen = zipLe16(h, 32);
    // Name and extra field are adjacent and read together. The entry comment is not read, but its
    // length still counts in the step to the next entry.
    auto var = f.read(at + kCentralFixed, nameLen + extraLen);
    if (var.err) return {{}, var.err};
    Central c;
    c.name = var.value.substr(0, nameLen);
    c.method = zipLe16(h, 10);
    c.crc = zipLe32(h, 16);
    c.compressedSize = zipLe32(h, 20);
    c.size = zipLe32(h, 24);
    c.offset = zipLe32(h, 42);
    if ((c.size == 0xFFFFFFFF || c.compressedSize == 0xFFFFFFFF || c.offset == 0xFFFFFFFF) &&
        !applyZip64Extra(std::string_view(var.value).substr(nameLen), &c.size, &c.compressedSize, &c.offset)) {
      return {{}, Error::New("entry " + c.name + ": ZIP64 field missing")};
    }
    // The high byte of "version made by" names the host system. For Unix the upper half of the
    // external attributes is the file mode, and the mask drops the file type: 0100755 becomes
    // 0755. Entries from other systems keep mode 0.
    if (static_cast<std::uint8_t>(zipLe16(h, 4) >> 8) == kMadeByUnix) c.mode = (zipLe32(h, 38) >> 16) & 07777;
    out.push_back(std::move(c));
    at += kCentralFixed + nameLen + extraLen + commentLen;
  }
  return {std::move(out), {}};
}

// Hashes the unpacked content of entry `i` (libzip checks its CRC-32 and size at the end).
Error hashContent(zip_t* z, zip_uint64_t i, FileIndexEntry& e) {
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(z, i, 0));
  if (!file) return Error::New(std::string("open entry: ") + zip_strerror(z));
  // Only a stored entry has the same bytes in the pack as unpacked, so its chunk hashes also match
  // byte ranges of the archive.
  const bool chunked = e.Method == kZipStored && e.Size >= kIndexChunkedFrom;
  Sha256 whole;
  auto chunk = std::make_unique<Sha256>();
  std::int64_t inChunk = 0;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
    if (n < 0) return Error::New(std::string("read entry: ") + zip_file_strerror(file.get()));
    if (n == 0) break;
    whole.update(buf.data(), static_cast<std::size_t>(n));
    // One read may cross a chunk border. With 1 MiB chunks, 1000000 bytes already in the chunk and
    // 262144 read, the first pass takes 48576 and closes the chunk, and the second puts 213568
    // into the next.
    for (std::int64_t at = 0; chunked && at < n;) {
      const std::int64_t take = std::min<std::int64_t>(n - at, kIndexChunkSize - inChunk);
      chunk->update(buf.data() + at, static_cast<std::size_t>(take));
      at += take;
      inChunk += take;
      if (inChunk == kIndexChunkSize) {
        auto h = chunk->finishHex();
        if (h.err) return h.err;
        e.Chunks.push_back(std::move(h.value));
        chunk = std::make_unique<Sha256>();
        inChunk = 0;
      }
    }
  }
  // The last, shorter chunk. A size that is an exact multiple leaves inChunk at 0, so no hash of
  // an empty chunk is added.
  if (chunked && inChunk > 0) {
    auto h = chunk->finishHex();
    if (h.err) return h.err;
    e.Chunks.push_back(std::move(h.value));
  }
  auto h = whole.finishHex();
  if (h.err) return h.err;
  e.SHA256 = std::move(h.value);
  return {};
}

}  // namespace

// `packSha256` is copied into the index as given; it is not computed from the file here.
Result<FileIndex> buildFileIndex(const std::string& zipPath, const std::string& packSha256) {
  PackFile f(zipPath);
  if (!f.ok()) return {{}, Error::New("open " + zipPath)};
  FileIndex index;
  index.PackSHA256 = packSha256;
  {
    std::ifstream probe(zipPath, std::ios::binary | std::ios::ate);
    index.PackSize = static_cast<std::int64_t>(probe.tellg());
  }
  auto central = readCentral(f, static_cast<std::uint64_t>(index.PackSize));
  if (central.err) return {{}, wrap(zipPath, central.err)};
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!z) return {{}, Error::New("open " + zipPath + " as a ZIP archive")};
  // hashContent opens entries by number, so differing counts would pair names with the wrong
  // content.
  if (zip_get_num_entries(z.get(), 0) != static_cast<zip_int64_t>(central.value.size())) {
    return {{}, Error::New(zipPath + ": libzip sees another number of entries")};
  }
  for (std::size_t i = 0; i < central.value.size(); ++i) {
    const Central& c = central.value[i];
    // Also keeps the remaining length computed below above zero.
    if (c.offset >= static_cast<std::uint64_t>(index.PackSize))
      return {{}, Error::New("entry " + c.name + ": past the end")};
    // Name and extra field have 16-bit lengths, so no local header is longer. Near the end of the
    // pack the read is cut to what remains.
    const std::int64_t headerMax = kZipLocalHeaderFixed + 2 * 65535;
    auto local = f.read(
        c.offset, static_cast<std::size_t>(std::min(headerMax, index.PackSize - static_cast<std::int64_t>(c.offset))));
    if (local.err) return {{}, wrap("entry " + c.name, local.err)};
    auto header = parseZipLocalHeader(local.value);
    if (header.err) return {{}, wrap("entry " + c.name, header.err)};
    FileIndexEntry e;
    e.Path = c.name;
    e.Size = static_cast<std::int64_t>(c.size);
    e.Offset = static_cast<std::int64_t>(c.offset);
    e.HeaderSize = static_cast<std::int64_t>(header.value.HeaderSize);
    e.CompressedSize = static_cast<std::int64_t>(c.compressedSize);
    e.Method = c.method;
    e.CRC32 = c.crc;
    e.Mode = c.mode;
    if (!e.isDir()) {
      if (Error err = hashContent(z.get(), i, e)) return {{}, wrap("entry " + c.name, err)};
    } else {
      e.SHA256 = sha256Hex("");
    }
    if (Error err = checkLocalHeader(header.value, e)) return {{}, err};
    index.Entries.push_back(std::move(e));
  }
  if (Error err = checkFileIndex(index)) return {{}, wrap(zipPath, err)};
  return {std::move(index), {}};
}

std::vector<std::string> fileIndexProblems(const std::string& published, const std::string& zipPath,
                                           const std::string& packSha256) {
  FileIndex got;
  // An index that cannot be parsed, or a pack that cannot be indexed, gives a single problem and
  // no comparison.
  if (Error err = parseFileIndex(published, got)) return {err.text()};
  auto want = buildFileIndex(zipPath, packSha256);
  if (want.err) return {"cannot index the pack: " + want.err.text()};
  std::vector<std::string> problems;
  if (got.PackSHA256 != want.value.PackSHA256 || got.PackSize != want.value.PackSize) {
    problems.push_back("describes another pack (sha256 " + got.PackSHA256 + ", " + std::to_string(got.PackSize) +
                       " bytes)");
  }
  if (got.Entries.size() != want.value.Entries.size()) {
    problems.push_back("lists " + std::to_string(got.Entries.size()) + " entries, the pack has " +
                       std::to_string(want.value.Entries.size()));
  }
  // Entries are compared by position up to the shorter list. If the second of three is missing
  // from the published index, the count is reported, and entry 1 as well, because the third now
  // stands against the second.
  for (std::size_t i = 0; i < std::min(got.Entries.size(), want.value.Entries.size()); ++i) {
    const FileIndexEntry& a = got.Entries[i];
    const FileIndexEntry& b = want.value.Entries[i];
    if (a.Path != b.Path || a.Size != b.Size || a.SHA256 != b.SHA256 || a.Offset != b.Offset ||
        a.HeaderSize != b.HeaderSize || a.CompressedSize != b.CompressedSize || a.Method != b.Method ||
        a.CRC32 != b.CRC32 || a.Mode != b.Mode || a.Chunks != b.Chunks) {
      problems.push_back("entry " + std::to_string(i) + " (" + a.Path + ") disagrees with the pack's " + b.Path);
    }
  }
  return problems;
}

}  // namespace vessa::channel
