/*
 * Lets the page call App's operations by name, with JSON arguments and a JSON reply. A table built
 * once maps each name to an argument count and a function that decodes the arguments into typed
 * values and binds them to the App method. prepare() looks up the name, checks the count and
 * decodes, so a malformed call is refused before the operation starts. call() then runs the bound
 * operation on a thread of its own through App::go and hands its reply to the callback.
 */
#include "core/app/bridge.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json_writer.h"
#include "core/app/app.h"

namespace vessa {

namespace {

// ---- results to replies ----

template <class T>
void writeAny(JsonWriter& w, const T& v) {
  // The bool test has to come before the arithmetic one: bool is an arithmetic type too, and would
  // otherwise be written as a number.
  if constexpr (std::is_same_v<T, std::string>)
    w.string(v);
  else if constexpr (std::is_same_v<T, bool>)
    w.boolean(v);
  else if constexpr (std::is_arithmetic_v<T>)
    w.number(v);
  else
    writeJson(w, v);
}

template <class T>
BridgeReply valueReply(const T& v) {
  JsonWriter w;
  writeAny(w, v);
  return {true, w.take(), {}};
}

// An operation that returns only an Error has no value to give, so success is the JSON text null
// and failure carries just the error's text.
[[maybe_unused]] BridgeReply toReply(const Error& err) {
  if (err) return {false, {}, err.text()};
  return {true, "null", {}};
}

template <class T>
BridgeReply toReply(const Result<T>& r) {
  if (r.err) return {false, {}, r.err.text()};
  return valueReply(r.value);
}

// The check's three results never reach the page: the call resolves with null whatever it returned.
BridgeReply toReply(const MiniUpdateCheck&) { return {true, "null", {}}; }

// Takes the plain values, such as Status or bool. Overload resolution prefers the Result, Error
// and MiniUpdateCheck versions above, so those never land here.
template <class T>
BridgeReply toReply(const T& v) {
  return valueReply(v);
}

// ---- arguments ----

template <class Tuple, size_t... I>
Error decodeAll(const std::vector<Json>& args, Tuple& values, std::index_sequence<I...>) {
  // Reads args[I] without a bounds check, so the caller must have matched the count first, as
  // Bridge::prepare does. Positions in messages count from 1: a bad second value is reported as
  // "argument 2".
  Error err;
  // Stops at the first argument that does not convert.
  ((err = err ? err : [&] {
     if (Error e = decodeJson(args[I], std::get<I>(values))) return wrap("argument " + std::to_string(I + 1), e);
     return Error();
   }()),
   ...);
  return err;
}

// Deduces the argument types and the arity from the method pointer, so a changed signature in App
// changes what the page must send. A const method does not match this pointer type.
template <class R, class... A>
Bridge::Invoker makeInvoker(R (App::*fn)(A...)) {
  Bridge::Invoker inv;
  inv.arity = static_cast<int>(sizeof...(A));
  inv.prepare = [fn](App& app, const std::vector<Json>& args) -> Result<Bridge::Prepared> {
    // Decayed types give the tuple its own objects even for reference parameters, such as
    // LogError's const Error&.
    std::tuple<std::decay_t<A>...> values;
    if (Error err = decodeAll(args, values, std::index_sequence_for<A...>{})) return {{}, err};
    // The closure owns the decoded values, so it can outlive `args`, but it holds `app` by
    // reference. The call moves the values out, so each prepared closure is good for one run only.
    Bridge::Prepared run = [&app, fn, values = std::move(values)]() mutable -> BridgeReply {
      return std::apply(
          [&](auto&... v) -> BridgeReply {
            if constexpr (std::is_void_v<R>) {
              (app.*fn)(std::move(v)...);
              return {true, "null", {}};
            } else {
              return toReply((app.*fn)(std::move(v)...));
            }
          },
          values);
    };
    return {std::move(run), {}};
  };
  return inv;
}

}  // namespace

Bridge::Bridge() {
  auto add = [this](const char* name, auto fn) { ops_[name] = makeInvoker(fn); };
  // Status and state queries.
  add("GetStatus", &App::GetStatus);
  add("GetPaths", &App::GetPaths);
  add("GetGameHealth", &App::GetGameHealth);
  // Window.
  add("ShowWindow", &App::ShowWindow);
  add("HideWindow", &App::HideWindow);
  add("ToggleWindow", &App::ToggleWindow);
  // Event log.
  add("Log", &App::LogFromPage);
  add("Debug", &App::LogDebug);
  add("Info", &App::LogInfo);
  add("Warn", &App::LogWarn);
  add("Error", &App::LogError);
  add("LogBoot", &App::LogBoot);
  // Game health.
  add("CheckGameHealth", &App::CheckGameHealth);
  // Game installation, update and repair.
  add("CheckAndUpdateGamePacks", &App::CheckAndUpdateGamePacks);
  add("DownloadGamePacks", &App::DownloadGamePacks);
  add("RepairGamePacks", &App::RepairGamePacks);
  add("VerifyGameFiles", &App::VerifyGameFiles);
  add("FetchGamePacksManifest", &App::FetchGamePacksManifest);
  add("ApplyGamePacksUpdate", &App::ApplyGamePacksUpdate);
  add("CheckForGameUpdate", &App::CheckForGameUpdate);
  add("CancelGameUpdate", &App::CancelGameUpdate);
  add("ResumeGameUpdate", &App::ResumeGameUpdate);
  add("DiscardGameUpdate", &App::DiscardGameUpdate);
  add("UninstallGame", &App::UninstallGame);
  add("SetDownloadSpeedLimit", &App::SetDownloadSpeedLimit);
  // Update channel.
  add("GetReceiveBetaUpdates", &App::GetReceiveBetaUpdates);
  add("SetReceiveBetaUpdates", &App::SetReceiveBetaUpdates);
  add("GameManifestUrl", &App::GameManifestUrl);
  // Launcher self-update.
  add("CheckMiniUpdate", &App::CheckMiniUpdate);
  add("CheckAndUpdateLauncher", &App::CheckAndUpdateLauncher);
  add("AutoCheckMiniUpdateOnBoot", &App::AutoCheckMiniUpdateOnBoot);
  add("ApplyMiniUpdate", &App::ApplyMiniUpdate);
  // Game launch.
  add("StartGame", &App::StartGame);
  add("ApplySettings", &App::ApplySettings);
  // Game folder.
  add("GetGameFolder", &App::GetGameFolder);
  add("ChooseGameFolder", &App::ChooseGameFolder);
  add("SetGameFolder", &App::SetGameFolder);
  // Log folder.
  add("OpenLogFolder", &App::OpenLogFolder);
  // Game version file.
  add("WriteGameVersion", &App::WriteGameVersion);
  add("ReadGameVersion", &App::ReadGameVersion);
}

const Bridge& Bridge::instance() {
  // Built on first use, which the language makes thread-safe, and const afterwards, so lookups
  // need no lock.
  static const Bridge table;
  return table;
}

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : ops_) out.push_back(name);
  return out;
}

