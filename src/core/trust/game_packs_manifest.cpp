/*
 * Reads a signed list of game packs, writes it back to JSON and checks its signature. Text is
 * parsed against a fixed shape and decoded into structs, while Verify works from those structs
 * alone: it writes the payload out again and checks the Ed25519 signature over that text, not over
 * the bytes received. The writers' member order and omission rules are therefore part of the
 * signed format, and decoding has to keep every distinction the writers make. Parsing checks no
 * signature, so callers run Verify before relying on the contents.
 */
#include "core/trust/game_packs_manifest.h"

#include "base/text_util.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"

namespace vessa {

// These members are part of the signed bytes, and all six are written even when empty or zero.
// Renaming, reordering or omitting one changes the message and breaks signatures already made.
void writeJson(JsonWriter& w, const GamePackItem& item) {
  w.beginObject();
  w.key("name").string(item.Name);
  w.key("url").string(item.URL);
  w.key("sha256").string(item.SHA256);
  w.key("size").number(item.Size);
  w.key("targetDir").string(item.TargetDir);
  w.key("format").string(item.Format);
  w.endObject();
}

void writeJson(JsonWriter& w, const GamePacksPayload& p) {
  w.beginObject();
  w.key("version").string(p.Version);
  if (!p.MinVersion.empty()) w.key("minVersion").string(p.MinVersion);
  w.key("packs");
  // PacksNull counts only while Packs is empty, so a payload filled in code with the flag left
  // true still writes its array. A received "packs":[] is written as [] and an absent one as null,
  // which are two different signed messages.
  if (p.Packs.empty() && p.PacksNull) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& item : p.Packs) writeJson(w, item);
    w.endArray();
  }
  w.endObject();
}

void writeJson(JsonWriter& w, const GamePacksManifest& m) {
  w.beginObject();
  w.key("payload");
  writeJson(w, m.Payload);
  w.key("signature").string(m.Signature);
  w.endObject();
}

std::string canonicalPayload(const GamePacksPayload& p) {
  JsonWriter w;
  writeJson(w, p);
  return w.take();
}

Error GamePacksManifest::Verify(std::string_view publicKey) const {
  if (publicKey.size() != kEd25519PublicKeySize) return Error::New(ErrorKind::Signature, "invalid public key");
  auto sig = base64Decode(trimSpace(Signature));
  if (sig.err) return wrap(ErrorKind::Signature, "invalid signature b64", sig.err);
  if (!ed25519Verify(publicKey, canonicalPayload(Payload), sig.value))
    return Error::New(ErrorKind::Signature, "signature mismatch");
  return {};
}

Error decodeJson(const Json& j, GamePackItem& out) {
  if (Error err = expectObject(j)) return err;
  GamePackItem item;
  if (Error err = decodeMember(j, "name", item.Name)) return err;
  if (Error err = decodeMember(j, "url", item.URL)) return err;
  if (Error err = decodeMember(j, "sha256", item.SHA256)) return err;
  if (Error err = decodeMember(j, "size", item.Size)) return err;
  if (Error err = decodeMember(j, "targetDir", item.TargetDir)) return err;
  if (Error err = decodeMember(j, "format", item.Format)) return err;
  out = std::move(item);
  return {};
}

Error decodeJson(const Json& j, GamePacksPayload& out) {
  if (Error err = expectObject(j)) return err;
  GamePacksPayload p;
  if (Error err = decodeMember(j, "version", p.Version)) return err;
  if (Error err = decodeMember(j, "minVersion", p.MinVersion)) return err;
  if (const Json* packs = findMember(j, "packs"); packs && !packs->is_null()) {
    if (!packs->is_array()) return Error::New("packs: cannot convert " + describeJson(*packs) + " to array");
    // Cleared before the loop so that an empty array, which adds no item, is still told apart from
    // null.
    p.PacksNull = false;
    p.Packs.reserve(packs->size());
    for (std::size_t i = 0; i < packs->size(); ++i) {
      GamePackItem item;
      if (Error err = decodeJson((*packs)[i], item)) return wrap("packs: " + std::to_string(i), err);
      p.Packs.push_back(std::move(item));
    }
  }
  out = std::move(p);
  return {};
}

Error decodeJson(const Json& j, GamePacksManifest& out) {
  if (Error err = expectObject(j)) return err;
  GamePacksManifest m;
  if (Error err = decodeMember(j, "payload", m.Payload)) return err;
  if (Error err = decodeMember(j, "signature", m.Signature)) return err;
  out = std::move(m);
  return {};
}

const JsonShape& gamePacksManifestShape() {
  // Names here are lower case although decodeJson asks for "targetDir". A new member has to be
  // added here as well as to decodeJson and writeJson, or the parser skips it. The shapes point at
  // one another, so they are static and stay valid behind the returned reference.
  static const JsonShape item{{{"name", &jsonLeaf()},
                               {"url", &jsonLeaf()},
                               {"sha256", &jsonLeaf()},
                               {"size", &jsonLeaf()},
                               {"targetdir", &jsonLeaf()},
                               {"format", &jsonLeaf()}}};
  static const JsonShape packs{{}, &item, kGameManifestMaxPacks};
  static const JsonShape payload{{{"version", &jsonLeaf()}, {"minversion", &jsonLeaf()}, {"packs", &packs}}};
  static const JsonShape manifest{{{"payload", &payload}, {"signature", &jsonLeaf()}}};
  return manifest;
}

Error parseGamePacksManifest(std::string_view text, GamePacksManifest& out) {
  // Read before its signature is checked: members the manifest does not know are skipped unbuilt.
  auto doc = parseJsonShaped(text, gamePacksManifestShape());
  if (doc.err) return doc.err;
  return decodeJson(doc.value, out);
}

}  // namespace vessa
