/*
 * Tests the file index of a pack in two layers. The first three tests write an index with
 * fileIndexText, alter the index or its text, and read it with parseFileIndex, which either fills
 * the result or returns an error and leaves it alone. The last two cover the signed document that
 * lists the index of each pack: its canonical payload, its signature, how it is told apart from a
 * game manifest, and the URL it is found under. An Error that tests false means success
 * throughout.
 */
#include "core/trust/file_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/sha256.h"

namespace vessa {
namespace {

// One well-formed hash serves for both files and all chunks: the parser sees only the index text
// and no content, so it can judge just the form of a hash.
const std::string kSha = sha256Hex("content");

// A folder, a deflated file and a stored file with chunk hashes, laid out as a real archive would be.
FileIndex sampleIndex() {
  FileIndex index;
  index.PackSHA256 = sha256Hex("pack");
  index.PackSize = 10 << 20;
  // The header size is the 30 fixed bytes of a zip local header plus the name: 34 for "bin/", 38
  // for "bin/game", 42 for "data/big.pak". Each entry begins where the one before it ends: 0 + 34
  // + 0 = 34, then 34 + 38 + 50 = 122. Cases that change one of these numbers rely on the rest
  // fitting together.
  index.Entries.push_back({"bin/", 0, sha256Hex(""), 0, 34, 0, kZipStored, 0, 0755, {}});
  index.Entries.push_back({"bin/game", 70, kSha, 34, 38, 50, kZipDeflated, 0xFFFFFFFFu, 0755, {}});
  // One byte more than 8 MiB, which takes nine chunk hashes. The entry ends at 122 + 42 + 8388609
  // = 8388773, inside the pack of 10485760 bytes.
  FileIndexEntry big{"data/big.pak", (8 << 20) + 1, kSha, 122, 42, (8 << 20) + 1, kZipStored, 7, 0644, {}};
  big.Chunks.assign(9, kSha);
  index.Entries.push_back(big);
  return index;
}

TEST(FileIndex, WritesAndReadsBackEveryMember) {
  const FileIndex index = sampleIndex();
  const std::string text = fileIndexText(index);
  FileIndex back;
  ASSERT_FALSE(parseFileIndex(text, back));
  // Comparing the written text covers the members that are not checked one by one below.
  EXPECT_EQ(fileIndexText(back), text);
  ASSERT_EQ(back.Entries.size(), 3u);
  // The largest 32-bit value would come back changed if the checksum went through a signed or
  // narrower type.
  EXPECT_EQ(back.Entries[1].CRC32, 0xFFFFFFFFu);
  EXPECT_EQ(back.Entries[2].Chunks.size(), 9u);
  EXPECT_EQ(back.Entries[2].rangeEnd(), 122 + 42 + (8 << 20) + 1);
  EXPECT_TRUE(back.Entries[0].isDir());
  // Members it does not know are skipped; letter case of member names does not matter.
  std::string loose = text;
  loose.replace(loose.find("\"packSize\""), 10, "\"extra\":{\"deep\":[1,2,3]},\"PACKSIZE\"");
  // back still holds the entries of the first read, so equal text afterwards also shows that
  // parsing replaces old entries and does not add to them.
  ASSERT_FALSE(parseFileIndex(loose, back)) << loose;
  EXPECT_EQ(fileIndexText(back), text);
}

TEST(FileIndex, RefusesWhatExtractionOrTheRangesCouldNotTrust) {
  struct Case {
    const char* name;
    std::function<void(FileIndex&)> change;
    const char* error;
  };
  // Each case breaks the valid sample in one place and names a part of the message it must cause.
  // An offset of 10 MiB - 10 leaves ten bytes for an entry that needs far more. INT64_MAX as a
  // length would overflow if it were simply added to the offset. Offset 20 lies within the first
  // entry's 34 bytes. A header of 30 bytes has no room for the name.
  const std::vector<Case> cases = {
      {"climbs out", [](FileIndex& i) { i.Entries[1].Path = "../game"; }, "invalid zip entry path: ../game"},
      {"climbs out at the end", [](FileIndex& i) { i.Entries[1].Path = "bin/.."; }, "invalid zip entry path"},
      {"absolute", [](FileIndex& i) { i.Entries[1].Path = "/etc/passwd"; }, "invalid zip entry path"},
      {"backslash climb", [](FileIndex& i) { i.Entries[1].Path = "bin\\..\\..\\x"; }, "invalid zip entry path"},
      {"device name", [](FileIndex& i) { i.Entries[1].Path = "bin/con.txt"; }, "invalid zip entry path"},
      {"stream name", [](FileIndex& i) { i.Entries[1].Path = "bin/a:b"; }, "invalid zip entry path"},
      {"empty name", [](FileIndex& i) { i.Entries[1].Path = ""; }, "invalid zip entry path"},
      {"named twice",
       [](FileIndex& i) {
         // The longer name needs a header of 38 bytes, or the size check would refuse the entry.
         // It now ends at 38, past the next entry's start at 34, so the case also shows that the
         // double name is reported before the overlap.
         i.Entries[0].Path = "bin/game";
         i.Entries[0].HeaderSize = 38;
       },
       "entry named twice: bin/game"},
      {"past the pack", [](FileIndex& i) { i.Entries[2].Offset = (10 << 20) - 10; }, "bytes outside the pack"},
      {"negative offset", [](FileIndex& i) { i.Entries[1].Offset = -1; }, "bytes outside the pack"},
      {"huge length", [](FileIndex& i) { i.Entries[1].CompressedSize = INT64_MAX; }, "bytes outside the pack"},
      {"header shorter than its name", [](FileIndex& i) { i.Entries[1].HeaderSize = 30; }, "bytes outside the pack"},
      {"overlapping", [](FileIndex& i) { i.Entries[1].Offset = 20; }, "entries overlap at offset"},
      {"unknown method", [](FileIndex& i) { i.Entries[1].Method = 12; }, "neither stored nor deflated"},
      {"stored sizes differ", [](FileIndex& i) { i.Entries[2].CompressedSize -= 1; }, "compressed size differs"},
      {"chunks missing", [](FileIndex& i) { i.Entries[2].Chunks.pop_back(); }, "lists 8 chunk hashes, not 9"},
      {"chunks on a small entry", [](FileIndex& i) { i.Entries[1].Chunks = {kSha}; }, "lists 1 chunk hashes, not 0"},
      {"bad chunk hash", [](FileIndex& i) { i.Entries[2].Chunks[3] = "xy"; }, "chunk sha256 is not"},
      {"upper-case hash", [](FileIndex& i) { i.Entries[1].SHA256 = sha256Hex("a").substr(0, 63) + "A"; },
       "sha256 is not 64"},
      {"folder with content", [](FileIndex& i) { i.Entries[0].Size = 5; }, "a folder entry with content"},
      {"no pack size", [](FileIndex& i) { i.PackSize = 0; }, "packSize out of range"},
      {"bad pack hash", [](FileIndex& i) { i.PackSHA256 = "abc"; }, "packSha256 is not"},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case, so that changes do not add up.
    FileIndex index = sampleIndex();
    c.change(index);
    FileIndex out;
    // A mark that a refused parse must leave in place.
    out.PackSize = 42;
    // The broken index travels as text, so fileIndexText has to write it out without checking it.
    Error err = parseFileIndex(fileIndexText(index), out);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.text().find(c.error), std::string::npos) << c.name << ": " << err.text();
    EXPECT_EQ(out.PackSize, 42) << c.name << ": nothing is given back from a refused index";
  }
  // Numbers of the wrong kind and documents of the wrong shape are refused, not guessed at.
  for (const char* text : {R"({"packSha256":"x","packSize":1,"entries":[{"size":-1.5}]})",
                           R"({"packSha256":"x","packSize":1,"entries":{}})", R"({"packSize":"1"})", "[]", "{",
                           R"({"packSha256":"x","packSize":1,"entries":[{"method":-1}]})"}) {
    FileIndex out;
    EXPECT_TRUE(parseFileIndex(text, out)) << text;
  }
  // Nesting and size caps.
  FileIndex out;
  // Only the refusal is checked here; an array at the top is refused in any case. The next test
  // checks the message about depth.
  EXPECT_TRUE(parseFileIndex(std::string(200, '[') + std::string(200, ']'), out));
}

// The index is read in one pass without a document tree; it reads what the other readers of the
// channel's documents read: null leaves the zero value, an exactly named member wins over one in other
// letter case, members it does not know are skipped however deep, and a value of the wrong kind is refused
// with its place.
TEST(FileIndex, ReadsInOnePassByTheRulesOfTheOtherDocuments) {
  const std::string sha = kSha;
  // Builds a whole document around the entries. Text given as top lands before "entries" and has
  // to bring its own closing comma.
  auto doc = [&](const std::string& entry, const std::string& top = "") {
    return R"({"packSha256":")" + sha256Hex("pack") + R"(","packSize":1000,)" + top + R"("entries":[)" + entry + "]}";
  };
  // The closing brace is left off on purpose: cases append further members and then close the
  // entry themselves. The header size is 30 plus the 5 bytes of "a.txt".
  const std::string entry = R"({"path":"a.txt","size":3,"sha256":")" + sha +
                            R"(","offset":0,"headerSize":35,"compressedSize":3,"method":0,"crc32":1,"mode":420)";
  // The same entry with its path written with escapes.
  auto escaped = [](std::string e) { return e.replace(e.find("a.txt"), 5, R"(a\u002e\u0074xt)"); };
  // The escapes stand for the dot and the "t", so the path still decodes to "a.txt".
  struct Case {
    std::string text;
    const char* error;  // empty: read
    std::int64_t size = 3;
  };
  // An appended member may repeat one that the entry already has, and its value is still checked
  // for its kind. The size stays 3 whether "SIZE" comes before or after "size". 3.0 is refused
  // although it is whole, and 4294967296 is one past the largest 32-bit value. The syntax rows
  // near the end hold half a surrogate pair, a raw control character, a byte that UTF-8 does not
  // use, a leading zero, and text after a zero byte, which a reader that stops at the zero would
  // miss.
  const std::vector<Case> cases = {
      {doc(entry + "}"), ""},
      {doc(entry + R"(,"SIZE":7,"chunks":null,"x":{"deep":[[{"size":9}]]}})"), ""},
      {doc(entry + R"(,"Size":7})"), "", 3},
      {doc(R"({"SIZE":9,)" + entry.substr(1) + "}"), "", 3},
      {doc(entry + R"(,"crc32":null})"), ""},
      {doc(entry + "}", R"("other":[1,{"entries":5}],)"), ""},
      {doc(entry + R"(,"size":"3"})"), "entries: 0: size: cannot convert string to 64-bit integer"},
      {doc(entry + R"(,"size":3.0})"), "entries: 0: size: cannot convert number 3.0 to 64-bit integer"},
      {doc(entry + R"(,"method":-1})"), "entries: 0: method: cannot convert number -1 to 32-bit unsigned integer"},
      {doc(entry + R"(,"crc32":4294967296})"), "crc32: cannot convert number 4294967296 to 32-bit"},
      {doc(entry + R"(,"path":{}})"), "entries: 0: path: cannot convert object to text"},
      {doc(entry + R"(,"chunks":"x"})"), "entries: 0: chunks: not an array: string"},
      {doc(entry + R"(,"chunks":[1]})"), "entries: 0: chunks: cannot convert number 1 to text"},
      {doc(entry + R"(,"chunks":[[]]})"), "entries: 0: chunks: cannot convert array to text"},
      {doc(entry + "},[]"), "entries: 1: not an object: array"},
      {doc(entry + "},7"), "entries: 1: not an object: number 7"},
      {R"({"packSize":1,"entries":{}})", "entries: not an array"},
      {R"({"packSize":1,"entries":null})", "entries: not an array"},
      {R"({"packSize":1})", "entries: not an array"},
      {R"({"packSize":"1","entries":[]})", "packSize: cannot convert string to 64-bit integer"},
      {"[]", "not an object"},
      {"\"x\"", "not an object"},
      {"", "syntax error"},
      {doc(entry + "}") + "x", "syntax error"},
      {doc(entry + R"(,"x":)" + std::string(70, '[') + std::string(70, ']') + "}"), "nesting deeper than 64"},
      // JSON itself: escapes are read, and what is not JSON is refused, whatever the library would let by.
      {doc(escaped(entry) + "}"), ""},
      {doc(entry + R"(,"x":"\ud83d."})"), "syntax error"},
      {doc(entry + ",\"x\":\"\x01\"}"), "syntax error"},
      {doc(entry + ",\"x\":\"\xff\"}"), "syntax error"},
      {doc(entry + R"(,"x":01})"), "syntax error"},
      {doc(entry + "}") + std::string(1, '\0') + "x", "syntax error"},
  };
  for (const Case& c : cases) {
    FileIndex out;
    Error err = parseFileIndex(c.text, out);
    // An empty error text marks a row that must be read.
    if (*c.error == '\0') {
      ASSERT_FALSE(err) << c.text << ": " << err.text();
      ASSERT_EQ(out.Entries.size(), 1u) << c.text;
      EXPECT_EQ(out.Entries[0].Size, c.size) << c.text;
      EXPECT_EQ(out.Entries[0].Path, "a.txt") << c.text;
      continue;
    }
    ASSERT_TRUE(err) << c.text;
    EXPECT_NE(err.text().find(c.error), std::string::npos) << c.text << ": " << err.text();
    // rfind at position 0 tests only the start: each refusal carries the same prefix, while the
    // rest is matched anywhere in the message.
    EXPECT_EQ(err.text().rfind("file index: ", 0), 0u) << err.text();
  }
}

