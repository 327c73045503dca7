// The page's call messages as the view hands them over: decoded by the shared transport, answered under
// their id, and refused by the Win32 view's channel unless they come from the page's own origin.
#include "base/json_read.h"
#include "fuzz_support.h"
#include "shell/transport/call_messages.h"
#include "shell/win/page_channel.h"

namespace {

using vessa::Json;

// The reply envelope `text` parsed, checked to carry `id`.
Json replyOf(const std::string& text, std::int64_t id) {
  auto j = vessa::parseJson(text);
  vessa::fuzz::check(!j.err && j.value.is_object(), "a reply envelope is a JSON object", text);
  auto got = j.value.find("id");
  vessa::fuzz::check(got != j.value.end() && got->is_number_integer() && got->get<std::int64_t>() == id,
                     "a reply carries its call's id", text);
  return std::move(j.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  const std::string text(fuzz::asText(data, size));

  auto message = transport::parseCallMessage(text);
  if (!message.err) {
    const auto& m = message.value;
    fuzz::check(!m.method.empty(), "a call names its operation");
    // The operation's own texts come back unchanged, whatever characters they hold.
    Json ok = replyOf(transport::replyEnvelope(m.id, BridgeReply{true, Json(m.args).dump(), {}}), m.id);
    fuzz::check(ok["ok"] == true && ok["result"] == Json(m.args), "a result reaches the page as it was made");
    Json refused = replyOf(transport::replyEnvelope(m.id, BridgeReply{false, {}, m.method}), m.id);
    fuzz::check(refused["ok"] == false && refused["error"] == m.method, "an error text reaches the page unchanged");
    auto event = parseJson(transport::eventEnvelope(m.method, Json(m.args).dump()));
    fuzz::check(!event.err && event.value["event"] == m.method && event.value["data"] == Json(m.args),
                "an event carries its name and data");
  }

  // Through the shared answering path: runs exactly the decoded call, or nothing.
  int runs = 0, replies = 0;
  Error err = transport::answerCallMessage(
      text,
      [&](const std::string& method, const std::vector<Json>& args, std::function<void(BridgeReply)> done) {
        ++runs;
        fuzz::check(!message.err && method == message.value.method && args == message.value.args,
                    "the call run is the one decoded");
        done(BridgeReply{false, {}, "refused"});
      },
      [&](std::string envelope) {
        ++replies;
        replyOf(envelope, message.value.id);
      });
  fuzz::check(static_cast<bool>(err) == static_cast<bool>(message.err), "answering refuses what decoding refuses");
  fuzz::check(runs == (err ? 0 : 1) && replies == runs, "one run and one reply per call");

  // The Win32 view's channel: only the page's origin reaches the operations.
  for (const char* source : {"https://vessa-launcher.invalid/index.html", "https://vessa-launcher.invalid.evil/",
                             "https://evil.example/#https://vessa-launcher.invalid/"}) {
    const bool page = win::allowNavigation(source);
    int channelRuns = 0;
    std::vector<std::string> posted;
    win::PageChannel channel(
        [&](const std::string&, const std::vector<Json>&, std::function<void(BridgeReply)> done) {
          ++channelRuns;
          done(BridgeReply{true, "null", {}});
        },
        [](std::function<void()> task) { task(); }, [&](const std::string& t) { posted.push_back(t); });
    Error refused = channel.receive(source, &text);
    if (!page) {
      fuzz::check(refused && channelRuns == 0 && posted.empty(), "another origin runs nothing and learns nothing");
      continue;
    }
    fuzz::check(static_cast<bool>(refused) == static_cast<bool>(message.err), "the page's calls run as decoded");
    fuzz::check(channelRuns == (refused ? 0 : 1), "a call runs once");
    fuzz::check(posted.size() <= 1, "at most one reply per message");
    for (const auto& p : posted) {
      auto j = parseJson(p);
      fuzz::check(!j.err && j.value.is_object() && j.value.contains("id"), "a posted reply names its call", p);
    }
  }
  return 0;
}
