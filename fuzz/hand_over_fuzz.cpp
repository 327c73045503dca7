// What a later start hands to the running launcher (over a socket on Linux, WM_COPYDATA on Windows): read as
// the running launcher reads it, and written back as a later start writes it.
#include "base/utf8.h"
#include "fuzz_support.h"
#include "shell/transport/hand_over.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  const std::string_view text = fuzz::asText(data, size);

  auto decoded = transport::decodeHandOver(text);
  if (!decoded.err) {
    const std::string again = transport::encodeHandOver(decoded.value);
    fuzz::check(again.find('\n') == std::string::npos, "a hand-over is one line", again);
    auto back = transport::decodeHandOver(again);
    fuzz::check(!back.err && back.value.args == decoded.value.args && back.value.workDir == decoded.value.workDir,
                "a hand-over survives a round trip", again);
  }

  // The input as a later start's arguments (split at NUL bytes, the last piece its working folder): whatever
  // UTF-8 they hold arrives unchanged.
  transport::HandOver h;
  std::string_view rest = text;
  for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
    h.args.emplace_back(rest.substr(0, nul));
  }
  h.workDir = std::string(rest);
  const std::string sent = transport::encodeHandOver(h);
  fuzz::check(sent.find('\n') == std::string::npos, "a hand-over is one line", sent);
  auto received = transport::decodeHandOver(sent);
  fuzz::check(!received.err, "a hand-over written is read", received.err.text());
  fuzz::check(received.value.args.size() == h.args.size(), "every argument arrives");
  bool valid = isValidUtf8(h.workDir);
  for (const auto& a : h.args) valid = valid && isValidUtf8(a);
  if (valid) {
    fuzz::check(received.value.args == h.args && received.value.workDir == h.workDir, "arguments arrive unchanged");
  }
  return 0;
}