int Bridge::arity(const std::string& name) const {
  auto it = ops_.find(name);
  // -1 tells an unknown name from an operation without arguments, such as "GetStatus", whose arity
  // is 0.
  return it == ops_.end() ? -1 : it->second.arity;
}

Result<Bridge::Prepared> Bridge::prepare(App& app, const std::string& name, const std::vector<Json>& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return {{}, Error::New("unknown operation: " + name)};
  const Invoker& inv = it->second;
  // The count must match exactly, as there are no optional arguments: "Warn" with three gives
  // "Warn: expected 4 argument(s), got 3".
  if (static_cast<int>(args.size()) != inv.arity) {
    return {{},
            Error::New(name + ": expected " + std::to_string(inv.arity) + " argument(s), got " +
                       std::to_string(args.size()))};
  }
  auto prepared = inv.prepare(app, args);
  if (prepared.err) return {{}, wrap(name, prepared.err)};
  return prepared;
}

// A refused call runs `done` on the calling thread before this returns; an accepted one runs it
// later on the task's thread, so `done` must cope with both.
void Bridge::call(App& app, const std::string& name, const std::vector<Json>& args,
                  std::function<void(BridgeReply)> done) const {
  auto prepared = prepare(app, name, args);
  if (prepared.err) {
    done({false, {}, prepared.err.text()});
    return;
  }
  // App's destructor waits for tasks started by go(), which keeps the closure's reference to `app`
  // valid until the reply is delivered.
  app.go([run = std::move(prepared.value), done = std::move(done)] { done(run()); });
}

}  // namespace vessa
