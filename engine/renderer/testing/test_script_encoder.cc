/*
 * Gives script a TestEncoder constructor over media::ScriptEncoder and lets a test look inside the
 * encoders it makes. Construct ties a ContextState, two ScriptFunctions and a TestEncoder
 * together; the script object holds only a bare pointer, while a thread-local list owns the
 * encoder. Prototype functions and test hooks alike go from object to encoder through From, which
 * accepts a pointer only while the list still has it. ReleaseTestScriptEncoders must run for a
 * context while its isolate is alive, because the list holds V8 handles.
 */
#include "engine/renderer/testing/test_script_encoder.h"

#include <algorithm>
#include <memory>

#include "base/task/task_runner.h"
#include "engine/renderer/codecs/script_codecs.h"
#include "engine/renderer/render_frame.h"
#include "media/script_codecs/script_encoder.h"

namespace engine::testing {
namespace {

v8::Local<v8::String> Str(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

// What an encoder knows of the context it was made in. The global handle is strong, so the context
// stays alive as long as this state does. Usability goes one way: once marked unusable, it stays
// so.
class ContextState : public media::ScriptCodecState {
 public:
  // The URL is read once, here; a context without a frame gets an empty one.
  explicit ContextState(v8::Local<v8::Context> context) : isolate_(context->GetIsolate()) {
    context_.Reset(isolate_, context);
    RenderFrame* frame = RenderFrame::ForContext(context);
    url_ = frame ? frame->document_url() : std::string();
  }
  bool ContextUsable() const override { return usable_ && !context_.IsEmpty(); }
  // The requested task type is ignored: work goes back to the sequence that asks.
  std::shared_ptr<base::SequencedTaskRunner> GetTaskRunner(int32_t) override {
    return base::GetCurrentSequencedTaskRunner();
  }
  std::unique_ptr<media::MediaEventLog> CreateMediaLog() override { return nullptr; }
  std::string ContextText() const override { return url_; }
  // Opens a handle scope and enters the context, so `call` may use V8 even from a plain task with
  // no script on the stack. It does not ask ContextUsable() itself.
  void RunInContext(const std::function<void()>& call) override {
    v8::HandleScope handles(isolate_);
    v8::Context::Scope scope(context());
    call();
  }
  v8::Isolate* isolate() const { return isolate_; }
  // Makes a new local handle at each call, so the caller needs an open handle scope.
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  void MarkUnusable() { usable_ = false; }

 private:
  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  std::string url_;
  bool usable_ = true;
};

// A function of the init dictionary, called with the exception made a script exception.
class ScriptFunction : public media::ScriptCodecCallback {
 public:
  // The state is borrowed, not shared, and must outlive this callback.
  ScriptFunction(ContextState* state, v8::Local<v8::Function> function) : state_(state) {
    function_.Reset(state->isolate(), function);
  }
  // Opens no handle scope, so the caller must have one, as RunInContext provides. An exception
  // thrown by the script function stops here: it is reported to the context's frame as uncaught,
  // or dropped when there is no frame.
  void CallWithException(const media::CodecException& exception) override {
    v8::Local<v8::Context> context = state_->context();
    v8::TryCatch try_catch(state_->isolate());
    v8::Local<v8::Value> argument = MakeScriptCodecException(context, exception);
    std::ignore = function_.Get(state_->isolate())->Call(context, context->Global(), 1, &argument);
    if (try_catch.HasCaught())
      if (RenderFrame* frame = RenderFrame::ForContext(context)) frame->ReportUncaughtException(context, try_catch);
  }

 private:
  ContextState* state_;
  v8::Global<v8::Function> function_;
};

// The kind that media::ScriptEncoder is instantiated with. Its media encoder is an empty type and
// completions are ignored, so only the shared state handling is exercised.
struct TestEncoderKind {
  static constexpr const char* kClassName = kTestEncoderClassName;
  struct MediaEncoder {
    virtual ~MediaEncoder() = default;
  };
  static void OnCompletion(base::WeakReference<media::ScriptEncoder<TestEncoderKind>>, media::MediaStatus) {}
};

class TestEncoder : public media::ScriptEncoder<TestEncoderKind> {
 public:
  // The base is initialized before `state_`, so it gets a copy of the pointer and the move comes
  // afterwards.
  TestEncoder(std::shared_ptr<ContextState> state, media::ScriptEncoderInit init)
      : media::ScriptEncoder<TestEncoderKind>(state, std::move(init)), state_(std::move(state)) {}
  // Only moves the state on; no configuration is read and no media encoder is made.
  void Configure() { set_state(media::CodecStateValue::kConfigured); }
  ContextState* context_state() const { return state_.get(); }
  std::vector<std::string> resets;

 private:
  // Builds the script exception just to read the name that script would see; "?" stands in when
  // the name cannot be read.
  void ResetInternal(const media::CodecException& exception) override {
    v8::HandleScope handles(state_->isolate());
    v8::Local<v8::Context> context = state_->context();
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> made = MakeScriptCodecException(context, exception);
    v8::Local<v8::Value> name;
    std::string text = "?";
    if (made.As<v8::Object>()->Get(context, Str(state_->isolate(), "name")).ToLocal(&name))
      text = *v8::String::Utf8Value(state_->isolate(), name);
    resets.push_back(text + ": " + exception.message);
  }

  std::shared_ptr<ContextState> state_;
};

struct Entry {
  v8::Global<v8::Context> context;
  std::unique_ptr<TestEncoder> encoder;
};
// One list per thread, so an encoder is found only on the thread that made it.
std::vector<std::unique_ptr<Entry>>& Encoders() {
  static thread_local std::vector<std::unique_ptr<Entry>> list;
  return list;
}

// The stored pointer is only compared, never followed, until the list confirms it. An object whose
// encoder was released therefore gives null, as do non-objects and objects without exactly one
// internal field.
TestEncoder* From(v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  if (object->InternalFieldCount() != 1) return nullptr;
  auto* encoder = static_cast<TestEncoder*>(object->GetAlignedPointerFromInternalField(0));
  for (const auto& entry : Encoders())
    if (entry->encoder.get() == encoder) return encoder;
  return nullptr;
}

// Empty when `dict` is no object or the read fails. A missing property comes back as undefined
// instead, so callers must check the type too.
v8::Local<v8::Value> Member(v8::Local<v8::Context> context, v8::Local<v8::Value> dict, const char* name) {
  v8::Local<v8::Value> value;
  if (!dict->IsObject() || !dict.As<v8::Object>()->Get(context, Str(context->GetIsolate(), name)).ToLocal(&value))
    return {};
  return value;
}

void Construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (!info.IsConstructCall()) {
    isolate->ThrowException(v8::Exception::TypeError(Str(isolate, "TestEncoder needs 'new'.")));
    return;
  }
  v8::Local<v8::Value> init = info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>();
  v8::Local<v8::Value> output = Member(context, init, "output");
  v8::Local<v8::Value> error = Member(context, init, "error");
  if (output.IsEmpty() || !output->IsFunction() || error.IsEmpty() || !error->IsFunction()) {
    isolate->ThrowException(v8::Exception::TypeError(Str(isolate, "The init needs output and error functions.")));
    return;
  }
  auto state = std::make_shared<ContextState>(context);
  media::ScriptEncoderInit callbacks;
  callbacks.output = std::make_unique<ScriptFunction>(state.get(), output.As<v8::Function>());
  callbacks.error = std::make_unique<ScriptFunction>(state.get(), error.As<v8::Function>());
  auto entry = std::make_unique<Entry>();
  entry->context.Reset(isolate, context);
  entry->encoder = std::make_unique<TestEncoder>(state, std::move(callbacks));
  // The list owns the encoder, and nothing ties it to the object's garbage collection: it lives
  // until its context is released. Each encoder is a heap allocation, so this pointer holds when
  // the list grows.
  info.This()->SetAlignedPointerInInternalField(0, entry->encoder.get());
  Encoders().push_back(std::move(entry));
}

void Configure(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (TestEncoder* encoder = From(info.This())) encoder->Configure();
}

void Reset(const v8::FunctionCallbackInfo<v8::Value>& info) {
  TestEncoder* encoder = From(info.This());
  if (!encoder) return;
  // The shared Reset() hands its exception back as a value; it becomes a script throw only here.
  if (std::optional<media::CodecException> thrown = encoder->Reset())
    info.GetIsolate()->ThrowException(MakeScriptCodecException(info.GetIsolate()->GetCurrentContext(), *thrown));
}

void State(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (TestEncoder* encoder = From(info.This()))
    info.GetReturnValue().Set(Str(info.GetIsolate(), media::CodecStateName(encoder->state())));
}

void CodecId(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (TestEncoder* encoder = From(info.This())) info.GetReturnValue().Set(encoder->codec_id());
}

}  // namespace

void InstallTestScriptEncoder(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate, Construct);
  tmpl->SetClassName(Str(isolate, kTestEncoderClassName));
  // From requires exactly this count of internal fields.
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  v8::Local<v8::ObjectTemplate> proto = tmpl->PrototypeTemplate();
  proto->Set(Str(isolate, "configure"), v8::FunctionTemplate::New(isolate, Configure));
  proto->Set(Str(isolate, "reset"), v8::FunctionTemplate::New(isolate, Reset));
  // Accessors with a getter and no setter, so script can read them but not assign.
  proto->SetAccessorProperty(Str(isolate, "state"), v8::FunctionTemplate::New(isolate, State));
  proto->SetAccessorProperty(Str(isolate, "codecId"), v8::FunctionTemplate::New(isolate, CodecId));
  std::ignore = context->Global()->DefineOwnProperty(context, Str(isolate, kTestEncoderClassName),
                                                     tmpl->GetFunction(context).ToLocalChecked(), v8::DontEnum);
}

void ReleaseTestScriptEncoders(v8::Local<v8::Context> context) {
  auto& list = Encoders();
  // All the context's encoders are marked before the first is destroyed, so ContextUsable()
  // already answers false during destruction. Other contexts' encoders stay untouched.
  for (auto& entry : list)
    if (entry->context == context) entry->encoder->context_state()->MarkUnusable();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry->context == context; }),
             list.end());
}

std::vector<std::string> TestEncoderResets(v8::Local<v8::Value> encoder) {
  TestEncoder* found = From(encoder);
  return found ? found->resets : std::vector<std::string>();
}

void ReclaimTestEncoder(v8::Local<v8::Value> encoder) {
  if (TestEncoder* found = From(encoder)) found->SimulateIdleReclaimForTesting();
}

// The encoder stays in the list, so the other hooks still find it afterwards.
void MarkTestEncoderContextUnusable(v8::Local<v8::Value> encoder) {
  if (TestEncoder* found = From(encoder)) found->context_state()->MarkUnusable();
}

}  // namespace engine::testing
