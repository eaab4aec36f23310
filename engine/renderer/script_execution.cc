// The browser's requests to run script in a frame: the code runs in the world asked for, and its
// completion value (or the value its promise settles with) goes back as a tree value; an exception
// or a rejection goes back as its text (an error's message).
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/common/frame_messages.h"
#include "engine/common/tree_value_payload.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/script_engine.h"

namespace engine {
namespace {

constexpr char kNoDocumentText[] = "The frame has no document to run script in";
constexpr char kUnsendableResultText[] =
    "The script's result cannot be sent: it holds a cycle, nests too deeply or a getter of it threw";
constexpr char kTerminatedText[] = "Script execution was terminated";

void Reply(ChannelResponder responder, bool had_error, const base::VariantValue& value) {
  PayloadWriter reply;
  reply.Bool(had_error);
  std::string failure;
  if (!WriteTreeValue(value, &reply)) {
    failure = kUnsendableResultText;
  } else if (!ChannelPayloadFits(reply.bytes().size())) {
    // The channel would send it empty, which reads as a renderer that went: say what it was.
    failure = "The script's result is too large to send: it takes " + std::to_string(reply.bytes().size()) +
              " bytes, and a message carries at most " + std::to_string(kMaxChannelPayloadBytes) + ".";
  }
  if (!failure.empty()) {
    PayloadWriter failed;
    failed.Bool(true);
    WriteTreeValue(base::VariantValue(failure), &failed);
    responder.Reply(failed.TakeBytes());
    return;
  }
  responder.Reply(reply.TakeBytes());
}

// A script value as a tree value: data kept, functions and symbols as none, buffers and their
// views as binaries, objects by their own enumerable properties. False for a cycle, nesting past
// the payload's bound, or a property read that threw.
bool ToTreeValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value, int depth,
                 std::vector<v8::Local<v8::Object>>* holders, base::VariantValue* out) {
  v8::Isolate* isolate = context->GetIsolate();
  if (depth > kMaxTreeValueDepth) return false;
  if (value->IsNullOrUndefined() || value->IsFunction() || value->IsSymbol() || value->IsBigInt()) {
    *out = base::VariantValue();
  } else if (value->IsBoolean()) {
    *out = base::VariantValue(value->IsTrue());
  } else if (value->IsInt32()) {
    *out = base::VariantValue(static_cast<int>(value.As<v8::Int32>()->Value()));
  } else if (value->IsNumber()) {
    *out = base::VariantValue(value.As<v8::Number>()->Value());
  } else if (value->IsString()) {
    *out = base::VariantValue(PageUtf8(isolate, value));
  } else if (value->IsArrayBuffer()) {
    v8::Local<v8::ArrayBuffer> buffer = value.As<v8::ArrayBuffer>();
    const auto* data = static_cast<const uint8_t*>(buffer->Data());
    *out = base::VariantValue(base::VariantValue::Blob(data, data + buffer->ByteLength()));
  } else if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    base::VariantValue::Blob bytes(view->ByteLength());
    if (!bytes.empty()) view->CopyContents(bytes.data(), bytes.size());
    *out = base::VariantValue(std::move(bytes));
  } else if (value->IsObject()) {
    v8::Local<v8::Object> object = value.As<v8::Object>();
    for (v8::Local<v8::Object> holder : *holders)
      if (holder->StrictEquals(object)) return false;
    holders->push_back(object);
    if (value->IsArray()) {
      v8::Local<v8::Array> array = value.As<v8::Array>();
      base::VariantValue::List list;
      for (uint32_t i = 0; i < array->Length(); ++i) {
        v8::Local<v8::Value> item;
        base::VariantValue converted;
        if (!array->Get(context, i).ToLocal(&item) || !ToTreeValue(context, item, depth + 1, holders, &converted))
          return false;
        list.push_back(std::move(converted));
      }
      *out = base::VariantValue(std::move(list));
    } else {
      v8::Local<v8::Array> names;
      if (!object->GetOwnPropertyNames(context).ToLocal(&names)) return false;
      base::VariantValue::Dict dict;
      for (uint32_t i = 0; i < names->Length(); ++i) {
        v8::Local<v8::Value> name, item;
        base::VariantValue converted;
        if (!names->Get(context, i).ToLocal(&name) || !object->Get(context, name).ToLocal(&item) ||
            !ToTreeValue(context, item, depth + 1, holders, &converted))
          return false;
        dict[PageUtf8(isolate, name)] = std::move(converted);
      }
      *out = base::VariantValue(std::move(dict));
    }
    holders->pop_back();
  } else {
    *out = base::VariantValue();
  }
  return true;
}

// An exception or rejection reason as text: an error's message, any other value's own text.
std::string ErrorText(v8::Local<v8::Context> context, v8::Local<v8::Value> error) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::TryCatch nested(isolate);
  v8::Local<v8::Value> message;
  if (!error.IsEmpty() && error->IsNativeError() &&
      error.As<v8::Object>()->Get(context, PageText(isolate, "message")).ToLocal(&message) && message->IsString())
    return PageUtf8(isolate, message);
  v8::Local<v8::String> text;
  if (error.IsEmpty() || !error->ToString(context).ToLocal(&text)) return "Script failed with an unprintable error";
  return PageUtf8(isolate, text);
}