TEST(FileIndexDocument, SignedBytesVerifyAndCannotStandForAGameManifest) {
  auto keys = ed25519Generate();
  ASSERT_FALSE(keys.err);
  FileIndexDocument d;
  d.Payload.Version = "1.2.0";
  d.Payload.Packs.push_back({"base", sha256Hex("pack"), "https://cdn.example/packs/x.index.json", kSha, 1234});
  const std::string payload = canonicalPayload(d.Payload);
  // The kind comes first in the signed bytes and is what sets them apart from a game manifest's,
  // which begin with the version.
  EXPECT_EQ(payload.rfind(R"({"kind":"file-indexes","version":"1.2.0","packs":[{"pack":"base",)", 0), 0u) << payload;
  // The signature covers the canonical payload and not the document's text, so the layout of the
  // JSON around it does not matter.
  d.Signature = base64Encode(ed25519Sign(keys.value.Seed, payload).value);

  FileIndexDocument back;
  ASSERT_FALSE(parseFileIndexDocument(fileIndexDocumentText(d), back));
  EXPECT_FALSE(back.Verify(keys.value.PublicKey));
  EXPECT_EQ(canonicalPayload(back.Payload), payload);

  FileIndexDocument tampered = back;
  // One changed number is enough: Verify builds the canonical bytes again from the decoded fields,
  // and 1235 in place of 1234 no longer matches what was signed.
  tampered.Payload.Packs[0].Size = 1235;
  EXPECT_EQ(tampered.Verify(keys.value.PublicKey).text(), "signature mismatch");
  EXPECT_EQ(back.Verify("short").text(), "invalid public key");

  // The same envelope read as a game manifest does not verify: the signed bytes differ.
  GamePacksManifest asManifest;
  // Reading succeeds because both formats have the members "payload" and "signature" and unknown
  // ones are skipped. The game manifest has no field for the kind, so its canonical bytes lack it
  // and the signature fails.
  ASSERT_FALSE(parseGamePacksManifest(fileIndexDocumentText(d), asManifest));
  EXPECT_TRUE(asManifest.Verify(keys.value.PublicKey));
  // And a game manifest's envelope is no index document.
  GamePacksManifest m;
  m.Payload.Version = "1.2.0";
  m.Signature = base64Encode(ed25519Sign(keys.value.Seed, canonicalPayload(m.Payload)).value);
  JsonWriter w;
  writeJson(w, m);
  // This manifest is properly signed with the same key, yet parsing already refuses it for its
  // missing kind, before a signature is looked at.
  Error err = parseFileIndexDocument(w.str(), back);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("kind is not file-indexes"), std::string::npos) << err.text();
}

TEST(FileIndexDocument, LiesBesideTheManifest) {
  EXPECT_EQ(fileIndexDocumentPath("https://cdn.example/channels/stable/game/game_manifest.json", "1.2.0"),
            "https://cdn.example/channels/stable/game/file_indexes/1.2.0.json");
  // The query holds a slash of its own, so it has to be cut off before the last slash of the path
  // is searched; otherwise the folder would end inside "t=1/2".
  EXPECT_EQ(fileIndexDocumentPath("https://cdn.example/g/m.json?t=1/2#x", "2.0.0-beta.1"),
            "https://cdn.example/g/file_indexes/2.0.0-beta.1.json");
  // Without a slash there is no folder to put the document in, and the result is empty.
  EXPECT_EQ(fileIndexDocumentPath("m.json", "1.0.0"), "");
}

}  // namespace
}  // namespace vessa
