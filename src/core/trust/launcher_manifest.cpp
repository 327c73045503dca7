/*
 * Decodes the signed launcher manifest and checks its signature. The text is parsed against a
 * fixed shape, decodeJson fills the structs, and Verify serialises the payload afresh and checks
 * the Ed25519 signature over that result. What the writer emits is thus the signed format itself.
 * A successful parse says nothing about the signature, which is a separate call.
 */
#include "core/trust/launcher_manifest.h"

#include "base/text_util.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"

namespace vessa {

// Version and the two launcher members are written even when empty; the other three vanish when
// empty. An optional member received as "" therefore gives the same signed bytes as one left out.
// A further optional member needs the same test, or payloads without it would change their bytes.
void writeJson(JsonWriter& w, const MiniPayload& p) {
  w.beginObject();
  w.key("version").string(p.Version);
  if (!p.MinVersion.empty()) w.key("minVersion").string(p.MinVersion);
  w.key("launcherUrl").string(p.LauncherURL);
  w.key("launcherSha256").string(p.LauncherSHA256);
  if (!p.UpdaterURL.empty()) w.key("updaterUrl").string(p.UpdaterURL);
  if (!p.UpdaterSHA256.empty()) w.key("updaterSha256").string(p.UpdaterSHA256);
  w.endObject();
}

void writeJson(JsonWriter& w, const MiniManifest& m) {
  w.beginObject();
  w.key("payload");
  writeJson(w, m.Payload);
  w.key("signature").string(m.Signature);
  w.endObject();
}

std::string canonicalPayload(const MiniPayload& p) {
  JsonWriter w;
  writeJson(w, p);
  return w.take();
}

Error MiniManifest::Verify(std::string_view publicKey) const {
  if (publicKey.size() != kEd25519PublicKeySize) return Error::New(ErrorKind::Signature, "invalid public key size");
  // Trimming serves only this test, so a signature of nothing but spaces is reported as missing
  // rather than as bad base64.
  if (trimSpace(Signature).empty()) return Error::New(ErrorKind::Signature, "missing signature");
  std::string message = canonicalPayload(Payload);
  // Decoded as received: line breaks are skipped by the decoder, surrounding spaces are not.
  auto sig = base64Decode(Signature);
  if (sig.err) return wrap(ErrorKind::Signature, "signature not base64", sig.err);
  if (!ed25519Verify(publicKey, message, sig.value))
    return Error::New(ErrorKind::Signature, "invalid manifest signature");
  return {};
}

Error decodeJson(const Json& j, MiniPayload& out) {
  if (Error err = expectObject(j)) return err;
  MiniPayload p;
  if (Error err = decodeMember(j, "version", p.Version)) return err;
  if (Error err = decodeMember(j, "minVersion", p.MinVersion)) return err;
  if (Error err = decodeMember(j, "launcherUrl", p.LauncherURL)) return err;
  if (Error err = decodeMember(j, "launcherSha256", p.LauncherSHA256)) return err;
  if (Error err = decodeMember(j, "updaterUrl", p.UpdaterURL)) return err;
  if (Error err = decodeMember(j, "updaterSha256", p.UpdaterSHA256)) return err;
  // The target is assigned only after every member decoded, so a failure leaves the caller's
  // object as it was.
  out = std::move(p);
  return {};
}

Error decodeJson(const Json& j, MiniManifest& out) {
  if (Error err = expectObject(j)) return err;
  MiniManifest m;
  if (Error err = decodeMember(j, "payload", m.Payload)) return err;
  if (Error err = decodeMember(j, "signature", m.Signature)) return err;
  out = std::move(m);
  return {};
}

Error parseMiniManifest(std::string_view text, MiniManifest& out) {
  // Read before its signature is checked: members the manifest does not know are skipped unbuilt.
  static const JsonShape payload{{{"version", &jsonLeaf()},
                                  {"minversion", &jsonLeaf()},
                                  {"launcherurl", &jsonLeaf()},
                                  {"launchersha256", &jsonLeaf()},
                                  {"updaterurl", &jsonLeaf()},
                                  {"updatersha256", &jsonLeaf()}}};
  // A member missing from these shapes is skipped by the parser and never reaches decodeJson, so
  // both lists have to grow together.
  static const JsonShape manifest{{{"payload", &payload}, {"signature", &jsonLeaf()}}};
  auto doc = parseJsonShaped(text, manifest);
  if (doc.err) return doc.err;
  return decodeJson(doc.value, out);
}

}  // namespace vessa
