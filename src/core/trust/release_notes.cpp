/*
 * Handles signed release notes: checks their text, writes them, parses them and verifies the
 * signature. Parsing limits the document size first, then requires the right payload kind, a
 * version and an acceptable text. The kind is not kept in the struct; the writer puts the constant
 * back, so Verify covers it when it rebuilds the signed bytes. The signature is not checked during
 * parsing.
 */
#include "core/trust/release_notes.h"

#include "base/text_util.h"
#include "base/utf8.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"

namespace vessa {

namespace {

constexpr char kKind[] = "release-notes";

// Shared by canonicalPayload and the envelope writer, so the payload inside a written document
// matches the signed bytes. Changing the order or the kind invalidates existing signatures.
void writePayload(JsonWriter& w, const ReleaseNotesPayload& p) {
  w.beginObject();
  w.key("kind").string(kKind);
  w.key("version").string(p.Version);
  w.key("notes").string(p.Notes);
  w.endObject();
}

}  // namespace

Error checkReleaseNotesText(std::string_view text) {
  if (trimSpace(text).empty()) return Error::New("release notes are empty");
  if (text.size() > kReleaseNotesMaxTextBytes) {
    return Error::New("release notes are " + std::to_string(text.size()) + " bytes; at most " +
                      std::to_string(kReleaseNotesMaxTextBytes) + " are published");
  }
  if (!isValidUtf8(text)) return Error::New("release notes are not UTF-8 text");
  // Read as unsigned char because UTF-8 bytes above 0x7f would be negative in a signed char and
  // fall below 0x20. For example, 0xC3 counts as 195 and passes, while an escape character is
  // refused as 27.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) {
      return Error::New("release notes hold a control character (" + std::to_string(c) + "): give plain text");
    }
  }
  return {};
}

std::string canonicalPayload(const ReleaseNotesPayload& p) {
  JsonWriter w;
  writePayload(w, p);
  return w.take();
}

void writeJson(JsonWriter& w, const ReleaseNotes& n) {
  w.beginObject();
  w.key("payload");
  writePayload(w, n.Payload);
  w.key("signature").string(n.Signature);
  w.endObject();
}

Error ReleaseNotes::Verify(std::string_view publicKey) const {
  if (publicKey.size() != kEd25519PublicKeySize) return Error::New(ErrorKind::Signature, "invalid public key size");
  if (trimSpace(Signature).empty()) return Error::New(ErrorKind::Signature, "missing signature");
  auto sig = base64Decode(Signature);
  if (sig.err) return wrap(ErrorKind::Signature, "signature not base64", sig.err);
  if (!ed25519Verify(publicKey, canonicalPayload(Payload), sig.value)) {
    return Error::New(ErrorKind::Signature, "invalid release notes signature");
  }
  return {};
}

Error parseReleaseNotes(std::string_view text, ReleaseNotes& out) {
  if (text.size() > static_cast<std::size_t>(kReleaseNotesMaxBytes)) {
    return Error::New("release notes document larger than " + std::to_string(kReleaseNotesMaxBytes) + " bytes");
  }
  static const JsonShape payload{{{"kind", &jsonLeaf()}, {"version", &jsonLeaf()}, {"notes", &jsonLeaf()}}};
  static const JsonShape document{{{"payload", &payload}, {"signature", &jsonLeaf()}}};
  auto doc = parseJsonShaped(text, document);
  if (doc.err) return doc.err;
  if (Error err = expectObject(doc.value)) return err;
  // A null document gets past expectObject, but contains() is false for it, so it ends as a
  // missing payload.
  const Json* p = doc.value.contains("payload") ? &doc.value["payload"] : nullptr;
  if (!p || !p->is_object()) return Error::New("release notes: payload missing");
  std::string kind;
  ReleaseNotes n;
  if (Error err = decodeMember(*p, "kind", kind)) return wrap("payload", err);
  // Has to be compared here, since the received kind is dropped afterwards and canonicalPayload
  // writes kKind regardless.
  if (kind != kKind) return Error::New("release notes: payload kind is \"" + kind + "\", not \"" + kKind + "\"");
  if (Error err = decodeMember(*p, "version", n.Payload.Version)) return wrap("payload", err);
  if (Error err = decodeMember(*p, "notes", n.Payload.Notes)) return wrap("payload", err);
  if (Error err = decodeMember(doc.value, "signature", n.Signature)) return err;
  if (trimSpace(n.Payload.Version).empty()) return Error::New("release notes: version missing");
  if (Error err = checkReleaseNotesText(n.Payload.Notes)) return err;
  out = std::move(n);
  return {};
}

}  // namespace vessa
