/*
 * Tests the signed manifest of game packs from both ends: the exact bytes that are signed, and the
 * reading of documents written in other ways. The signature covers canonicalPayload, so Verify can
 * accept a document with other member order, white space or extra members as long as its decoded
 * values give the same bytes. The tests sign a sample payload with a new key pair, then vary the
 * document, the key or the signature. The remaining ones check the limits on pack count, number
 * range and nesting, with the exact error texts.
 */
#include "core/trust/game_packs_manifest.h"

#include <gtest/gtest.h>

#include "core/trust/base64.h"
#include "core/trust/ed25519.h"

namespace vessa {
namespace {

struct Keys {
  std::string seed;
  std::string pub;
  // Each object generates its own pair, so a second Keys() gives a key that does not fit
  // signatures made with the first.
  Keys() {
    auto pair = ed25519Generate();
    seed = pair.value.Seed;
    pub = pair.value.PublicKey;
  }
  // Returns the signature in Base64, the form that the manifest's Signature field holds.
  std::string sign(std::string_view message) const { return base64Encode(ed25519Sign(seed, message).value); }
};

GamePacksPayload samplePayload() {
  GamePacksPayload p;
  p.Version = "1.4.0";
  // A new payload counts its packs as null; clearing the flag makes them an array.
  p.PacksNull = false;
  p.Packs.push_back({"base", "https://cdn.example/base.zip", "ab", 1234, "", "zip"});
  p.Packs.push_back({"maps", "https://cdn.example/maps.zip", "cd", 0, "data/maps", ""});
  return p;
}

TEST(GamePacksManifest, CanonicalPayloadPinsTheSignedBytes) {
  GamePacksPayload p = samplePayload();
  // Signatures are made over exactly these bytes: a change in member order, spacing or the
  // treatment of empty values would make existing ones fail. Zero sizes and empty texts are
  // written out, while an empty minimum version is left out.
  EXPECT_EQ(
      canonicalPayload(p),
      R"({"version":"1.4.0","packs":[)"
      R"({"name":"base","url":"https://cdn.example/base.zip","sha256":"ab","size":1234,"targetDir":"","format":"zip"},)"
      R"({"name":"maps","url":"https://cdn.example/maps.zip","sha256":"cd","size":0,"targetDir":"data/maps","format":""}]})");

  p.MinVersion = "1.0.0";
  p.Packs.resize(1);
  p.Packs[0].Name = "a<b>&c \xc3\xa9 \"q\" \\ \n\t\x01 \xe2\x80\xa8 \xff/";
  p.Packs[0].Size = -5;
  EXPECT_EQ(canonicalPayload(p),
            R"({"version":"1.4.0","minVersion":"1.0.0","packs":[{"name":"a\u003cb\u003e\u0026c )"
            "\xc3\xa9"
            R"( \"q\" \\ \n\t\u0001 \u2028 \ufffd/","url":"https://cdn.example/base.zip","sha256":"ab",)"
            R"("size":-5,"targetDir":"","format":"zip"}]})");

