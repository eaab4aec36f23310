// A main frame's form state in its history entry: as a document goes, what its controls hold (the
// platform script's `formState` hook gathers it) goes to the browser in the page's serialised form;
// a history move back to the entry hands it to the new document, whose `restoreFormState` hook gives
// it back to the controls that still match before the page's scripts run.
#include <string>
#include <tuple>
#include <utility>

#include "engine/common/frame_messages.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

void RenderFrame::SaveFormState() {
  const int32_t entry_id = std::exchange(history_entry_id_, 0);
  if (parent_ || entry_id == 0 || !document_) return;
  std::string bytes;
  {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ExistingContextOf(kMainWorldId);
    if (!context.IsEmpty()) {
      v8::Context::Scope scope(context);
      v8::TryCatch try_catch(isolate_);
      v8::Local<v8::Value> state;
      if (!PagePlatform::CallHook(context, "formState", 0, nullptr).ToLocal(&state) || state->IsNull() ||
          !SerializePageValue(context, state, &bytes))
        bytes.clear();
    }
  }
  // A state past what an entry keeps is not kept: the controls start afresh.
  if (bytes.size() > kMaxFormStateBytes) bytes.clear();
  PayloadWriter payload;
  payload.I32(entry_id).String(bytes);
  host_.Send(kSaveFormStateMethod, std::move(payload));
}

void RenderFrame::RestoreFormState() {
  const std::string bytes = std::exchange(form_state_to_restore_, std::string());
  if (parent_ || bytes.empty()) return;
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

}  // namespace engine
