#include "shell/win/page_channel.h"

#include "base/json_read.h"
#include "shell/page/bridge_script.h"
#include "shell/page/page_files.h"

namespace vessa::win {

bool allowNavigation(std::string_view uri) { return page::isSameOrigin(kPageOrigin, uri); }

std::string_view bridgeScript() {
  // WebView2 runs the script in every document, so the script itself checks the origin.
  static const std::string script = page::bridgeScript({page::BridgeMessages::kChannel, kPageOrigin});
  return script;
}

PageChannel::PageChannel(transport::CallRunner run, ToGui toGui, Post post) : state_(std::make_shared<State>()) {
  state_->run = std::move(run);
  state_->toGui = std::move(toGui);
  state_->post = std::move(post);
}

void PageChannel::documentStarting() { state_->generation.fetch_add(1); }

Error PageChannel::receive(std::string_view source, const std::string* text) {
  // Navigation away from the origin is refused, so this holds unless something slipped past it; a document
  // of any other origin must never reach the operations, nor learn anything from an answer.
  if (!allowNavigation(source)) {
    return Error::New("bridge refused: the document is not the launcher's page (" + std::string(source) + ")");
  }
  if (!text) return Error::New("bridge message is not a JSON text");
  const std::uint64_t generation = state_->generation.load();
  std::weak_ptr<State> weak = state_;
  auto answer = [weak, generation](std::string envelope) {
    auto state = weak.lock();
    if (!state) return;
    state->toGui([weak, generation, envelope = std::move(envelope)] {
      auto state = weak.lock();
      // A document that started meanwhile has no promise waiting for this reply: drop it.
      if (!state || state->generation.load() != generation) return;
      state->post(envelope);
    });
  };
  Error err = transport::answerCallMessage(*text, state_->run, answer);
  if (!err) return {};
  // A message that still names its call gets its promise rejected rather than left waiting for ever.
  Json j = parseJsonOrDiscarded(*text);
  if (j.is_object()) {
    if (auto id = j.find("id"); id != j.end() && id->is_number_integer()) {
      answer(transport::replyEnvelope(id->get<std::int64_t>(), BridgeReply{false, {}, err.text()}));
    }
  }
  return err;
}

void PageChannel::emitEvent(std::string_view name, const std::string& json) {
  std::weak_ptr<State> weak = state_;
  state_->toGui([weak, text = transport::eventEnvelope(name, json)] {
    if (auto state = weak.lock()) state->post(text);
  });
}

}  // namespace vessa::win