  GamePacksPayload empty;
  // No list and an empty list give different bytes, null and [], so the payload has to remember
  // which of the two it was.
  EXPECT_EQ(canonicalPayload(empty), R"({"version":"","packs":null})");
  empty.PacksNull = false;
  EXPECT_EQ(canonicalPayload(empty), R"({"version":"","packs":[]})");
}

TEST(GamePacksManifest, DecodesLooselyWrittenDocumentsAndVerifiesTheirCanonicalForm) {
  Keys keys;
  GamePacksPayload p = samplePayload();
  // Signed from the sample payload, not from the document below, which only has to decode to the
  // same values.
  const std::string sig = keys.sign(canonicalPayload(p));
  // Other member order, other letter case, white space, unknown members.
  const std::string doc = R"({
    "extra": {"ignored": true},
    "SIGNATURE": ")" + sig +
                          R"( ",
    "payload": {
      "packs": [
        {"format": "zip", "Size": 1234, "sha256": "ab", "URL": "https://cdn.example/base.zip", "name": "base", "note": 1},
        {"targetdir": "data/maps", "name": "maps", "url": "https://cdn.example/maps.zip", "sha256": "cd"}
      ],
      "version": "1.4.0",
      "channel": "stable"
    }
  })";
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(doc, m));
  EXPECT_EQ(m.Payload.Packs.size(), 2u);
  EXPECT_EQ(m.Payload.Packs[1].TargetDir, "data/maps");
  // The second pack leaves out its size and format, which read as 0 and empty just as in the
  // sample. The space after the signature is trimmed.
  EXPECT_FALSE(m.Verify(keys.pub)) << m.Verify(keys.pub).text();

  // What the bridge returns reads back as the same manifest.
  JsonWriter w;
  writeJson(w, m);
  GamePacksManifest again;
  ASSERT_FALSE(parseGamePacksManifest(w.str(), again));
  EXPECT_EQ(canonicalPayload(again.Payload), canonicalPayload(m.Payload));
  EXPECT_EQ(again.Signature, m.Signature);
}

// The manifest is read before its signature can be checked: members it does not know are skipped wherever
// they stand (also when they hold members named like known ones) and the number of packs is bounded.
TEST(GamePacksManifest, SkipsUnknownMembersUnbuiltAndBoundsThePacks) {
  Keys keys;
  GamePacksPayload p = samplePayload();
  const std::string sig = keys.sign(canonicalPayload(p));
  std::string padding = "[";
  // Each round adds objects with a payload, a version and packs of their own. If the reader took
  // members by name at any depth, these would replace the real ones.
  for (int i = 0; i < 1000; ++i) padding += R"({"payload":{"version":"9.9.9","packs":[{}]}},[{}],"x",)";
  padding += "{}]";
  const std::string doc = R"({"x":)" + padding + R"(,"payload":{"y":)" + padding + R"(,"version":"1.4.0","packs":[
      {"name":"base","url":"https://cdn.example/base.zip","sha256":"ab","size":1234,"format":"zip","z":)" +
                          padding + R"(},
      {"name":"maps","url":"https://cdn.example/maps.zip","sha256":"cd","targetDir":"data/maps"}],
      "Version":"0.0.1"},"signature":")" +
                          sig + R"("})";
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(doc, m));
  // The later "Version":"0.0.1" must not override "version":"1.4.0", or both this and the
  // signature check would fail.
  EXPECT_EQ(canonicalPayload(m.Payload), canonicalPayload(p)) << "the exact name wins over another letter case";
  EXPECT_FALSE(m.Verify(keys.pub));

  // Tries the bound itself and one past it: 10000 packs are read and 10001 refused. An empty
  // object is enough for a pack, as parsing does not ask for its members.
  for (std::size_t n : {kGameManifestMaxPacks, kGameManifestMaxPacks + 1}) {
    std::string packs;
    for (std::size_t i = 0; i < n; ++i) packs += std::string(i ? "," : "") + "{}";
    GamePacksManifest many;
    Error err = parseGamePacksManifest(R"({"payload":{"version":"1.0.0","packs":[)" + packs + "]}}", many);
    if (n == kGameManifestMaxPacks) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(many.Payload.Packs.size(), n);
    } else {
      EXPECT_EQ(err.text(), "packs: more than 10000 elements");
    }
  }
}

