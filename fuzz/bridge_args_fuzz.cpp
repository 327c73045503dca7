// The bridge's argument decoders: an operation (picked by the first byte) with the rest of the input as its
// JSON argument list, prepared as a call from the page is prepared, but never run. Each argument also goes
// through every typed decoder the operations use; what one decodes survives being written and read again.
#include "base/json_writer.h"
#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/launcher/game_launch.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "fuzz_support.h"

namespace {

using vessa::Json;

template <class T>
std::string written(const T& v) {
  vessa::JsonWriter w;
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    w.number(v);
  } else if constexpr (std::is_same_v<T, vessa::LogMeta>) {
    w.stringMap(v);
  } else {
    writeJson(w, v);
  }
  return w.take();
}

template <class T>
void decodesStably(const Json& j) {
  T value{};
  if (vessa::decodeJson(j, value)) return;
  const std::string text = written(value);
  auto doc = vessa::parseJson(text);
  vessa::fuzz::check(!doc.err, "a decoded value is written as JSON", text);
  T again{};
  vessa::Error err = vessa::decodeJson(doc.value, again);
  vessa::fuzz::check(!err, "a decoded value written reads again", text);
  vessa::fuzz::check(written(again) == text, "a decoded value survives a round trip", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  // Folders that cannot be resolved: nothing prepared here may touch a disk anyway.
  static App* app = new App([]() -> Result<Paths> { return {{}, Error::New("no folders while fuzzing")}; });
  static const std::vector<std::string> names = Bridge::instance().names();
  if (size == 0) return 0;
  const std::string& name = names[data[0] % names.size()];
  auto doc = parseJson(fuzz::asText(data + 1, size - 1));
  if (doc.err) return 0;
  std::vector<Json> args;
  if (doc.value.is_array()) {
    args.assign(doc.value.begin(), doc.value.end());
  } else {
    args.push_back(doc.value);
  }

  const Bridge& bridge = Bridge::instance();
  auto prepared = bridge.prepare(*app, name, args);
  const int arity = bridge.arity(name);
  if (static_cast<int>(args.size()) != arity) {
    fuzz::check(prepared.err && prepared.err.text().rfind(name + ": expected ", 0) == 0,
                "a wrong number of arguments is refused by name", prepared.err.text());
  } else if (prepared.err) {
    fuzz::check(prepared.err.text().rfind(name + ": argument ", 0) == 0, "a refused argument is named",
                prepared.err.text());
  }

  for (const Json& arg : args) {
    decodesStably<std::string>(arg);
    decodesStably<bool>(arg);
    decodesStably<std::uint32_t>(arg);
    decodesStably<std::int64_t>(arg);
    decodesStably<LogMeta>(arg);
    decodesStably<GameSettings>(arg);
    decodesStably<GamePacksManifest>(arg);
    decodesStably<MiniManifest>(arg);
    Error e;
    if (!decodeJson(arg, e)) fuzz::check(!e || arg.is_string(), "only a text is an error");
  }
  return 0;
}
