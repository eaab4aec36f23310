// A page's form state in its history entry: as the main frame's document goes, what the controls of
// its document and of its frames' documents hold (the platform script's `formState` hook gathers
// each) goes to the browser, each in the page's serialised form with the frame's place in the page
// and its document's URL; a history move back to the entry hands it to the new document, whose
// `restoreFormState` hook gives it back to the controls that still match before the page's scripts
// run, and each of its frames whose document has the URL the one at its place had takes its own.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

// The indices of a frame and its ancestors among their siblings, from the top ("" for a main frame).
std::string FramePlace(const RenderFrame* frame) {
  std::string place;
  for (; frame->parent(); frame = frame->parent()) {
    int index = 0;
    for (const RenderFrame* sibling = frame->parent()->first_child(); sibling && sibling != frame;
         sibling = sibling->next_sibling())
      ++index;
    place = "/" + std::to_string(index) + place;
  }
  return place;
}

}  // namespace

std::string RenderFrame::DocumentFormState() {
  if (!document_) return std::string();
  std::string bytes;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ExistingContextOf(kMainWorldId);
  if (context.IsEmpty()) return std::string();
  v8::Context::Scope scope(context);
  v8::TryCatch try_catch(isolate_);
  v8::Local<v8::Value> state;
  if (!PagePlatform::CallHook(context, "formState", 0, nullptr).ToLocal(&state) || state->IsNull() ||
      !SerializePageValue(context, state, &bytes))
    bytes.clear();
  return bytes;
}

void RenderFrame::SaveFormState() {
  const int32_t entry_id = std::exchange(history_entry_id_, 0);
  if (parent_ || entry_id == 0 || !document_) return;
  // The page's frames in tree order, the main frame first: u32 count, then per frame its place,
  // its document's URL and its state. What would pass what an entry keeps is left out, the frames
  // that come later first.
  std::vector<std::tuple<std::string, std::string, std::string>> frames;
  size_t total = 4;
  std::vector<RenderFrame*> pending = {this};
  while (!pending.empty()) {
    RenderFrame* frame = pending.back();
    pending.pop_back();
    std::vector<RenderFrame*> children;
    for (RenderFrame* child = frame->first_child(); child; child = child->next_sibling()) children.push_back(child);
    pending.insert(pending.end(), children.rbegin(), children.rend());
    std::string state = frame->DocumentFormState();
    if (state.empty()) continue;
    std::string place = FramePlace(frame);
    const size_t size = 12 + place.size() + frame->document_url_.size() + state.size();
    if (total + size > kMaxFormStateBytes) continue;
    total += size;
    frames.emplace_back(std::move(place), frame->document_url_, std::move(state));
  }
  PayloadWriter record;
  if (!frames.empty()) {
    record.U32(static_cast<uint32_t>(frames.size()));
    for (const auto& [place, url, state] : frames) record.String(place).String(url).String(state);
  }
  PayloadWriter payload;
  payload.I32(entry_id).String(record.TakeBytes());
  host_.Send(kSaveFormStateMethod, std::move(payload));
}

void RenderFrame::RestoreDocumentFormState(const std::string& bytes) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ExistingContextOf(kMainWorldId);
  if (context.IsEmpty()) return;
  v8::Context::Scope scope(context);
  v8::Local<v8::Value> state;
  {
    v8::TryCatch try_catch(isolate_);
    if (!DeserializePageValue(context, bytes).ToLocal(&state)) return;
  }
  v8::Local<v8::Value> argv[] = {state};
  std::ignore = PagePlatform::CallHook(context, "restoreFormState", 1, argv, /*report_exception=*/true);
}

void RenderFrame::RestoreFormState() {
  if (parent_) {
    RenderFrame* top = this;
    while (top->parent_) top = top->parent_;
    auto found = top->child_form_states_.find(FramePlace(this));
    if (found == top->child_form_states_.end() || found->second.url != document_url_) return;
    const std::string state = std::move(found->second.state);
    top->child_form_states_.erase(found);
    return RestoreDocumentFormState(state);
  }
  const std::string bytes = std::exchange(form_state_to_restore_, std::string());
  child_form_states_.clear();
  if (bytes.empty()) return;
  PayloadReader record(bytes);
  uint32_t count = 0;
  if (!record.U32(&count)) return;
  std::string own;
  for (uint32_t i = 0; i < count; ++i) {
    std::string place, url, state;
    if (!record.String(&place) || !record.String(&url) || !record.String(&state)) return;
    if (place.empty()) {
      own = std::move(state);
    } else {
      child_form_states_[place] = {std::move(url), std::move(state)};
    }
  }
  if (!own.empty()) RestoreDocumentFormState(own);
}

}  // namespace engine