// Answers with a settled outcome: the value as a tree, or the rejection's text.
void ReplyWithOutcome(ChannelResponder responder, bool fulfilled, v8::Local<v8::Context> context,
                      v8::Local<v8::Value> value) {
  if (!fulfilled) {
    Reply(std::move(responder), true, base::VariantValue(ErrorText(context, value)));
    return;
  }
  std::vector<v8::Local<v8::Object>> holders;
  base::VariantValue tree;
  v8::TryCatch getter_threw(context->GetIsolate());
  if (!ToTreeValue(context, value, 0, &holders, &tree)) {
    Reply(std::move(responder), true, base::VariantValue(kUnsendableResultText));
    return;
  }
  Reply(std::move(responder), false, tree);
}

// The settled promise's outcome: data [request id, fulfilled].
void PromiseSettled(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = RenderFrame::ForContext(context);
  if (!frame || !info.Data()->IsArray()) return;
  v8::Local<v8::Array> data = info.Data().As<v8::Array>();
  v8::Local<v8::Value> id, fulfilled;
  if (!data->Get(context, 0).ToLocal(&id) || !data->Get(context, 1).ToLocal(&fulfilled) || !id->IsNumber()) return;
  frame->FinishScriptRequest(static_cast<uint64_t>(id.As<v8::Number>()->Value()), fulfilled->IsTrue(), context,
                             info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>());
}

}  // namespace

void RenderFrame::ExecuteScriptForBrowser(const std::string& code, bool wait_for_promise, int32_t world_id,
                                          ChannelResponder responder) {
  // Before the frame has a document (a script sent right after a load began), the script waits
  // for the document's load; later ones wait behind it.
  if (commit_count_ == 0 || !scripts_before_load_.empty()) {
    if (stage_ != Stage::kLoaded || commit_count_ == 0) {
      scripts_before_load_.push_back({code, wait_for_promise, world_id, std::move(responder)});
      return;
    }
  }
  v8::HandleScope handles(isolate_);
  if (!EnsureWorld(world_id)) {
    Reply(std::move(responder), true, base::VariantValue(kNoDocumentText));
    return;
  }
  EnsureWorldPlatform(world_id);
  v8::Local<v8::Context> context = ScriptContextOf(world_id);
  v8::Context::Scope scope(context);
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  v8::Local<v8::Value> result;
  {
    v8::TryCatch try_catch(isolate_);
    v8::ScriptOrigin origin(isolate_, PageText(isolate_, document_url_));
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(context, PageText(isolate_, code), &origin).ToLocal(&script) ||
        !script->Run(context).ToLocal(&result)) {
      const std::string text = try_catch.HasTerminated() ? kTerminatedText : ErrorText(context, try_catch.Exception());
      Reply(std::move(responder), true, base::VariantValue(text));
      return;
    }
  }
  isolate_->PerformMicrotaskCheckpoint();
  RunPlatformTasks(isolate_);
  bool fulfilled = true;
  if (wait_for_promise && result->IsPromise()) {
    v8::Local<v8::Promise> promise = result.As<v8::Promise>();
    if (promise->State() == v8::Promise::kPending) {
      // A script that took its frame away leaves nothing to wait in: the request answers empty.
      if (!weak) return;
      const uint64_t id = next_script_request_id_++;
      pending_script_replies_.emplace(id, std::move(responder));
      auto settle = [&](bool on_fulfilled) {
        v8::Local<v8::Array> data = v8::Array::New(isolate_, 2);
        data->Set(context, 0, v8::Number::New(isolate_, static_cast<double>(id))).Check();
        data->Set(context, 1, v8::Boolean::New(isolate_, on_fulfilled)).Check();
        return v8::Function::New(context, &PromiseSettled, data).ToLocalChecked();
      };
      std::ignore = promise->Then(context, settle(true), settle(false));
      return;
    }
    fulfilled = promise->State() == v8::Promise::kFulfilled;
    result = promise->Result();
  }
  ReplyWithOutcome(std::move(responder), fulfilled, context, result);
}

void RenderFrame::FinishScriptRequest(uint64_t id, bool fulfilled, v8::Local<v8::Context> context,
                                      v8::Local<v8::Value> value) {
  auto found = pending_script_replies_.find(id);
  if (found == pending_script_replies_.end()) return;
  ChannelResponder responder = std::move(found->second);
  pending_script_replies_.erase(found);
  ReplyWithOutcome(std::move(responder), fulfilled, context, value);
}

void RenderFrame::RunScriptsBeforeLoad() {
  std::vector<ScriptBeforeLoad> scripts = std::move(scripts_before_load_);
  scripts_before_load_.clear();
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  for (ScriptBeforeLoad& script : scripts) {
    if (!weak) return;  // the answers not given go with their responders: empty
    ExecuteScriptForBrowser(script.code, script.wait_for_promise, script.world_id, std::move(script.responder));
  }
}

}  // namespace engine
