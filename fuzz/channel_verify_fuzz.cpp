// `vessa-channel verify` on a channel folder made from the input: the first byte picks the options, the rest is
// four parts separated by "\n--\n": the game manifest's payload, the launcher manifest's payload, a pack's
// bytes (at packs/a.zip and packs/b.zip) and the launcher's (at launcher/1/vessa-launcher). A payload that
// decodes is signed with this run's keys, so the checks behind the signature are reached; one that does not
// is written as the whole manifest. A sound file lies beside the channel folder: no address may reach it.
#include "base/json_read.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "fuzz_support.h"
#include "verify.h"

namespace fs = std::filesystem;

namespace {

const vessa::Ed25519KeyPair& keys() {
  static const vessa::Ed25519KeyPair pair = [] {
    auto k = vessa::ed25519Generate();
    if (k.err) vessa::fuzz::fail("key pair", k.err.text());
    return k.value;
  }();
  return pair;
}

std::vector<std::string_view> parts(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  constexpr std::string_view kSep = "\n--\n";
  while (out.size() + 1 < count) {
    std::size_t at = text.find(kSep);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + kSep.size());
  }
  out.push_back(text);
  out.resize(count);
  return out;
}

// The manifest text for `payload`: signed over its canonical form when it decodes, else the text itself.
template <class Payload>
std::string manifestFor(std::string_view payload, bool& signedIt) {
  signedIt = false;
  auto doc = vessa::parseJson(payload, vessa::kJsonMaxDepth - 1);
  Payload p;
  if (doc.err || !doc.value.is_object() || vessa::decodeJson(doc.value, p)) return std::string(payload);
  signedIt = true;
  auto sig = vessa::ed25519Sign(keys().Seed, canonicalPayload(p));
  if (sig.err) vessa::fuzz::fail("sign", sig.err.text());
  return "{\"payload\":" + std::string(payload) + ",\"signature\":\"" + vessa::base64Encode(sig.value) + "\"}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const auto p = parts(fuzz::asText(data + 1, size - 1), 4);

  const fs::path root = fuzz::scratchRoot() / "verify";
  const fs::path channel = root / "site";
  fs::remove_all(root);
  bool gameSigned = false, launcherSigned = false;
  fuzz::writeBytes(channel / "channels" / "stable" / "game" / "game_manifest.json",
                   manifestFor<GamePacksPayload>(p[0], gameSigned));
  fuzz::writeBytes(channel / "channels" / "stable" / "launcher" / "latest.json",
                   manifestFor<MiniPayload>(p[1], launcherSigned));
  fuzz::writeBytes(channel / "packs" / "a.zip", p[2]);
  fuzz::writeBytes(channel / "packs" / "b.zip", p[2]);
  fuzz::writeBytes(channel / "launcher" / "1" / "vessa-launcher", p[3]);
  fuzz::writeBytes(root / "beside" / "a.zip", p[2]);

  channel::ChannelCheck c;
  c.Channel = channel.string();
  c.GameKey = keys().PublicKey;
  c.LauncherKey = keys().PublicKey;
  if (options & 1) c.BaseUrl = "https://updates.example.com/";
  c.AllowHttp = (options & 2) != 0;
  // The check runs the launcher file to ask its version: never a file made from the input.
  c.CheckProgramVersion = false;
  std::vector<std::string> summary;
  const auto findings = channel::verifyChannel(c, summary);
  for (const auto& f : findings) {
    // A size or hash finding is about a file that was found and read: it ends with that file's path. (Other
    // findings may quote the input, which can hold any path.)
    const bool aboutAFile = f.starts_with("pack ") || f.starts_with("launcher: ") || f.starts_with("updater: ");
    if (aboutAFile && f.find(", the manifest says ") != std::string::npos) {
      const std::string local = f.substr(f.rfind(": ") + 2);
      fuzz::check(local.starts_with(channel.string() + "/"), "nothing outside the channel folder is read", f);
    }
    // The manifest read back is the payload that was signed.
    fuzz::check(!(gameSigned && f.starts_with("game manifest: signature invalid")), "a signed game manifest verifies",
                f);
    fuzz::check(!(launcherSigned && f.starts_with("launcher manifest: signature invalid")),
                "a signed launcher manifest verifies", f);
  }
  fs::remove_all(root);
  return 0;
}
