#include "core/trust/release_notes.h"

#include <gtest/gtest.h>

#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"

namespace vessa {
namespace {

std::string document(const ReleaseNotes& n) {
  JsonWriter w(2);
  writeJson(w, n);
  return w.take();
}

ReleaseNotes signedNotes(const std::string& seed, ReleaseNotesPayload p) {
  ReleaseNotes n;
  n.Payload = std::move(p);
  n.Signature = base64Encode(ed25519Sign(seed, canonicalPayload(n.Payload)).value);
  return n;
}

TEST(ReleaseNotes, ASignedDocumentReadsBackAndVerifiesAndAnyChangeBreaksIt) {
  auto pair = ed25519Generate().value;
  const ReleaseNotes n =
      signedNotes(pair.Seed, {"1.2.0", "# What's new\n\n- Faster \"loading\"\n- Ünïcode\t\u2713\r\n"});
  EXPECT_EQ(canonicalPayload(n.Payload),
            R"({"kind":"release-notes","version":"1.2.0","notes":"# What's new\n\n- Faster \"loading\"\n- )"
            "Ünïcode\\t\u2713\\r\\n\"}");
  ReleaseNotes back;
  ASSERT_FALSE(parseReleaseNotes(document(n), back));
  EXPECT_EQ(back.Payload.Notes, n.Payload.Notes);
  EXPECT_FALSE(back.Verify(pair.PublicKey));

  ReleaseNotes changed = back;
  changed.Payload.Notes += " ";
  EXPECT_EQ(changed.Verify(pair.PublicKey).text(), "invalid release notes signature");
  changed = back;
  changed.Payload.Version = "1.2.1";
  EXPECT_EQ(changed.Verify(pair.PublicKey).text(), "invalid release notes signature");
  EXPECT_EQ(back.Verify(ed25519Generate().value.PublicKey).text(), "invalid release notes signature");
  EXPECT_EQ(back.Verify("").text(), "invalid public key size");
}

// The game key signs both the manifest and the notes: neither signature may stand for the other.
TEST(ReleaseNotes, AManifestSignatureNeverPassesForNotesNorTheOtherWayRound) {
  auto pair = ed25519Generate().value;
  GamePacksManifest m;
  m.Payload.Version = "1.2.0";
  m.Signature = base64Encode(ed25519Sign(pair.Seed, canonicalPayload(m.Payload)).value);
  ASSERT_FALSE(m.Verify(pair.PublicKey));
  ReleaseNotes n;
  n.Payload = {"1.2.0", "notes"};
  n.Signature = m.Signature;
  EXPECT_TRUE(n.Verify(pair.PublicKey));
  m.Signature = signedNotes(pair.Seed, {"1.2.0", "notes"}).Signature;
  EXPECT_TRUE(m.Verify(pair.PublicKey));
}

TEST(ReleaseNotes, RefusesDocumentsAndTextsThatAreNotNotes) {
  struct Case {
    const char* name;
    std::string doc;
    const char* want;  // a part of the error text
  };
  const std::string big(kReleaseNotesMaxTextBytes + 1, 'a');
  const Case cases[] = {
      {"not JSON", "notes", ""},
      {"no payload", R"({"signature":"x"})", "payload missing"},
      {"another kind", R"({"payload":{"kind":"game","version":"1","notes":"a"},"signature":"x"})", "payload kind"},
      {"no version", R"({"payload":{"kind":"release-notes","notes":"a"},"signature":"x"})", "version missing"},
      {"empty notes", R"({"payload":{"kind":"release-notes","version":"1","notes":"  \n"},"signature":"x"})",
       "release notes are empty"},
      {"control character",
       R"({"payload":{"kind":"release-notes","version":"1","notes":"a\u001b[31m"},"signature":"x"})",
       "control character"},
      {"not UTF-8",
       "{\"payload\":{\"kind\":\"release-notes\",\"version\":\"1\",\"notes\":\"a\xff\"},\"signature\":\"x\"}", ""},
      {"text too long",
       R"({"payload":{"kind":"release-notes","version":"1","notes":")" + big + R"("},"signature":"x"})", "at most"},
      {"document too large", std::string(kReleaseNotesMaxBytes + 1, ' '), "larger than"},
  };
  for (const auto& c : cases) {
    ReleaseNotes out;
    out.Payload.Notes = "kept";
    Error err = parseReleaseNotes(c.doc, out);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.text().find(c.want), std::string::npos) << c.name << ": " << err.text();
    EXPECT_EQ(out.Payload.Notes, "kept") << c.name << ": nothing is taken from a refused document";
  }
}

}  // namespace
}  // namespace vessa