TEST(GamePacksManifest, VerifyReportsEachFailureInItsOrder) {
  Keys keys;
  GamePacksManifest good;
  good.Payload = samplePayload();
  good.Signature = keys.sign(canonicalPayload(good.Payload));
  // Valid Base64 that decodes to one byte less than a signature has, so it gets past the decoding
  // and must fail as a mismatch.
  const std::string sig63 = base64Encode(std::string(63, 'x'));

  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string version;  // replaces the signed version when set
    std::string want;     // empty: verifies
  };
  // A bad key, undecodable Base64 and a signature that does not fit have different messages. In
  // "abc$" the first illegal character is at byte 3. An empty signature is valid Base64 for no
  // bytes and so counts as a mismatch.
  const Case cases[] = {
      {"good", keys.pub, good.Signature, "", ""},
      {"trailing space and newline are trimmed", keys.pub, good.Signature + " \n", "", ""},
      {"absent key", "", good.Signature, "", "invalid public key"},
      {"short key", keys.pub.substr(0, 31), good.Signature, "", "invalid public key"},
      {"not base64", keys.pub, "abc$", "", "invalid signature b64: illegal base64 data at input byte 3"},
      {"empty signature", keys.pub, "", "", "signature mismatch"},
      {"63-byte signature", keys.pub, sig63, "", "signature mismatch"},
      {"payload changed", keys.pub, good.Signature, "9.9.9", "signature mismatch"},
      {"other key", Keys().pub, good.Signature, "", "signature mismatch"},
  };
  for (const auto& c : cases) {
    GamePacksManifest m = good;
    m.Signature = c.signature;
    // Changed after signing, so the canonical bytes differ while the signature stays the same.
    if (!c.version.empty()) m.Payload.Version = c.version;
    EXPECT_EQ(m.Verify(c.key).text(), c.want) << c.name;
  }
  // The Base64 failure stays reachable behind its context.
  Error wrapped = GamePacksManifest{good.Payload, "abc$"}.Verify(keys.pub);
  // text() gives the message with its context in front; cause() gives the inner error alone.
  EXPECT_EQ(wrapped.cause().text(), "illegal base64 data at input byte 3");

  // A document without a "signature" member decodes and then fails as a mismatch.
  GamePacksManifest unsigned_;
  ASSERT_FALSE(parseGamePacksManifest(R"({"payload":{"version":"1","packs":[]}})", unsigned_));
  EXPECT_EQ(unsigned_.Verify(keys.pub).text(), "signature mismatch");
}

TEST(GamePacksManifest, RejectsMembersOfTheWrongKind) {
  struct Case {
    std::string doc;
    std::string want;
  };
  // The message leads to the bad member from the outside in: "payload: packs: 0: size" is the size
  // of the first pack. 9223372036854775808 is one more than the largest 64-bit integer. The last
  // two rows have no such path, because those documents are refused as a whole.
  const Case cases[] = {
      {R"({"payload":{"packs":[{"size":1.5}]}})",
       "payload: packs: 0: size: cannot convert number 1.5 to 64-bit integer"},
      {R"({"payload":{"packs":[{"size":"12"}]}})", "payload: packs: 0: size: cannot convert string to 64-bit integer"},
      {R"({"payload":{"packs":[{"size":9223372036854775808}]}})",
       "payload: packs: 0: size: cannot convert number 9223372036854775808 to 64-bit integer"},
      {R"({"payload":{"packs":{}}})", "payload: packs: cannot convert object to array"},
      {R"({"payload":{"version":3}})", "payload: version: cannot convert number 3 to text"},
      {R"({"payload":[]})", "payload: cannot convert array to object"},
      {R"([])", "cannot convert array to object"},
      // Numbers past a double and nesting past the bound are refused before anything is decoded.
      {R"({"payload":{"packs":[{"size":4e403}]}})", "number overflow parsing '4e403'"},
      {R"({"payload":{"x":)" + std::string(80, '[') + std::string(80, ']') + "}}",
       "json nesting deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    GamePacksManifest m;
    EXPECT_EQ(parseGamePacksManifest(c.doc, m).text(), c.want) << c.doc;
  }
  GamePacksManifest m;
  // A document that breaks off after the colon is an error.
  EXPECT_TRUE(parseGamePacksManifest(R"({"payload":)", m));
  // The largest 64-bit integer is still accepted and must arrive exactly; going through a double
  // would round it up to the value refused above.
  ASSERT_FALSE(parseGamePacksManifest(R"({"payload":{"packs":[{"size":9223372036854775807}]}})", m));
  EXPECT_EQ(m.Payload.Packs[0].Size, INT64_MAX);
}

}  // namespace
}  // namespace vessa
