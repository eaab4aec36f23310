/*
 * Gives script the WebCodecs decoding classes: encoded chunks go in, decoders built on the media
 * core work on them, and audio or video outputs come back through script callbacks. Native objects
 * sit behind script wrappers, are listed per thread, and go when the wrapper is collected or the
 * context released. A decode runs from DecoderDecode into the core, whose OnScriptOutput call
 * queues the output until the posted Deliver task hands it to script. InstallScriptCodecs must run
 * first, since outputs are made with the constructors it stores; ReleaseScriptCodecs drops the
 * context's objects and then those constructors.
 */
#include "engine/renderer/codecs/script_codecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/location.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/renderer/render_frame.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/audio_format.h"
#include "media/base/codec_string_parsers.h"
#include "media/base/encoded_buffer.h"
#include "media/frames/video_frame.h"
#include "media/frames/video_pixel_format.h"
#include "media/module/media_module.h"
#include "media/script_codecs/script_decoder_core.h"

namespace engine {
namespace {

using media::AudioStreamKind;
using media::CodecException;
using media::CodecStateValue;
using media::MediaStatus;
using media::VideoStreamKind;

// The status code of a chunk that cannot be decoded in the codec's state (thrown as a DataError).
constexpr uint16_t kChunkRefusedCode = 111;
// The status code of an output that cannot be shown to script.
constexpr uint16_t kOutputRefusedCode = 112;
// Used beside the kinds that come from media, so it must differ from them: MakeException picks a
// table row by this number alone.
constexpr int32_t kNotSupportedErrorKind = 9;

// The length is passed on, so `text` need not end in a null. ToLocalChecked ends the process if V8
// cannot make the string, so this is for short texts and not for unbounded input.
v8::Local<v8::String> Str(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// Converts as script's String() would, so numbers and objects give text too. A failed conversion
// gives an empty string, which Validate then treats like a missing codec; the explicit length
// keeps nulls inside the text.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// ---- Exceptions ----

struct ExceptionName {
  // Compared with CodecException::kind to choose the row.
  int32_t kind;
  const char* name;
  // What script reads as the error's `code`; 0 for the names that have no old numeric code.
  int32_t legacy_code;
};
constexpr ExceptionName kExceptionNames[] = {
    {kNotSupportedErrorKind, "NotSupportedError", 9},
    {media::kInvalidStateErrorKind, "InvalidStateError", 11},
    {media::kAbortErrorKind, "AbortError", 20},
    {media::kQuotaExceededErrorKind, "QuotaExceededError", 22},
    {media::kEncodingErrorKind, "EncodingError", 0},
    {media::kDataErrorKind, "DataError", 0},
    {media::kOperationErrorKind, "OperationError", 0},
};

// Builds a plain Error with the message and sets `name` and `code` on it as own properties. It
// throws nothing itself, so the value can also go to an error callback or a promise rejection, as
// OnScriptError and SettleFlush do.
v8::Local<v8::Value> MakeException(v8::Local<v8::Context> context, const CodecException& exception) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> error =
      v8::Exception::Error(Str(isolate, exception.message)).As<v8::Object>();
  // A kind without a row leaves the object as it is: its name stays "Error" and it gets no `code`.
  for (const ExceptionName& entry : kExceptionNames) {
    if (entry.kind != exception.kind) continue;
    std::ignore = error->Set(context, Str(isolate, "name"), Str(isolate, entry.name));
    std::ignore = error->Set(context, Str(isolate, "code"), v8::Integer::New(isolate, entry.legacy_code));
  }
  return error;
}

// Needs an entered context, as the error is made in the isolate's current one. The exception
// reaches script once the native callback returns, so code after this call still runs.
void Throw(v8::Isolate* isolate, const CodecException& exception) {
  isolate->ThrowException(MakeException(isolate->GetCurrentContext(), exception));
}
void ThrowTypeError(v8::Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::TypeError(Str(isolate, message)));
}
void ThrowRangeError(v8::Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::RangeError(Str(isolate, message)));
}

// ---- Dictionary members ----

// The member `name` of `dict`, or empty when it is absent (undefined) or reading it threw.
v8::Local<v8::Value> Member(v8::Local<v8::Context> context, v8::Local<v8::Value> dict, const char* name,
                            bool* threw) {
  // A non-object counts as a dictionary with no members and is no error here; callers that insist
  // on an object check for it first. DecoderConstructor relies on this: with no argument both
  // callbacks look absent and its own TypeError follows.
  if (!dict->IsObject()) return {};
  v8::Local<v8::Value> value;
  if (!dict.As<v8::Object>()->Get(context, Str(context->GetIsolate(), name)).ToLocal(&value)) {
    *threw = true;
    // `threw` is set but not cleared in this function, so a caller can start it at false, read
    // several members and test it once afterwards.
    return {};
  }
  // Only undefined counts as absent. A null comes back as a value, so a null codedWidth converts
  // to 0 and is refused by the range check, where an undefined one is simply skipped.
  return value->IsUndefined() ? v8::Local<v8::Value>() : value;
}

// The bytes of an ArrayBuffer, a SharedArrayBuffer or a view; false for anything else.
bool BufferSourceBytes(v8::Local<v8::Value> value, uint8_t** data, size_t* size) {
  if (value.IsEmpty()) return false;
  // A view covers part of its buffer, so its own offset and length are used: a view of 8 bytes at
  // offset 4 in a 16-byte buffer gives the store's start plus 4, and size 8. The pointer is
  // borrowed, as the reference to the store ends with this function.
  if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    std::shared_ptr<v8::BackingStore> store = view->Buffer()->GetBackingStore();
    *data = static_cast<uint8_t*>(store->Data()) + view->ByteOffset();
    *size = view->ByteLength();
    return true;
  }
  if (value->IsArrayBuffer()) {
    std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    *data = static_cast<uint8_t*>(store->Data());
    *size = store->ByteLength();
    return true;
  }
  if (value->IsSharedArrayBuffer()) {
    std::shared_ptr<v8::BackingStore> store = value.As<v8::SharedArrayBuffer>()->GetBackingStore();
    *data = static_cast<uint8_t*>(store->Data());
    *size = store->ByteLength();
    return true;
  }
  return false;
}

// A configuration's optional description: the codec's own set-up bytes.
constexpr char kInvalidDescription[] = "Invalid description; it must be an ArrayBuffer or a view of one.";
// An absent description is valid, since it is optional. The pointer and size found here are thrown
// away; DescriptionOf looks them up again when the bytes are wanted.
bool ValidDescription(v8::Local<v8::Value> description) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  return description.IsEmpty() || BufferSourceBytes(description, &bytes, &size);
}
// Copies the bytes, so the configuration does not depend on script's buffer afterwards. An absent
// description and one of zero length both give an empty vector.
std::vector<uint8_t> DescriptionOf(v8::Local<v8::Context> context, v8::Local<v8::Value> config) {
  bool threw = false;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!BufferSourceBytes(Member(context, config, "description", &threw), &bytes, &size)) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

// hardwareAcceleration: "no-preference" (0), "prefer-hardware" (1), "prefer-software" (2); the
// flag is a video configuration's optimizeForLatency. Empty for a value outside the list.
std::optional<media::ScriptDecoderPreference> PreferenceOf(v8::Local<v8::Context> context,
                                                           v8::Local<v8::Value> config, bool* threw) {
  v8::Isolate* isolate = context->GetIsolate();
  media::ScriptDecoderPreference preference;
  // Both members are read before either is judged, so script's getters run in the same order
  // whatever the values are.
  v8::Local<v8::Value> acceleration = Member(context, config, "hardwareAcceleration", threw);
  v8::Local<v8::Value> latency = Member(context, config, "optimizeForLatency", threw);
  if (!acceleration.IsEmpty()) {
    const std::string text = Utf8(isolate, acceleration);
    if (text == "prefer-hardware") {
      preference.code = 1;
    } else if (text == "prefer-software") {
      preference.code = 2;
    } else if (text != "no-preference") {
      // Reached for a word outside the three, such as "hardware". Callers must look at `threw` as
      // well, because a getter that threw for the other member can go together with this result.
      return std::nullopt;
    }
  }
  // Plain script truthiness: the string "false" is a non-empty string and so turns the flag on.
  preference.flag = !latency.IsEmpty() && latency->BooleanValue(isolate);
  return preference;
}
constexpr char kInvalidPreference[] =
    "Invalid hardwareAcceleration; it must be 'no-preference', 'prefer-hardware' or 'prefer-software'.";

// ---- Objects bound to a context ----

alignas(4) const char kChunkTag = 'c';
// Tags are told apart by address and not by their letter: the address goes into a wrapper's first
// internal field and From compares it. V8 wants pointers stored there to be aligned, which a lone
// char need not be without alignas.
alignas(4) const char kAudioDataTag = 'a';
alignas(4) const char kVideoFrameTag = 'v';
alignas(4) const char kAudioDecoderTag = 'A';
alignas(4) const char kVideoDecoderTag = 'V';
// Field 0 holds the class tag and field 1 the native object; NewClass reserves exactly these two.
constexpr int kFieldCount = 2;

class ContextObject;
// One list per thread, so objects of isolates on different threads do not meet and no lock is
// needed. It does not own its entries: the ContextObject constructor adds them, and FirstPass or
// the destructor takes them out.
std::vector<ContextObject*>& LiveObjects() {
  static thread_local std::vector<ContextObject*> objects;
  return objects;
}

// A native object behind one wrapper. It goes when the collector takes the wrapper (while the
// wrapper is weak) or when its context is released, whichever comes first.
class ContextObject {
 public:
  // Ties the native object to its wrapper. Objects must be made with new, since SecondPass and
  // ReleaseAll delete them. The wrapper starts weak, so an object that script no longer reaches
  // can be collected unless something asks for SetStrong(true).
  ContextObject(const char* tag, v8::Local<v8::Context> context, v8::Local<v8::Object> wrapper)
      : isolate_(context->GetIsolate()) {
    context_.Reset(isolate_, context);
    wrapper_.Reset(isolate_, wrapper);
    wrapper->SetAlignedPointerInInternalField(0, const_cast<char*>(tag));
    wrapper->SetAlignedPointerInInternalField(1, this);
    LiveObjects().push_back(this);
    SetStrong(false);
  }
  ContextObject(const ContextObject&) = delete;
  ContextObject& operator=(const ContextObject&) = delete;
  virtual ~ContextObject() {
    auto& objects = LiveObjects();
    // Finds nothing when FirstPass has already taken the object out, which is harmless; after
    // ReleaseAll this is the step that removes it.
    objects.erase(std::remove(objects.begin(), objects.end(), this), objects.end());
  }

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  bool InContext(v8::Local<v8::Context> context) const { return context_ == context; }
  v8::Local<v8::Object> wrapper() const { return wrapper_.Get(isolate_); }

  // A strong wrapper stays while answers are due to script.
  void SetStrong(bool strong) {
    // Once FirstPass or ReleaseAll has let the wrapper go there is no handle left to change.
    if (wrapper_.IsEmpty()) return;
    if (strong) {
      wrapper_.ClearWeak();
    } else {
      // `this` is what the weak callbacks get as their parameter, so it has to stay at the same
      // address for life; copying is deleted for the class.
      wrapper_.SetWeak(this, &ContextObject::FirstPass, v8::WeakCallbackType::kParameter);
    }
  }

  // The context goes: the object closes without calling script and is destroyed.
  static void ReleaseAll(v8::Local<v8::Context> context) {
    // Collected into a list of its own, because the deletions below erase from LiveObjects and
    // would upset a loop running over it.
    std::vector<ContextObject*> going;
    for (ContextObject* object : LiveObjects()) {
      if (object->InContext(context)) going.push_back(object);
    }
    // A round of its own before the deletions: the objects drop their callbacks and promises while
    // their neighbours in the context still exist.
    for (ContextObject* object : going) object->OnContextGone();
    for (ContextObject* object : going) {
      if (!object->wrapper_.IsEmpty()) {
        // The wrapper may outlive its native object, as script in the old context can still hold
        // it. With the field null, From answers null and a method called on it throws "Illegal
        // invocation" in place of reaching freed memory.
        object->wrapper()->SetAlignedPointerInInternalField(1, nullptr);
        object->wrapper_.Reset();
      }
      delete object;
    }
  }

  // The class check behind the script methods. The field count is tested before a field is read,
  // then the tag's address must match, and that match is what makes the cast to T right; `tag` and
  // T must therefore belong together. Null for other values and for a wrapper whose object
  // ReleaseAll deleted.
  template <typename T>
  static T* From(v8::Local<v8::Value> value, const char* tag) {
    if (value.IsEmpty() || !value->IsObject()) return nullptr;
    v8::Local<v8::Object> object = value.As<v8::Object>();
    if (object->InternalFieldCount() != kFieldCount) return nullptr;
    if (object->GetAlignedPointerFromInternalField(0) != tag) return nullptr;
    return static_cast<T*>(object->GetAlignedPointerFromInternalField(1));
  }

 protected:
  virtual void OnContextGone() {}

 private:
  // V8 calls this during collection, when the handle must be reset and script or most of the V8
  // API may not be used. The deletion therefore waits for the second pass, where a destructor may
  // do more.
  static void FirstPass(const v8::WeakCallbackInfo<ContextObject>& info) {
    ContextObject* object = info.GetParameter();
    object->wrapper_.Reset();
    // Out of the list at once: a context released before the second pass must not find it.
    auto& objects = LiveObjects();
    objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
    info.SetSecondPassCallback(&ContextObject::SecondPass);
  }
  // The object is out of LiveObjects and its wrapper handle is empty by now, so this is the last
  // reference to it.
  static void SecondPass(const v8::WeakCallbackInfo<ContextObject>& info) { delete info.GetParameter(); }

  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Object> wrapper_;
};

// The constructors a context's codecs make outputs with.
struct ContextConstructors {
  // The key: entries are found by comparing this handle, and an entry's presence also means that
  // its context has not been released.
  v8::Global<v8::Context> context;
  v8::Global<v8::Function> audio_data;
  v8::Global<v8::Function> video_frame;
};
// One list per thread, holding an entry per installed context. InstallScriptCodecs adds and
// ReleaseScriptCodecs removes; SupportCheck reads it to learn whether its context is still there.
std::vector<std::unique_ptr<ContextConstructors>>& Constructors() {
  static thread_local std::vector<std::unique_ptr<ContextConstructors>> list;
  return list;
}
// Null once the context is released or if the classes were not installed in it; MakeOutput turns
// that into a refused output.
ContextConstructors* ConstructorsOf(v8::Local<v8::Context> context) {
  for (auto& entry : Constructors()) {
    if (entry->context == context) return entry.get();
  }
  return nullptr;
}

// Set while the codecs make an output object: script cannot construct outputs itself.
thread_local bool g_internal_construction = false;

// Makes the wrapper of an output by running the class's constructor with the flag up, which lets
// OutputConstructor pass. The result has no native object yet: the caller must create one on it at
// once, or its methods throw. Empty when the construction fails.
v8::MaybeLocal<v8::Object> NewInternal(v8::Local<v8::Context> context, const v8::Global<v8::Function>& ctor) {
  g_internal_construction = true;
  v8::MaybeLocal<v8::Object> made = ctor.Get(context->GetIsolate())->NewInstance(context);
  g_internal_construction = false;
  return made;
}

// Runs script callbacks from a task of their own: reports what they throw and ends with a
// microtask checkpoint.
void CallFunction(v8::Local<v8::Context> context, v8::Local<v8::Function> function,
                  std::vector<v8::Local<v8::Value>> arguments) {
  v8::Isolate* isolate = context->GetIsolate();
  // Keeps a throwing callback from stopping the task it runs in, so Deliver goes on to the next
  // output. The callers run the microtask checkpoint themselves after the last call, so promise
  // reactions wait until a batch of outputs is through.
  v8::TryCatch try_catch(isolate);
  std::ignore = function->Call(context, context->Global(), static_cast<int>(arguments.size()), arguments.data());
  if (try_catch.HasCaught()) {
    // A context without a frame has nobody to report to, and the exception is dropped there.
    if (RenderFrame* frame = RenderFrame::ForContext(context)) frame->ReportUncaughtException(context, try_catch);
  }
}

// ---- Encoded chunks ----

class ChunkObject : public ContextObject {
 public:
  ChunkObject(bool audio, v8::Local<v8::Context> context, v8::Local<v8::Object> wrapper)
      : ContextObject(&kChunkTag, context, wrapper), audio_(audio) {}
  // Which of the two chunk classes made it. Both share one tag, so From cannot tell them apart and
  // DecoderDecode compares this flag with its own kind.
  bool audio_;
  bool key_ = true;
  int64_t timestamp_us_ = 0;
  // Empty when the init had no duration, which ChunkDuration shows as null; a duration of 0 is
  // kept as a real value.
  std::optional<int64_t> duration_us_;
  // The chunk's own copy of the bytes, so later changes to script's buffer do not reach it.
  std::vector<uint8_t> data_;
};

ChunkObject* ChunkOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ChunkObject* chunk = ContextObject::From<ChunkObject>(info.This(), &kChunkTag);
  if (!chunk) ThrowTypeError(info.GetIsolate(), "Illegal invocation");
  return chunk;
}

// new EncodedAudioChunk({type, timestamp, duration?, data}), likewise EncodedVideoChunk.
void ChunkConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The class template's data says which constructor this is: ChunkClass stores true for audio and
  // false for video.
  const bool audio = info.Data()->IsTrue();
  if (!info.IsConstructCall()) return ThrowTypeError(isolate, "Constructor requires 'new'");
  bool threw = false;
  // With no argument V8 gives undefined here, which the next check refuses.
  v8::Local<v8::Value> init = info[0];
  if (!init->IsObject()) return ThrowTypeError(isolate, "The chunk's init must be an object.");
  v8::Local<v8::Value> type = Member(context, init, "type", &threw);
  v8::Local<v8::Value> timestamp = Member(context, init, "timestamp", &threw);
  v8::Local<v8::Value> duration = Member(context, init, "duration", &threw);
  v8::Local<v8::Value> data = Member(context, init, "data", &threw);
  if (threw) return;
  // A missing type becomes an empty string and fails the comparison below with the same message as
  // a wrong word.
  const std::string type_text = type.IsEmpty() ? std::string() : Utf8(isolate, type);
  if (type_text != "key" && type_text != "delta")
    return ThrowTypeError(isolate, "The chunk's type must be 'key' or 'delta'.");
  double ts = 0;
  // A timestamp is required and may be negative, whereas a duration is optional and may not. NaN
  // and the infinities are refused because they have no microsecond count.
  if (timestamp.IsEmpty() || !timestamp->NumberValue(context).To(&ts) || !std::isfinite(ts))
    return ThrowTypeError(isolate, "The chunk's timestamp must be a finite number.");
  double dur = 0;
  if (!duration.IsEmpty() && (!duration->NumberValue(context).To(&dur) || !std::isfinite(dur) || dur < 0))
    return ThrowTypeError(isolate, "The chunk's duration must be a non-negative number.");
  uint8_t* bytes = nullptr;
  size_t size = 0;
  // Looked up after the number conversions above, as these can run script (a valueOf) that changes
  // the buffer; from here to the copy no script runs.
  if (!BufferSourceBytes(data, &bytes, &size))
    return ThrowTypeError(isolate, "The chunk's data must be an ArrayBuffer or a view of one.");
  auto* chunk = new ChunkObject(audio, context, info.This());
  chunk->key_ = type_text == "key";
  // The fraction is cut off towards zero, so 33.9 is stored as 33 and -1.5 as -1.
  chunk->timestamp_us_ = static_cast<int64_t>(ts);
  if (!duration.IsEmpty()) chunk->duration_us_ = static_cast<int64_t>(dur);
  chunk->data_.assign(bytes, bytes + size);
}

void ChunkType(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (ChunkObject* chunk = ChunkOf(info)) info.GetReturnValue().Set(Str(info.GetIsolate(), chunk->key_ ? "key" : "delta"));
}
void ChunkTimestamp(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (ChunkObject* chunk = ChunkOf(info))
    info.GetReturnValue().Set(v8::Number::New(info.GetIsolate(), static_cast<double>(chunk->timestamp_us_)));
}
void ChunkDuration(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ChunkObject* chunk = ChunkOf(info);
  if (!chunk) return;
  // An unknown duration is null for script, so it cannot be mistaken for a duration of 0.
  if (!chunk->duration_us_) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(v8::Number::New(info.GetIsolate(), static_cast<double>(*chunk->duration_us_)));
}
void ChunkByteLength(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (ChunkObject* chunk = ChunkOf(info))
    info.GetReturnValue().Set(v8::Number::New(info.GetIsolate(), static_cast<double>(chunk->data_.size())));
}
void ChunkCopyTo(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ChunkObject* chunk = ChunkOf(info);
  if (!chunk) return;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!BufferSourceBytes(info[0], &bytes, &size))
    return ThrowTypeError(info.GetIsolate(), "The destination must be an ArrayBuffer or a view of one.");
  // Refused before a byte is written, so a destination that is too small stays as it was. A larger
  // one is fine; its bytes past the chunk's size are left alone.
  if (size < chunk->data_.size()) return ThrowRangeError(info.GetIsolate(), "The destination is not large enough.");
  // An empty chunk may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!chunk->data_.empty()) std::memcpy(bytes, chunk->data_.data(), chunk->data_.size());
}

// ---- AudioData ----

class AudioDataObject : public ContextObject {
 public:
  AudioDataObject(v8::Local<v8::Context> context, v8::Local<v8::Object> wrapper)
      : ContextObject(&kAudioDataTag, context, wrapper) {}
  // A reference to the decoded samples, shared with whoever else holds the buffer. Null means
  // closed; the wrapper lives on and its getters answer with 0.
  media::DecodedAudioBufferRef buffer_;
};

// Null after a TypeError has been thrown, so callers return at once. This also catches a getter
// borrowed for an object of another class.
AudioDataObject* AudioDataOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AudioDataObject* data = ContextObject::From<AudioDataObject>(info.This(), &kAudioDataTag);
  if (!data) ThrowTypeError(info.GetIsolate(), "Illegal invocation");
  return data;
}

// The constructor of both AudioData and VideoFrame. It sets no internal fields: MakeOutput builds
// the native object on the finished wrapper. A call from script finds the flag down and gets a
// TypeError.
void OutputConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (!g_internal_construction) return ThrowTypeError(info.GetIsolate(), "Illegal constructor");
}

// The number getters of AudioData; a closed one answers 0 (and a null format).
void AudioDataGetter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AudioDataObject* data = AudioDataOf(info);
  if (!data) return;
  v8::Isolate* isolate = info.GetIsolate();
  const media::DecodedAudioBuffer* buffer = data->buffer_.get();
  // The getter's index in the `names` array of AudioDataClass, passed as the function's data. The
  // cases below depend on that order, so a name added or moved there needs its case changed here.
  const int which = info.Data().As<v8::Int32>()->Value();
  if (which == 0) {
    if (buffer) {
      info.GetReturnValue().Set(Str(isolate, "f32-planar"));
    } else {
      info.GetReturnValue().SetNull();
    }
    return;
  }
  double value = 0;
  if (buffer) {
    switch (which) {
      case 1: value = buffer->sample_rate(); break;
      case 2: value = buffer->frame_count(); break;
      case 3: value = buffer->channel_count(); break;
      case 4: value = static_cast<double>(buffer->timestamp().InMicroseconds()); break;
      // Microseconds rounded down: 480 frames at 48000 Hz give 10000, and 1024 frames at 44100 Hz
      // give 23219 from 23219.95.
      case 5: value = std::floor(buffer->frame_count() * 1e6 / buffer->sample_rate()); break;
    }
  }
  info.GetReturnValue().Set(v8::Number::New(isolate, value));
}

// The frames that one copy takes: `options` {planeIndex, frameOffset = 0, frameCount?,
// format = "f32-planar"}. Throws and answers false on a bad option.
bool AudioCopyRange(const v8::FunctionCallbackInfo<v8::Value>& info, v8::Local<v8::Value> options,
                    const media::DecodedAudioBuffer& buffer, int* plane, int* offset, int* count) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  bool threw = false;
  v8::Local<v8::Value> plane_index = Member(context, options, "planeIndex", &threw);
  v8::Local<v8::Value> frame_offset = Member(context, options, "frameOffset", &threw);
  v8::Local<v8::Value> frame_count = Member(context, options, "frameCount", &threw);
  v8::Local<v8::Value> format = Member(context, options, "format", &threw);
  if (threw) return false;
  // planeIndex is required and must be a real number; a string such as "0" is refused here, while
  // frameOffset and frameCount go through script's number conversion.
  if (plane_index.IsEmpty() || !plane_index->IsNumber()) {
    ThrowTypeError(isolate, "The copy needs a planeIndex.");
    return false;
  }
  if (!format.IsEmpty() && Utf8(isolate, format) != "f32-planar") {
    Throw(isolate, {kNotSupportedErrorKind, "Only the f32-planar format can be copied."});
    return false;
  }
  const double p = plane_index.As<v8::Number>()->Value();
  // p != floor(p) refuses fractions and NaN too, since NaN differs from itself. A buffer of two
  // channels takes 0 and 1.
  if (p < 0 || p >= buffer.channel_count() || p != std::floor(p)) {
    ThrowRangeError(isolate, "The planeIndex is out of range.");
    return false;
  }
  const int frames = buffer.frame_count();
  double first = 0;
  if (!frame_offset.IsEmpty() && !frame_offset->NumberValue(context).To(&first)) return false;
  // The offset must point at a frame that exists, so with 1024 frames 1023 is the last one
  // allowed. An empty buffer is the exception: it accepts 0 and gives a copy of no frames.
  if (first < 0 || first != std::floor(first) || (first >= frames && frames > 0) || (frames == 0 && first > 0)) {
    ThrowRangeError(isolate, "The frameOffset is out of range.");
    return false;
  }
  // Only the frames the buffer holds: a pooled block may be larger than its frame count, and what
  // lies past the count is left from earlier audio.
  const double available = frames - first;
  // Without a frameCount the copy runs to the end of the buffer: 1024 frames with an offset of
  // 1000 leave 24.
  double wanted = available;
  if (!frame_count.IsEmpty() && !frame_count->NumberValue(context).To(&wanted)) return false;
  // A count past the end is refused and not shortened: with 24 frames left, 25 throws a
  // RangeError. A count of 0 is valid.
  if (wanted < 0 || wanted != std::floor(wanted) || wanted > available) {
    ThrowRangeError(isolate, "The frameCount is more than the frames that remain.");
    return false;
  }
  *plane = static_cast<int>(p);
  *offset = static_cast<int>(first);
  *count = static_cast<int>(wanted);
  // The outputs are written just before this, so on a false answer they keep the caller's values.
  return true;
}

void AudioDataAllocationSize(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AudioDataObject* data = AudioDataOf(info);
  if (!data) return;
  if (!data->buffer_) return Throw(info.GetIsolate(), {media::kInvalidStateErrorKind, "AudioData is closed."});
  int plane = 0, offset = 0, count = 0;
  if (!AudioCopyRange(info, info[0], *data->buffer_, &plane, &offset, &count)) return;
  // Four bytes for a 32-bit float: 24 frames need 96 bytes. The 4.0 makes it a double product,
  // which a large frame count cannot overflow as an int would.
  info.GetReturnValue().Set(v8::Number::New(info.GetIsolate(), count * 4.0));
}

// copyTo(destination, options): the plane's frames as 32-bit floats, nothing past them.
void AudioDataCopyTo(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AudioDataObject* data = AudioDataOf(info);
  if (!data) return;
  v8::Isolate* isolate = info.GetIsolate();
  if (!data->buffer_) return Throw(isolate, {media::kInvalidStateErrorKind, "AudioData is closed."});
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!BufferSourceBytes(info[0], &bytes, &size))
    return ThrowTypeError(isolate, "The destination must be an ArrayBuffer or a view of one.");
  int plane = 0, offset = 0, count = 0;
  if (!AudioCopyRange(info, info[1], *data->buffer_, &plane, &offset, &count)) return;
  const size_t needed = static_cast<size_t>(count) * sizeof(float);
  if (size < needed) return ThrowRangeError(isolate, "The destination is not large enough.");
  // Nothing to copy; the options have been checked by now, so a bad one throws even when no frames
  // are wanted.
  if (count == 0) return;
  const media::DecodedAudioBuffer& buffer = *data->buffer_;
  // Samples already stored as separate float planes are copied straight from the channel. The
  // offset is turned into bytes first, so frame 10 starts 40 bytes in.
  if (buffer.sample_format() == media::SampleFormat::kPlanarF32) {
    std::memcpy(bytes, buffer.channel_data(plane) + static_cast<size_t>(offset) * sizeof(float), needed);
    return;
  }
  // Other sample formats are converted through a bus of `count` frames. The offset is used up when
  // reading from the buffer and the bus is filled from frame 0, so the copy below starts at the
  // beginning of the plane.
  auto bus = media::AudioSampleBus::Create(buffer.channel_count(), count);
  media::ReadDecodedAudioFrames(buffer, count, offset, 0, *bus);
  std::memcpy(bytes, bus->channel(plane), needed);
}

void AudioDataClose(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // Drops only this object's reference to the samples. A second close() does nothing, and copyTo()
  // and allocationSize() throw an InvalidStateError from now on.
  if (AudioDataObject* data = AudioDataOf(info)) data->buffer_.reset();
}

// ---- VideoFrame ----

class VideoFrameObject : public ContextObject {
 public:
  VideoFrameObject(v8::Local<v8::Context> context, v8::Local<v8::Object> wrapper)
      : ContextObject(&kVideoFrameTag, context, wrapper) {}
  // A reference to the decoded frame; null once close() was called, which lets the frame go
  // without waiting for the collector.
  media::VideoFrameRef frame_;
};

// As AudioDataOf, but for frames: null with a TypeError already thrown when `this` is not a
// VideoFrame.
VideoFrameObject* VideoFrameOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  VideoFrameObject* frame = ContextObject::From<VideoFrameObject>(info.This(), &kVideoFrameTag);
  if (!frame) ThrowTypeError(info.GetIsolate(), "Illegal invocation");
  return frame;
}

// The script name of a pixel format; null for formats script has no name for.
const char* ScriptPixelFormatName(int32_t format) {
  // Also decides which frames can be copied: VisiblePlanes gives up on a format that has no name
  // here, so adding a case opens copyTo() to that format.
  switch (format) {
    case media::kPixelFormatI420: return "I420";
    case media::kPixelFormatI420A: return "I420A";
    case media::kPixelFormatI422: return "I422";
    case media::kPixelFormatI444: return "I444";
    case media::kPixelFormatNV12: return "NV12";
    case media::kPixelFormatYUV420P10: return "I420P10";
    case media::kPixelFormatYUV422P10: return "I422P10";
    case media::kPixelFormatYUV444P10: return "I444P10";
    case media::kPixelFormatYUV420P12: return "I420P12";
    case media::kPixelFormatYUV422P12: return "I422P12";
    case media::kPixelFormatYUV444P12: return "I444P12";
    // For the packed formats script's letters run in the reverse order of media's: ABGR is RGBA,
    // and XRGB is BGRX.
    case media::kPixelFormatABGR: return "RGBA";
    case media::kPixelFormatXBGR: return "RGBX";
    case media::kPixelFormatARGB: return "BGRA";
    case media::kPixelFormatXRGB: return "BGRX";
    default: return nullptr;
  }
}

// One plane's part of a copy. `source` points at the first visible pixel inside the frame's
// memory, so a PlaneCopy is valid only while the frame is held.
struct PlaneCopy {
  const uint8_t* source;
  // The distance in bytes between rows in the frame, which may be more than `row_bytes`; the copy
  // leaves that padding out.
  int32_t stride;
  int32_t rows;
  int32_t row_bytes;
};

// The visible rect's rows of each plane, or empty when the frame's pixels are not in memory.
std::vector<PlaneCopy> VisiblePlanes(const media::VideoFrame& frame) {
  std::vector<PlaneCopy> planes;
  // An empty list is the answer for pixels that cannot be read, and callers turn it into a
  // NotSupportedError.
  if (!ScriptPixelFormatName(frame.format()) || !media::IsVideoFrameMappable(frame)) return planes;
  const media::MediaRect& rect = frame.visible_rect();
  for (int p = 0; p < media::VideoPlaneCount(frame.format()); ++p) {
    const media::PlaneSubsampling sub = media::VideoPlaneSubsampling(frame.format(), p);
    // Rounded up, so that an odd size keeps its last chroma sample: a visible width of 5 with a
    // horizontal subsampling of 2 gives (5 + 2 - 1) / 2 = 3 columns.
    const int32_t columns = (rect.width + sub.horizontal - 1) / sub.horizontal;
    const int32_t rows = (rect.height + sub.vertical - 1) / sub.vertical;
    const uint8_t* data = frame.visible_data(p);
    // One plane without data makes the whole frame unreadable; a partial list would give a wrong
    // size and layout.
    if (!data) return {};
    planes.push_back({data, frame.stride(p), rows, columns * media::VideoPlaneBytesPerElement(frame.format(), p)});
  }
  return planes;
}

void VideoFrameGetter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  VideoFrameObject* object = VideoFrameOf(info);
  if (!object) return;
  v8::Isolate* isolate = info.GetIsolate();
  const media::VideoFrame* frame = object->frame_.get();
  // The index of the getter's name in the `names` array of VideoFrameClass; the cases below must
  // follow that order.
  const int which = info.Data().As<v8::Int32>()->Value();
  if (which == 0) {
    // A closed frame and a format that script has no name for both show as null.
    const char* name = frame ? ScriptPixelFormatName(frame->format()) : nullptr;
    if (name) {
      info.GetReturnValue().Set(Str(isolate, name));
    } else {
      info.GetReturnValue().SetNull();
    }
    return;
  }
  if (which == 7) {  // duration: unknown for decoded frames
    return info.GetReturnValue().SetNull();
  }
  double value = 0;
  // A closed frame leaves the value at 0 for the sizes and the timestamp.
  if (frame) {
    switch (which) {
      case 1: value = frame->coded_size().width; break;
      case 2: value = frame->coded_size().height; break;
      case 3: value = frame->natural_size().width; break;
      case 4: value = frame->natural_size().height; break;
      case 5: value = static_cast<double>(frame->timestamp_us()); break;
      case 6: value = frame->visible_rect().width; break;
      case 8: value = frame->visible_rect().height; break;
    }
  }
  info.GetReturnValue().Set(v8::Number::New(isolate, value));
}

// The bytes of a packed copy. For I420 with a visible rect of 4 by 2 that is 2 rows of 4, then 1
// row of 2 for each chroma plane: 8 + 2 + 2 = 12. VideoFrameCopyTo checks against the same sum, so
// a buffer of allocationSize() bytes fits.
size_t AllocationSize(const std::vector<PlaneCopy>& planes) {
  size_t total = 0;
  for (const PlaneCopy& plane : planes) total += static_cast<size_t>(plane.rows) * plane.row_bytes;
  return total;
}

void VideoFrameAllocationSize(const v8::FunctionCallbackInfo<v8::Value>& info) {
  VideoFrameObject* object = VideoFrameOf(info);
  if (!object) return;
  if (!object->frame_) return Throw(info.GetIsolate(), {media::kInvalidStateErrorKind, "VideoFrame is closed."});
  const std::vector<PlaneCopy> planes = VisiblePlanes(*object->frame_);
  // Tested apart from closing, since an open frame can have pixels that are not mapped in memory
  // or a format without a name.
  if (planes.empty()) return Throw(info.GetIsolate(), {kNotSupportedErrorKind, "The frame's pixels cannot be read."});
  info.GetReturnValue().Set(v8::Number::New(info.GetIsolate(), static_cast<double>(AllocationSize(planes))));
}

// copyTo(destination): the visible rect's planes one after the other, rows packed; a promise of
// the planes' layouts [{offset, stride}].
void VideoFrameCopyTo(const v8::FunctionCallbackInfo<v8::Value>& info) {
  VideoFrameObject* object = VideoFrameOf(info);
  if (!object) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (!object->frame_) return Throw(isolate, {media::kInvalidStateErrorKind, "VideoFrame is closed."});
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!BufferSourceBytes(info[0], &bytes, &size))
    return ThrowTypeError(isolate, "The destination must be an ArrayBuffer or a view of one.");
  const std::vector<PlaneCopy> planes = VisiblePlanes(*object->frame_);
  if (planes.empty()) return Throw(isolate, {kNotSupportedErrorKind, "The frame's pixels cannot be read."});
  // This check covers the whole copy below, whose offset grows by exactly the bytes summed here.
  if (size < AllocationSize(planes)) return ThrowRangeError(isolate, "The destination is not large enough.");
  v8::Local<v8::Array> layouts = v8::Array::New(isolate, static_cast<int>(planes.size()));
  size_t offset = 0;
  for (size_t p = 0; p < planes.size(); ++p) {
    const PlaneCopy& plane = planes[p];
    v8::Local<v8::Object> layout = v8::Object::New(isolate);
    std::ignore = layout->Set(context, Str(isolate, "offset"), v8::Number::New(isolate, static_cast<double>(offset)));
    // The stride reported is that of the packed copy and not of the frame's memory. In the 4 by 2
    // I420 example the layouts are offset 0 with stride 4, then 8 and 10 with stride 2.
    std::ignore = layout->Set(context, Str(isolate, "stride"), v8::Integer::New(isolate, plane.row_bytes));
    std::ignore = layouts->Set(context, static_cast<uint32_t>(p), layout);
    for (int32_t y = 0; y < plane.rows; ++y) {
      // Row by row, because the frame's rows may lie further apart than their visible bytes. The
      // source offset is worked out at pointer width, so a large frame does not overflow 32 bits.
      std::memcpy(bytes + offset, plane.source + static_cast<ptrdiff_t>(y) * plane.stride, plane.row_bytes);
      offset += plane.row_bytes;
    }
  }
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  // The pixels are in place before the promise exists, so it is resolved at once; script still
  // sees the layouts in a later microtask.
  std::ignore = resolver->Resolve(context, layouts);
  info.GetReturnValue().Set(resolver->GetPromise());
}

void VideoFrameClose(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (VideoFrameObject* object = VideoFrameOf(info)) object->frame_.reset();
}

// ---- Decoder factories and diagnostics ----

ScriptAudioDecoderFactory& AudioFactoryOverride() {
  static thread_local ScriptAudioDecoderFactory factory;
  return factory;
}
ScriptVideoDecoderFactory& VideoFactoryOverride() {
  static thread_local ScriptVideoDecoderFactory factory;
  return factory;
}
// Not owned: whoever sets it must keep it alive until it is set back to null. Decoder objects take
// a clone when they are made, so a change does not touch the ones that already exist.
media::MediaEventLog*& LogOverride() {
  static thread_local media::MediaEventLog* log = nullptr;
  return log;
}

// What differs between audio and video for the shared templates below: the class name and tag,
// where decoders come from, how a configuration is checked and converted, and how an output is
// wrapped. There is no general version, so another kind needs its own specialisation.
template <typename Kind>
struct DecoderKindTraits;

template <>
struct DecoderKindTraits<AudioStreamKind> {
  static constexpr const char* kClassName = "AudioDecoder";
  static constexpr const char* kTag = &kAudioDecoderTag;
  // The runner is bound into the callback because the module's audio decoder is made with one; the
  // video factory ignores it.
  static typename media::ScriptDecoderCore<AudioStreamKind>::CreateDecodersCallback Factory(
      std::shared_ptr<base::SequencedTaskRunner> runner) {
    return base::BindRepeating([](std::shared_ptr<base::SequencedTaskRunner> runner) {
      // Decided on each run of the callback. A test factory replaces the module's decoders
      // completely and is not mixed with them.
      if (AudioFactoryOverride()) return AudioFactoryOverride()();
      // FFmpeg's decoders come from the media module, loaded by the first decoder made; without
      // it there are none, and configure() fails as for a codec nothing decodes.
      std::vector<std::unique_ptr<media::AudioDecoderBase>> decoders;
      if (const media::MediaModuleFactories* module = media::GetMediaModule())
        decoders.push_back(module->make_audio_decoder(runner, nullptr));
      return decoders;
    }, std::move(runner));
  }

  // {codec, sampleRate, numberOfChannels, description?}. Returns the validation error text.
  static std::optional<std::string> Validate(v8::Local<v8::Context> context, v8::Local<v8::Value> config,
                                             bool* threw) {
    // Checks the members' form only; whether the codec is known is left to Convert. An empty
    // answer means valid or that a getter threw, so callers must test `threw` before trusting it.
    v8::Isolate* isolate = context->GetIsolate();
    if (!config->IsObject()) return "The configuration must be an object.";
    v8::Local<v8::Value> codec = Member(context, config, "codec", threw);
    v8::Local<v8::Value> rate = Member(context, config, "sampleRate", threw);
    v8::Local<v8::Value> channels = Member(context, config, "numberOfChannels", threw);
    v8::Local<v8::Value> description = Member(context, config, "description", threw);
    if (*threw) return std::nullopt;
    // Utf8 gives an empty string for a failed conversion too, so a codec that cannot become text
    // ends here.
    if (codec.IsEmpty() || Utf8(isolate, codec).empty()) return "Invalid codec; codec is required.";
    double value = 0;
    if (rate.IsEmpty() || !rate->NumberValue(context).To(&value) || !(value >= 1) || value != std::floor(value))
      return "Invalid sample rate; it must be a positive integer.";
    // Written as !(value >= 1) so that NaN is refused along with zero and negatives; the upper
    // bound stops infinity, and 2.5 fails the whole-number test.
    if (channels.IsEmpty() || !channels->NumberValue(context).To(&value) || !(value >= 1) ||
        value > media::DecodedAudioBuffer::kMaxChannels || value != std::floor(value))
      return "Invalid number of channels; it must be an integer from 1 to 32.";
    if (!ValidDescription(description)) return kInvalidDescription;
    // An invalid word and a getter that threw must stay apart: the first is reported as text, the
    // second leaves the pending exception for the caller.
    if (!PreferenceOf(context, config, threw) && !*threw) return kInvalidPreference;
    return std::nullopt;
  }

  // Turns a configuration that Validate has accepted into the media form. FromJust relies on the
  // checks made there, so call Validate first. An empty answer comes with `error` set: the
  // configuration is well formed but nothing supports it, which is no TypeError.
  static std::optional<media::AudioStreamConfig> Convert(v8::Local<v8::Context> context, v8::Local<v8::Value> config,
                                                         std::string* error) {
    v8::Isolate* isolate = context->GetIsolate();
    bool threw = false;
    const std::string codec = Utf8(isolate, Member(context, config, "codec", &threw));
    const int rate = static_cast<int>(Member(context, config, "sampleRate", &threw)->NumberValue(context).FromJust());
    const int channels =
        static_cast<int>(Member(context, config, "numberOfChannels", &threw)->NumberValue(context).FromJust());
    std::vector<uint8_t> extra = DescriptionOf(context, config);
    media::AudioCodec audio_codec = media::AudioCodec::kUnknown;
    media::SampleFormat format = media::SampleFormat::kPlanarF32;
    // Codec names must match exactly, capitals included: "opus" is known and "Opus" is not.
    if (codec == "opus") {
      audio_codec = media::AudioCodec::kOpus;
    } else if (codec == "vorbis") {
      audio_codec = media::AudioCodec::kVorbis;
    } else if (codec == "flac") {
      // MP3 has several names, three of them in the mp4a form; the AAC names follow in the next
      // branch. Their order does not matter, as no string is in both.
      audio_codec = media::AudioCodec::kFlac;
    } else if (codec == "mp3" || codec == "mp4a.69" || codec == "mp4a.6B" || codec == "mp4a.40.34") {
      audio_codec = media::AudioCodec::kMp3;
    } else if (codec == "mp4a.40.2" || codec == "mp4a.40.02" || codec == "mp4a.40.5" || codec == "mp4a.40.05" ||
               codec == "mp4a.40.29" || codec == "mp4a.67") {
      audio_codec = media::AudioCodec::kAac;
    } else if (codec == "ulaw") {
      audio_codec = media::AudioCodec::kPcmMulaw;
      // Eight-bit samples, one byte each, for mu-law and A-law; the compressed codecs keep the
      // planar float set above.
      format = media::SampleFormat::kU8;
    } else if (codec == "alaw") {
      audio_codec = media::AudioCodec::kPcmAlaw;
      format = media::SampleFormat::kU8;
    } else if (codec == "pcm-s16") {
      audio_codec = media::AudioCodec::kPcm;
      format = media::SampleFormat::kS16;
    } else if (codec == "pcm-f32") {
      audio_codec = media::AudioCodec::kPcm;
      format = media::SampleFormat::kF32;
    }
    if (audio_codec == media::AudioCodec::kUnknown) {
      *error = "Unsupported codec: " + codec;
      return std::nullopt;
    }
    media::ChannelLayout layout = media::GuessChannelLayout(channels);
    // A channel count without a known speaker layout is still accepted as discrete channels.
    if (layout == media::ChannelLayout::kUnsupported) layout = media::ChannelLayout::kDiscrete;
    media::AudioStreamConfig out;
    out.Set(audio_codec, format, layout, rate, std::move(extra), media::EncryptionScheme::kUnencrypted,
            media::MediaTime(), 0);
    // A discrete layout does not tell how many channels there are, so the count has to be given
    // apart. This must follow Set(), which takes the layout.
    if (layout == media::ChannelLayout::kDiscrete) out.set_channels_for_discrete(channels);
    // Output is always planar floats for script.
    out.set_target_output_sample_format(media::SampleFormat::kPlanarF32);
    // The last check is on the finished configuration, after the channel count and output format
    // are in, and covers combinations that the single members do not show.
    if (!out.IsValid()) {
      *error = "Invalid audio configuration: " + out.Describe();
      return std::nullopt;
    }
    return out;
  }

  // Makes the script object for one decoded buffer. A status that is not ok goes back to the core
  // through OnScriptOutput and nothing is queued; an empty status means success, with `out` set.
  static MediaStatus MakeOutput(v8::Local<v8::Context> context, const media::DecodedAudioBufferRef& buffer,
                                v8::Local<v8::Object>* out) {
    ContextConstructors* ctors = ConstructorsOf(context);
    // Without constructors the context has been released. A bitstream holds coded data and no
    // samples, so AudioData's getters and copyTo() would have nothing true to show.
    if (!ctors || buffer->is_bitstream() || buffer->channel_count() < 1)
      return media::MakeDecoderStatus(kOutputRefusedCode, "The decoded audio is not PCM.");
    v8::Local<v8::Object> wrapper;
    if (!NewInternal(context, ctors->audio_data).ToLocal(&wrapper))
      return media::MakeDecoderStatus(kOutputRefusedCode, "No AudioData could be made.");
    // Owned from here on by the wrapper: the weak callbacks or ReleaseAll delete it.
    auto* data = new AudioDataObject(context, wrapper);
    data->buffer_ = buffer;
    *out = wrapper;
    return {};
  }
};

template <>
struct DecoderKindTraits<VideoStreamKind> {
  static constexpr const char* kClassName = "VideoDecoder";
  static constexpr const char* kTag = &kVideoDecoderTag;
  // As for audio, with the test factory asked first; without the media module the list stays empty
  // and there is nothing to decode with.
  static typename media::ScriptDecoderCore<VideoStreamKind>::CreateDecodersCallback Factory(
      std::shared_ptr<base::SequencedTaskRunner>) {
    return base::BindRepeating([] {
      if (VideoFactoryOverride()) return VideoFactoryOverride()();
      std::vector<std::unique_ptr<media::VideoDecoderBase>> decoders;
      if (const media::MediaModuleFactories* module = media::GetMediaModule())
        decoders.push_back(module->make_video_decoder(nullptr));
      return decoders;
    });
  }

  // {codec, codedWidth?, codedHeight?, description?}.
  static std::optional<std::string> Validate(v8::Local<v8::Context> context, v8::Local<v8::Value> config,
                                             bool* threw) {
    v8::Isolate* isolate = context->GetIsolate();
    if (!config->IsObject()) return "The configuration must be an object.";
    v8::Local<v8::Value> codec = Member(context, config, "codec", threw);
    v8::Local<v8::Value> width = Member(context, config, "codedWidth", threw);
    v8::Local<v8::Value> height = Member(context, config, "codedHeight", threw);
    v8::Local<v8::Value> description = Member(context, config, "description", threw);
    if (*threw) return std::nullopt;
    if (codec.IsEmpty() || Utf8(isolate, codec).empty()) return "Invalid codec; codec is required.";
    // Either both sizes or neither: codedWidth 640 alone is refused, since Convert reads both as
    // soon as the width is there.
    if (width.IsEmpty() != height.IsEmpty()) return "Invalid config; codedWidth and codedHeight go together.";
    // The same test for both sizes; an absent one is skipped. NaN fails value >= 1, and 640.5
    // fails the whole-number test.
    for (v8::Local<v8::Value> size : {width, height}) {
      double value = 0;
      if (!size.IsEmpty() && (!size->NumberValue(context).To(&value) || !(value >= 1) || value > 16384 ||
                              value != std::floor(value)))
        return "Invalid coded size; it must be whole numbers from 1 to 16384.";
    }
    if (!ValidDescription(description)) return kInvalidDescription;
    if (!PreferenceOf(context, config, threw) && !*threw) return kInvalidPreference;
    return std::nullopt;
  }

  // The video counterpart of the audio conversion, with the same need for a passed Validate. An
  // unknown codec gives an empty answer and the text in `error`.
  static std::optional<media::VideoStreamConfig> Convert(v8::Local<v8::Context> context, v8::Local<v8::Value> config,
                                                         std::string* error) {
    v8::Isolate* isolate = context->GetIsolate();
    bool threw = false;
    const std::string codec = Utf8(isolate, Member(context, config, "codec", &threw));
    media::MediaSize size{16, 16};  // the decoder learns the real size from the stream
    v8::Local<v8::Value> width = Member(context, config, "codedWidth", &threw);
    v8::Local<v8::Value> height = Member(context, config, "codedHeight", &threw);
    if (!width.IsEmpty()) {
      size.width = static_cast<int32_t>(width->NumberValue(context).FromJust());
      size.height = static_cast<int32_t>(height->NumberValue(context).FromJust());
    }
    std::vector<uint8_t> extra = DescriptionOf(context, config);
    media::VideoCodec video_codec = media::VideoCodec::kUnknown;
    media::VideoCodecProfile profile = media::VideoCodecProfile::kUnknown;
    uint8_t level = 0;
    media::VideoColorDescription color;
    // The bare name "vp8" is the one form accepted for VP8. The other codecs are tried parser by
    // parser, and the first that accepts the string sets the profile and level.
    if (codec == "vp8") {
      video_codec = media::VideoCodec::kVp8;
      profile = media::VideoCodecProfile::kVp8Any;
    } else if (media::ParseVp9CodecString(codec, &profile, &level, &color)) {
      video_codec = media::VideoCodec::kVp9;
    } else if (media::ParseAvcCodecString(codec, &profile, &level)) {
      video_codec = media::VideoCodec::kH264;
    } else if (media::ParseHevcCodecString(codec, &profile, &level)) {
      video_codec = media::VideoCodec::kHevc;
    } else if (media::ParseAv1CodecString(codec, &profile, &level, &color)) {
      video_codec = media::VideoCodec::kAv1;
    }
    if (video_codec == media::VideoCodec::kUnknown) {
      *error = "Unsupported codec: " + codec;
      return std::nullopt;
    }
    media::VideoStreamConfig out;
    // One size serves as coded size, visible rect from 0,0 and natural size, because the
    // configuration gives no cropping here.
    out.Set(video_codec, profile, media::AlphaMode::kIsOpaque, media::VideoColorDescription(),
            media::VideoTransformation(), size, media::MediaRect{0, 0, size.width, size.height}, size,
            extra, media::EncryptionScheme::kUnencrypted);
    out.set_level(level);
    return out;
  }

  // Wraps one decoded frame. The object holds a reference to it, so the frame stays in use until
  // script closes it or the wrapper is collected.
  static MediaStatus MakeOutput(v8::Local<v8::Context> context, const media::VideoFrameRef& frame,
                                v8::Local<v8::Object>* out) {
    ContextConstructors* ctors = ConstructorsOf(context);
    if (!ctors) return media::MakeDecoderStatus(kOutputRefusedCode, "No VideoFrame could be made.");
    v8::Local<v8::Object> wrapper;
    if (!NewInternal(context, ctors->video_frame).ToLocal(&wrapper))
      return media::MakeDecoderStatus(kOutputRefusedCode, "No VideoFrame could be made.");
    auto* object = new VideoFrameObject(context, wrapper);
    object->frame_ = frame;
    *out = wrapper;
    return {};
  }
};

// ---- The decoders ----

size_t& LiveDecoderCount() {
  // Decoder objects alive on this thread, counted by DecoderObject's constructor and destructor
  // and read by the tests.
  static thread_local size_t count = 0;
  return count;
}

template <typename Kind>
class DecoderObject : public ContextObject, public media::ScriptDecoderCore<Kind>::Client {
 public:
  using Traits = DecoderKindTraits<Kind>;
  using Core = media::ScriptDecoderCore<Kind>;
  using Output = typename Kind::Output;

  // The native side of an AudioDecoder or VideoDecoder. It is the core's client and moves the
  // core's answers to script in tasks of their own. The task runner is the one current at
  // construction, so all posted work stays in the sequence that made the decoder.
  DecoderObject(v8::Local<v8::Context> context, v8::Local<v8::Object> wrapper, v8::Local<v8::Function> output,
                v8::Local<v8::Function> error)
      : ContextObject(Traits::kTag, context, wrapper), runner_(base::GetCurrentSequencedTaskRunner()) {
    output_.Reset(isolate(), output);
    error_.Reset(isolate(), error);
    media::ScriptDecoderDiagnostics diagnostics;
    diagnostics.class_name = Traits::kClassName;
    if (media::MediaEventLog* log = LogOverride()) diagnostics.log = log->Clone();
    RenderFrame* frame = RenderFrame::ForContext(context);
    diagnostics.context_text = frame ? frame->document_url() : std::string();
    // Last of the set-up, as the core gets `this` as its client and the runner; the callbacks and
    // the runner are in place by then.
    core_ = std::make_unique<Core>(runner_, Traits::Factory(runner_), this, std::move(diagnostics));
    ++LiveDecoderCount();
  }
  ~DecoderObject() override {
    // The core holds a plain pointer to this object, so it goes first, while the members that its
    // callbacks use still exist.
    core_.reset();
    --LiveDecoderCount();
  }

  Core* core() const { return core_.get(); }

  // Strong while answers are owed to script.
  void UpdateLiveness() {
    // Pending work counts only while the codec is configured. Queued outputs, an error not yet
    // told and open flushes count in any state. Call this after each operation that can change one
    // of them; otherwise a wrapper may be collected early or held too long.
    const bool owed = (core_->state() == CodecStateValue::kConfigured && core_->has_pending_work()) ||
                      !outputs_.empty() || !pending_error_.IsEmpty() || !flushes_.empty();
    SetStrong(owed);
  }

  // Returns the promise, or an empty handle with the exception thrown when the core refuses.
  // Several flushes can be open at once, each under its own number.
  v8::Local<v8::Value> Flush(v8::Local<v8::Context> context) {
    v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
    const uint64_t id = next_flush_++;
    // Stored before the core is asked, so that an answer given during the call already finds its
    // resolver.
    flushes_[id].Reset(isolate(), resolver);
    auto thrown = core_->Flush(base::BindOnce(
        [](base::WeakReference<DecoderObject> self, uint64_t id, std::optional<CodecException> exception) {
          if (self) self->SettleFlush(id, std::move(exception));
        },
        weak_factory_.GetWeakReference(), id));
    if (thrown) {
      // The refused flush has no promise for script, so its entry must go; left in the map it
      // would keep the wrapper strong.
      flushes_.erase(id);
      Throw(isolate(), *thrown);
      return {};
    }
    return resolver->GetPromise();
  }

  // Anything that is not a function clears the handler, so setting null or a number turns the
  // event off and the getter then answers null.
  void set_ondequeue(v8::Local<v8::Value> value) {
    if (value->IsFunction()) {
      ondequeue_.Reset(isolate(), value.As<v8::Function>());
    } else {
      ondequeue_.Reset();
    }
  }
  v8::Local<v8::Value> ondequeue() const {
    if (ondequeue_.IsEmpty()) return v8::Null(isolate());
    return ondequeue_.Get(isolate());
  }

  // ---- The core's client ----

  MediaStatus OnScriptOutput(Output output) override {
    // The core calls this outside a script call, so handles and the context have to be set up here
    // first.
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = this->context();
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> object;
    MediaStatus made = Traits::MakeOutput(context, output, &object);
    if (!made.is_ok()) return made;
    // The generation is kept with the output so that Deliver can tell whether a reset came
    // between: one queued under 3 is dropped if the core is at 4 by then.
    outputs_.emplace_back(core_->reset_generation(), v8::Global<v8::Value>(isolate(), object));
    PostDelivery();
    return {};
  }

  void OnScriptError(const CodecException& exception) override {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = this->context();
    v8::Context::Scope scope(context);
    // One slot, so a later error replaces one not yet delivered. The exception object is made now,
    // in the decoder's context, and is handed over after the queued outputs have been dealt with.
    pending_error_.Reset(isolate(), MakeException(context, exception));
    PostDelivery();
  }

  void OnDecodeQueueShrunk() override {
    // Several shrinks before the task runs give a single call: the flag stays set until
    // FireDequeue starts. Without a handler no task is posted.
    if (ondequeue_.IsEmpty() || dequeue_posted_) return;
    dequeue_posted_ = true;
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](base::WeakReference<DecoderObject> self) {
                            if (self) self->FireDequeue();
                          },
                          weak_factory_.GetWeakReference()));
  }

 protected:
  void OnContextGone() override {
    // The handles go first, so that whatever the core does in ContextDestroyed finds no callback
    // to run and no promise to settle.
    output_.Reset();
    error_.Reset();
    ondequeue_.Reset();
    outputs_.clear();
    pending_error_.Reset();
    flushes_.clear();
    core_->ContextDestroyed();
  }

 private:
  // Makes sure one delivery task is on its way. The wrapper is held strongly from now on, or the
  // collector could take the decoder before the task runs; the flag lets one task serve outputs
  // that arrive close together.
  void PostDelivery() {
    SetStrong(true);
    if (delivery_posted_) return;
    delivery_posted_ = true;
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](base::WeakReference<DecoderObject> self) {
                            if (self) self->Deliver();
                          },
                          weak_factory_.GetWeakReference()));
  }

  // Outputs of earlier generations, and any output of a codec that is no longer configured, are
  // dropped here too: a reset may come between the decoder's answer and this task.
  void Deliver() {
    // Cleared before script runs, so that an output arriving during a callback can post the next
    // delivery. If this loop already takes it, that later task just finds the queue empty.
    delivery_posted_ = false;
    // A callback can lead to this object's deletion, by way of ReleaseAll, so the loop asks this
    // reference before it goes back to the queue.
    base::WeakReference<DecoderObject> weak = weak_factory_.GetWeakReference();
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = this->context();
    v8::Context::Scope scope(context);
    while (weak && !outputs_.empty()) {
      auto [generation, value] = std::move(outputs_.front());
      // Taken out before the call: script may reset or close the codec, or add outputs, while the
      // callback runs.
      outputs_.pop_front();
      if (generation != core_->reset_generation() || core_->state() != CodecStateValue::kConfigured ||
          output_.IsEmpty())
        continue;
      CallFunction(context, output_.Get(isolate()), {value.Get(isolate())});
    }
    // After the outputs, so the error callback is the last one script gets.
    if (weak && !pending_error_.IsEmpty()) {
      v8::Local<v8::Value> exception = pending_error_.Get(isolate());
      pending_error_.Reset();
      v8::Local<v8::Function> error = error_.Get(isolate());
      // Both callbacks are let go before the call: the error is told at most once, and outputs
      // that still arrive are dropped by the IsEmpty test above.
      output_.Reset();
      error_.Reset();
      if (!error.IsEmpty()) CallFunction(context, error, {exception});
    }
    // The queue is drained now, so the wrapper may become weak again if no flush or decode is
    // open.
    if (weak) UpdateLiveness();
    isolate()->PerformMicrotaskCheckpoint();
  }

  void SettleFlush(uint64_t id, std::optional<CodecException> exception) {
    auto it = flushes_.find(id);
    // The flush is gone when the context was released in the meantime; there is nobody left to
    // answer.
    if (it == flushes_.end()) return;
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = this->context();
    v8::Context::Scope scope(context);
    v8::Local<v8::Promise::Resolver> resolver = it->second.Get(isolate());
    flushes_.erase(it);
    // Settled from a task of its own so that its reactions run after outputs already due.
    v8::Global<v8::Promise::Resolver> held(isolate(), resolver);
    v8::Global<v8::Value> reason;
    if (exception) reason.Reset(isolate(), MakeException(context, *exception));
    SetStrong(true);
    // The resolver has left flushes_, so this count stands for it until Settle runs. Two flushes
    // that end together give 2, and the first Settle still sees 1.
    ++settling_;
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](base::WeakReference<DecoderObject> self, v8::Global<v8::Promise::Resolver> resolver,
                             v8::Global<v8::Value> reason) {
                            if (!self) return;
                            self->Settle(std::move(resolver), std::move(reason));
                          },
                          weak_factory_.GetWeakReference(), std::move(held), std::move(reason)));
  }

  void Settle(v8::Global<v8::Promise::Resolver> held, v8::Global<v8::Value> reason) {
    --settling_;
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = this->context();
    v8::Context::Scope scope(context);
    v8::Local<v8::Promise::Resolver> resolver = held.Get(isolate());
    // An empty reason means the flush succeeded and the promise resolves with undefined; otherwise
    // the exception made in SettleFlush rejects it.
    if (reason.IsEmpty()) {
      std::ignore = resolver->Resolve(context, v8::Undefined(isolate()));
    } else {
      std::ignore = resolver->Reject(context, reason.Get(isolate()));
    }
    UpdateLiveness();
    // UpdateLiveness does not look at settling_, so the wrapper is made strong again here while
    // other answers are on their way.
    if (settling_ > 0) SetStrong(true);
    isolate()->PerformMicrotaskCheckpoint();
  }

  void FireDequeue() {
    // Cleared first, so that a shrink caused by the handler itself posts a new call.
    dequeue_posted_ = false;
    // The handler is read when the task runs: one removed after the task was posted is not called,
    // and one exchanged in between is called in its new form.
    if (ondequeue_.IsEmpty()) return;
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = this->context();
    v8::Context::Scope scope(context);
    CallFunction(context, ondequeue_.Get(isolate()), {});
    isolate()->PerformMicrotaskCheckpoint();
  }

  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::unique_ptr<Core> core_;
  v8::Global<v8::Function> output_;
  v8::Global<v8::Function> error_;
  v8::Global<v8::Function> ondequeue_;
  // Outputs waiting for Deliver, oldest first, each with the reset generation it was made in.
  std::deque<std::pair<uint32_t, v8::Global<v8::Value>>> outputs_;
  // The error waiting for Deliver; empty when there is none.
  v8::Global<v8::Value> pending_error_;
  // Open flushes by number. The core's answer carries the number, so promises are matched to their
  // own flush.
  std::map<uint64_t, v8::Global<v8::Promise::Resolver>> flushes_;
  uint64_t next_flush_ = 0;
  int settling_ = 0;
  bool delivery_posted_ = false;
  bool dequeue_posted_ = false;
  // Declared last and so destroyed first: tasks still posted find a dead reference and do nothing.
  base::WeakReferenceFactory<DecoderObject> weak_factory_{this};
};

// The tag is that of the kind, so AudioDecoder's methods called on a VideoDecoder throw a
// TypeError and do not reach the wrong core type.
template <typename Kind>
DecoderObject<Kind>* DecoderOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* decoder = ContextObject::From<DecoderObject<Kind>>(info.This(), DecoderKindTraits<Kind>::kTag);
  if (!decoder) ThrowTypeError(info.GetIsolate(), "Illegal invocation");
  return decoder;
}

// new AudioDecoder({output, error}), likewise VideoDecoder.
template <typename Kind>
void DecoderConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (!info.IsConstructCall()) return ThrowTypeError(isolate, "Constructor requires 'new'");
  bool threw = false;
  v8::Local<v8::Value> output = Member(context, info[0], "output", &threw);
  v8::Local<v8::Value> error = Member(context, info[0], "error", &threw);
  if (threw) return;
  if (output.IsEmpty() || !output->IsFunction() || error.IsEmpty() || !error->IsFunction())
    return ThrowTypeError(isolate, "The init needs an output function and an error function.");
  // Not lost: the constructor stores the object in the wrapper's field and in LiveObjects, and the
  // weak callbacks or ReleaseAll delete it.
  new DecoderObject<Kind>(context, info.This(), output.As<v8::Function>(), error.As<v8::Function>());
}

template <typename Kind>
void DecoderConfigure(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* decoder = DecoderOf<Kind>(info);
  if (!decoder) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // A closed codec reports its state before the configuration is looked at, so script's getters do
  // not run and a bad configuration does not hide the real reason. The core makes the exception.
  if (decoder->core()->state() == CodecStateValue::kClosed) {
    if (auto thrown = decoder->core()->Configure(std::nullopt)) Throw(isolate, *thrown);
    return;
  }
  bool threw = false;
  std::optional<std::string> invalid = DecoderKindTraits<Kind>::Validate(context, info[0], &threw);
  // First, because Validate's answer is empty when a getter threw and would pass for a valid
  // configuration.
  if (threw) return;
  if (invalid) return ThrowTypeError(isolate, *invalid);
  std::string conversion_error;
  // May be empty for an unsupported codec. It goes on to the core with its error text, so that
  // this case is handled there and not thrown as a TypeError.
  auto config = DecoderKindTraits<Kind>::Convert(context, info[0], &conversion_error);
  // The member is read a second time, and a getter may answer differently than it did in Validate;
  // a word outside the list then counts as no preference.
  media::ScriptDecoderPreference preference = PreferenceOf(context, info[0], &threw).value_or(media::ScriptDecoderPreference());
  if constexpr (Kind::kIsAudio) preference.flag = false;  // audio has no latency preference
  if (threw) return;
  if (auto thrown = decoder->core()->Configure(std::move(config), std::move(conversion_error), preference))
    Throw(isolate, *thrown);
  decoder->UpdateLiveness();
}

template <typename Kind>
void DecoderDecode(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* decoder = DecoderOf<Kind>(info);
  if (!decoder) return;
  v8::Isolate* isolate = info.GetIsolate();
  auto* core = decoder->core();
  // Looked at before the argument, so decode() on an unconfigured or closed codec reports the
  // state even when it is given something that is no chunk.
  if (core->state() != CodecStateValue::kConfigured) {
    // The core's state checks name the operation.
    if (auto thrown = core->Decode(nullptr)) Throw(isolate, *thrown);
    return;
  }
  ChunkObject* chunk = ContextObject::From<ChunkObject>(info[0], &kChunkTag);
  // The chunk classes share a tag, so a video chunk given to an AudioDecoder passes From and is
  // caught by the flag.
  if (!chunk || chunk->audio_ != Kind::kIsAudio)
    return ThrowTypeError(isolate, Kind::kIsAudio ? "decode() takes an EncodedAudioChunk."
                                                  : "decode() takes an EncodedVideoChunk.");
  std::optional<CodecException> thrown;
  // A delta chunk depends on earlier frames, so the core can ask for a key chunk first. The
  // refusal still goes through the core, with a status and no buffer, so that the core makes the
  // exception.
  if (core->key_chunk_required() && !chunk->key_) {
    thrown = core->Decode(nullptr, media::MakeDecoderStatus(
                                       kChunkRefusedCode, "A key frame is required after configure() or flush()."));
  } else {
    // Built anew for each call with the chunk's timestamp, duration and key flag; the chunk object
    // keeps its bytes, so script may decode it again.
    media::EncodedBufferRef buffer = media::EncodedMediaBuffer::CopyFrom(chunk->data_.data(), chunk->data_.size());
    buffer->set_timestamp(media::MediaTime::Microseconds(chunk->timestamp_us_));
    if (chunk->duration_us_) buffer->set_duration(media::MediaTime::Microseconds(*chunk->duration_us_));
    buffer->set_is_key_frame(chunk->key_);
    thrown = core->Decode(std::move(buffer));
  }
  if (thrown) Throw(isolate, *thrown);
  // Accepted work makes the wrapper strong, so a decoder whose only remaining use is its output
  // callback is not collected halfway.
  decoder->UpdateLiveness();
}

template <typename Kind>
void DecoderFlush(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* decoder = DecoderOf<Kind>(info);
  if (!decoder) return;
  v8::Local<v8::Value> promise = decoder->Flush(info.GetIsolate()->GetCurrentContext());
  // Empty when the core refused the flush; the exception is already thrown then and there is no
  // promise to return.
  if (!promise.IsEmpty()) info.GetReturnValue().Set(promise);
  decoder->UpdateLiveness();
}

template <typename Kind>
void DecoderReset(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* decoder = DecoderOf<Kind>(info);
  if (!decoder) return;
  if (auto thrown = decoder->core()->Reset()) Throw(info.GetIsolate(), *thrown);
  // A reset can end the pending work, so the wrapper may turn weak here unless queued outputs or
  // open flushes still hold it.
  decoder->UpdateLiveness();
}

template <typename Kind>
void DecoderClose(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* decoder = DecoderOf<Kind>(info);
  if (!decoder) return;
  if (auto thrown = decoder->core()->Close()) Throw(info.GetIsolate(), *thrown);
  // Also after a refused close(), which does no harm: the result depends only on the present
  // state.
  decoder->UpdateLiveness();
}

template <typename Kind>
void DecoderState(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (auto* decoder = DecoderOf<Kind>(info))
    info.GetReturnValue().Set(Str(info.GetIsolate(), media::CodecStateName(decoder->core()->state())));
}

template <typename Kind>
void DecoderQueueSize(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (auto* decoder = DecoderOf<Kind>(info))
    info.GetReturnValue().Set(v8::Integer::New(info.GetIsolate(), decoder->core()->decode_queue_size()));
}

template <typename Kind>
void DecoderOnDequeue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* decoder = DecoderOf<Kind>(info);
  if (!decoder) return;
  // Getter and setter of `ondequeue` are this one function. V8 calls a setter with one argument
  // and a getter with none, and that is how they are told apart.
  if (info.Length() > 0) {
    decoder->set_ondequeue(info[0]);
  } else {
    info.GetReturnValue().Set(decoder->ondequeue());
  }
}

// ---- isConfigSupported() ----

// The members of `config` that a decoder's configuration has, copied (a description's bytes too,
// a colour space's members): what the answer of isConfigSupported() hands back. Empty when reading
// a member threw.
template <typename Kind>
v8::MaybeLocal<v8::Object> CloneConfig(v8::Local<v8::Context> context, v8::Local<v8::Value> config) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> clone = v8::Object::New(isolate);
  static constexpr const char* kAudioMembers[] = {"codec", "sampleRate", "numberOfChannels", "description"};
  static constexpr const char* kVideoMembers[] = {"codec",
                                                  "description",
                                                  "codedWidth",
                                                  "codedHeight",
                                                  "displayAspectWidth",
                                                  "displayAspectHeight",
                                                  "colorSpace",
                                                  "hardwareAcceleration",
                                                  "optimizeForLatency"};
  std::span<const char* const> members(kVideoMembers);
  // Audio has four members of its own; hardwareAcceleration is not among them, so it is checked
  // but does not come back in the answer.
  if constexpr (Kind::kIsAudio) members = kAudioMembers;
  bool threw = false;
  for (const char* name : members) {
    v8::Local<v8::Value> value = Member(context, config, name, &threw);
    if (threw) return {};
    // An absent member stays absent in the copy and does not appear there as undefined.
    if (value.IsEmpty()) continue;
    const std::string_view member(name);
    v8::Local<v8::Value> copy;
    if (member == "description") {
      uint8_t* bytes = nullptr;
      size_t size = 0;
      if (!BufferSourceBytes(value, &bytes, &size)) continue;
      // A buffer of its own, so that later writes to the caller's bytes do not show in the answer.
      // A view gives a buffer of just its part.
      v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, size);
      if (size) std::memcpy(buffer->GetBackingStore()->Data(), bytes, size);
      copy = buffer;
    } else if (member == "colorSpace") {
      if (!value->IsObject()) continue;
      v8::Local<v8::Object> space = v8::Object::New(isolate);
      for (const char* part : {"primaries", "transfer", "matrix", "fullRange"}) {
        // The four parts are taken over as they are, without conversion; unknown members of the
        // colour space are left out.
        v8::Local<v8::Value> inner = Member(context, value, part, &threw);
        if (threw) return {};
        if (!inner.IsEmpty()) std::ignore = space->Set(context, Str(isolate, part), inner);
      }
      copy = space;
    } else if (member == "codec" || member == "hardwareAcceleration") {
      // Copied in converted form, as the decoder reads it; the numbers below likewise, so a
      // sampleRate given as "48000" comes back as the number 48000.
      copy = Str(isolate, Utf8(isolate, value));
    } else if (member == "optimizeForLatency") {
      copy = v8::Boolean::New(isolate, value->BooleanValue(isolate));
    } else {
      double number = 0;
      if (!value->NumberValue(context).To(&number)) return {};
      copy = v8::Number::New(isolate, number);
    }
    if (!clone->Set(context, Str(isolate, name), copy).FromMaybe(false)) return {};
  }
  return clone;
}

// One isConfigSupported() answer: the configuration offered to the decoders the decoder class
// makes, in turn, until one takes it. The answer comes in a task of its own once one has (or all
// refused), for the context that asked while it is there.
template <typename Kind>
class SupportCheck : public std::enable_shared_from_this<SupportCheck<Kind>> {
 public:
  using Decoder = typename Kind::Decoder;
  using Config = typename Kind::Config;

  // Must be held by a shared_ptr before Start(), since the callbacks take shared_from_this(). An
  // empty `config` means that the codec is not known, and the answer will be false.
  SupportCheck(v8::Local<v8::Context> context, v8::Local<v8::Promise::Resolver> resolver,
               v8::Local<v8::Object> clone, std::optional<Config> config, media::ScriptDecoderPreference preference)
      : isolate_(context->GetIsolate()),
        runner_(base::GetCurrentSequencedTaskRunner()),
        config_(std::move(config)),
        preference_(preference) {
    context_.Reset(isolate_, context);
    resolver_.Reset(isolate_, resolver);
    clone_.Reset(isolate_, clone);
  }

  void Start() {
    // A codec script has no name for is answered at once.
    if (config_) decoders_ = DecoderKindTraits<Kind>::Factory(runner_).Run();
    // With no decoders made this goes straight to a false answer, which is still given in a posted
    // task.
    TryNext();
  }

 private:
  void TryNext() {
    while (next_ < decoders_.size()) {
      // next_ moves on before Initialize is called, so if a decoder refuses within that call, the
      // nested TryNext starts with the one after it.
      Decoder* decoder = decoders_[next_++].get();
      // "prefer-hardware" is answered by the platform's decoders alone, "prefer-software" by the
      // others.
      if ((preference_.code == 1 && !decoder->IsPlatformDecoder()) ||
          (preference_.code == 2 && decoder->IsPlatformDecoder()))
        continue;
      // The check lives until the decoder answers.
      auto done = base::BindOnce(
          [](std::shared_ptr<SupportCheck> self, MediaStatus status) { self->OnInitialized(status.is_ok()); },
          this->shared_from_this());
      // The output and the last callback do nothing: this decoder is only asked whether it takes
      // the configuration and gets no chunk.
      if constexpr (Kind::kIsAudio) {
        decoder->Initialize(*config_, nullptr, std::move(done), base::BindRepeating([](media::DecodedAudioBufferRef) {}),
                            base::BindRepeating([](int32_t) {}));
      } else {
        decoder->Initialize(*config_, preference_.flag, nullptr, std::move(done),
                            base::BindRepeating([](media::VideoFrameRef) {}), base::BindRepeating([](int32_t) {}));
      }
      // One decoder at a time; OnInitialized carries on from here. The loop itself repeats only
      // for decoders that the preference rules out.
      return;
    }
    // None left. With "prefer-hardware" and no platform decoder in the list, this is reached
    // without a single Initialize.
    Answer(false);
  }

  void OnInitialized(bool ok) {
    // An answer is final: a decoder that reports again after it changes nothing.
    if (answered_) return;
    if (!ok) return TryNext();
    Answer(true);
  }

  // The decoders go in the answer's task, never inside one of their own calls.
  void Answer(bool supported) {
    // Set before the task is posted, so nothing that happens until Settle can start another
    // decoder or a second answer.
    answered_ = true;
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](std::shared_ptr<SupportCheck> self, bool supported) { self->Settle(supported); },
                                     this->shared_from_this(), supported));
  }

  void Settle(bool supported) {
    // Done even when the context is gone, so the decoders are destroyed in either case.
    decoders_.clear();
    // ReleaseScriptCodecs takes a context's entry out of this list, so finding none means that the
    // context was released while the decoders were asked and its promise must be left alone.
    const bool live = std::any_of(Constructors().begin(), Constructors().end(),
                                  [&](const auto& entry) { return entry->context == context_; });
    if (!live) return;
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = context_.Get(isolate_);
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> answer = v8::Object::New(isolate_);
    std::ignore = answer->Set(context, Str(isolate_, "supported"), v8::Boolean::New(isolate_, supported));
    std::ignore = answer->Set(context, Str(isolate_, "config"), clone_.Get(isolate_));
    // Resolves for false as well: "not supported" is an answer, and rejection is kept for
    // configurations that are malformed.
    std::ignore = resolver_.Get(isolate_)->Resolve(context, answer);
    isolate_->PerformMicrotaskCheckpoint();
  }

  v8::Isolate* isolate_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Promise::Resolver> resolver_;
  v8::Global<v8::Object> clone_;
  std::optional<Config> config_;
  media::ScriptDecoderPreference preference_;
  std::vector<std::unique_ptr<Decoder>> decoders_;
  // The next decoder to ask; it only grows, so none is asked twice.
  size_t next_ = 0;
  bool answered_ = false;
};

// AudioDecoder.isConfigSupported(config), likewise VideoDecoder: a promise of {supported, config}
// (a copy of the configuration's own members), rejected with a TypeError for a configuration
// configure() would refuse.
template <typename Kind>
void DecoderIsConfigSupported(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  // Set before the checks, so the failures below reach script as a rejected promise and not as a
  // thrown exception.
  info.GetReturnValue().Set(resolver->GetPromise());
  // Catches what script's getters and conversions throw, so that it can become the rejection's
  // reason.
  v8::TryCatch failure(isolate);
  bool threw = false;
  std::optional<std::string> invalid = DecoderKindTraits<Kind>::Validate(context, info[0], &threw);
  std::optional<media::ScriptDecoderPreference> preference;
  v8::Local<v8::Object> clone;
  if (!threw && !invalid) {
    preference = PreferenceOf(context, info[0], &threw);
    if (!threw && !CloneConfig<Kind>(context, info[0]).ToLocal(&clone)) threw = true;
  }
  if (threw || failure.HasCaught()) {
    // A step can fail without leaving an exception; the promise is then rejected with undefined so
    // that it does not stay open.
    v8::Local<v8::Value> reason = failure.HasCaught() ? failure.Exception() : v8::Undefined(isolate).As<v8::Value>();
    std::ignore = resolver->Reject(context, reason);
    return;
  }
  if (invalid) {
    std::ignore = resolver->Reject(context, v8::Exception::TypeError(Str(isolate, *invalid)));
    return;
  }
  std::string unsupported;
  // The error text is not used here: an unknown codec gives an empty configuration, and
  // SupportCheck answers supported: false.
  auto config = DecoderKindTraits<Kind>::Convert(context, info[0], &unsupported);
  // As in DecoderConfigure: audio decoders take no latency flag.
  if constexpr (Kind::kIsAudio) preference->flag = false;
  auto check = std::make_shared<SupportCheck<Kind>>(context, resolver, clone, std::move(config), *preference);
  // The local reference ends here; from now on the check is kept alive by the callbacks bound in
  // TryNext and Answer.
  check->Start();
}

// ---- Installation ----

v8::Local<v8::FunctionTemplate> NewClass(v8::Isolate* isolate, const char* name, v8::FunctionCallback constructor,
                                         v8::Local<v8::Value> data = {}) {
  // `data` comes back as info.Data() in the constructor; ChunkConstructor uses it to know its
  // kind.
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate, constructor, data);
  tmpl->SetClassName(Str(isolate, name));
  // Without these two fields the ContextObject constructor has nowhere to store the tag and
  // pointer, and From refuses the wrapper.
  tmpl->InstanceTemplate()->SetInternalFieldCount(kFieldCount);
  return tmpl;
}

// Puts a read-only accessor on the prototype, as no setter is given. `data` lets one callback
// serve several names. The receiver may be any object, so the callback has to check it with From.
void Getter(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> tmpl, const char* name, v8::FunctionCallback get,
            v8::Local<v8::Value> data = {}) {
  tmpl->PrototypeTemplate()->SetAccessorProperty(Str(isolate, name), v8::FunctionTemplate::New(isolate, get, data));
}

// Puts the method on the prototype; like the getters, it must check its receiver itself.
void Method(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> tmpl, const char* name, v8::FunctionCallback call) {
  tmpl->PrototypeTemplate()->Set(isolate, name, v8::FunctionTemplate::New(isolate, call));
}

template <typename Kind>
v8::Local<v8::FunctionTemplate> DecoderClass(v8::Isolate* isolate) {
  v8::Local<v8::FunctionTemplate> tmpl =
      NewClass(isolate, DecoderKindTraits<Kind>::kClassName, DecoderConstructor<Kind>);
  Method(isolate, tmpl, "configure", DecoderConfigure<Kind>);
  Method(isolate, tmpl, "decode", DecoderDecode<Kind>);
  Method(isolate, tmpl, "flush", DecoderFlush<Kind>);
  Method(isolate, tmpl, "reset", DecoderReset<Kind>);
  Method(isolate, tmpl, "close", DecoderClose<Kind>);
  Getter(isolate, tmpl, "state", DecoderState<Kind>);
  Getter(isolate, tmpl, "decodeQueueSize", DecoderQueueSize<Kind>);
  // Set on the function template and not on its prototype, which makes it a static method:
  // AudioDecoder.isConfigSupported().
  tmpl->Set(isolate, "isConfigSupported", v8::FunctionTemplate::New(isolate, DecoderIsConfigSupported<Kind>));
  v8::Local<v8::FunctionTemplate> dequeue = v8::FunctionTemplate::New(isolate, DecoderOnDequeue<Kind>);
  // The same template as getter and setter; DecoderOnDequeue tells the two by the number of
  // arguments.
  tmpl->PrototypeTemplate()->SetAccessorProperty(Str(isolate, "ondequeue"), dequeue, dequeue);
  return tmpl;
}

// Both classes have the same callbacks; only the name and the flag given to the constructor
// differ.
v8::Local<v8::FunctionTemplate> ChunkClass(v8::Isolate* isolate, bool audio) {
  v8::Local<v8::FunctionTemplate> tmpl = NewClass(isolate, audio ? "EncodedAudioChunk" : "EncodedVideoChunk",
                                                  ChunkConstructor, v8::Boolean::New(isolate, audio));
  Getter(isolate, tmpl, "type", ChunkType);
  Getter(isolate, tmpl, "timestamp", ChunkTimestamp);
  Getter(isolate, tmpl, "duration", ChunkDuration);
  Getter(isolate, tmpl, "byteLength", ChunkByteLength);
  Method(isolate, tmpl, "copyTo", ChunkCopyTo);
  return tmpl;
}

v8::Local<v8::FunctionTemplate> AudioDataClass(v8::Isolate* isolate) {
  v8::Local<v8::FunctionTemplate> tmpl = NewClass(isolate, "AudioData", OutputConstructor);
  // A name's place is the number that AudioDataGetter switches on, from 0 for `format` to 5 for
  // `duration`. The loop's count must go along with the list.
  const char* names[] = {"format", "sampleRate", "numberOfFrames", "numberOfChannels", "timestamp", "duration"};
  for (int i = 0; i < 6; ++i) Getter(isolate, tmpl, names[i], AudioDataGetter, v8::Integer::New(isolate, i));
  Method(isolate, tmpl, "allocationSize", AudioDataAllocationSize);
  Method(isolate, tmpl, "copyTo", AudioDataCopyTo);
  Method(isolate, tmpl, "close", AudioDataClose);
  return tmpl;
}

v8::Local<v8::FunctionTemplate> VideoFrameClass(v8::Isolate* isolate) {
  v8::Local<v8::FunctionTemplate> tmpl = NewClass(isolate, "VideoFrame", OutputConstructor);
  // Places 0 to 8 are the cases of VideoFrameGetter: `duration` at 7 lies between the two visible
  // sizes.
  const char* names[] = {"format",    "codedWidth", "codedHeight",  "displayWidth", "displayHeight",
                         "timestamp", "visibleWidth", "duration", "visibleHeight"};
  for (int i = 0; i < 9; ++i) Getter(isolate, tmpl, names[i], VideoFrameGetter, v8::Integer::New(isolate, i));
  Method(isolate, tmpl, "allocationSize", VideoFrameAllocationSize);
  Method(isolate, tmpl, "copyTo", VideoFrameCopyTo);
  Method(isolate, tmpl, "close", VideoFrameClose);
  return tmpl;
}

}  // namespace

// Lets code outside this file's unnamed namespace make the same error objects that the codecs give
// to script.
v8::Local<v8::Value> MakeScriptCodecException(v8::Local<v8::Context> context, const media::CodecException& exception) {
  return MakeException(context, exception);
}

// Call once for a context, before script uses the classes, and pair it with ReleaseScriptCodecs:
// the stored handles are strong and keep the context alive until then.
void InstallScriptCodecs(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> global = context->Global();
  auto define = [&](const char* name, v8::Local<v8::FunctionTemplate> tmpl) {
    v8::Local<v8::Function> function = tmpl->GetFunction(context).ToLocalChecked();
    // DontEnum keeps the classes out of a loop over the global's properties, as for built-in ones.
    std::ignore = global->DefineOwnProperty(context, Str(isolate, name), function, v8::DontEnum);
    return function;
  };
  define("AudioDecoder", DecoderClass<AudioStreamKind>(isolate));
  define("VideoDecoder", DecoderClass<VideoStreamKind>(isolate));
  define("EncodedAudioChunk", ChunkClass(isolate, true));
  define("EncodedVideoChunk", ChunkClass(isolate, false));
  auto ctors = std::make_unique<ContextConstructors>();
  ctors->context.Reset(isolate, context);
  // The function itself is kept, so outputs are still made with the real class after script has
  // replaced or deleted the global AudioData.
  ctors->audio_data.Reset(isolate, define("AudioData", AudioDataClass(isolate)));
  ctors->video_frame.Reset(isolate, define("VideoFrame", VideoFrameClass(isolate)));
  Constructors().push_back(std::move(ctors));
}

void ReleaseScriptCodecs(v8::Local<v8::Context> context) {
  v8::HandleScope handles(context->GetIsolate());
  // The objects go first; the entry's removal below then tells a SupportCheck still on its way not
  // to answer.
  ContextObject::ReleaseAll(context);
  auto& list = Constructors();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry->context == context; }),
             list.end());
}

// Pass empty factories to go back to the media module's decoders.
void SetScriptDecoderFactoriesForTesting(ScriptAudioDecoderFactory audio, ScriptVideoDecoderFactory video) {
  AudioFactoryOverride() = std::move(audio);
  VideoFactoryOverride() = std::move(video);
}

void SetScriptCodecMediaLogForTesting(media::MediaEventLog* log) { LogOverride() = log; }

// Runs the idle reclaim on the context's decoders that are not closed and returns how many there
// were.
int ReclaimScriptCodecsForTesting(v8::Local<v8::Context> context) {
  v8::HandleScope handles(context->GetIsolate());
  // Collected first and reclaimed after the loop, since a reclaim calls into the codecs and
  // LiveObjects must not change while it is walked.
  std::vector<media::ReclaimableCodecBase*> codecs;
  for (ContextObject* object : LiveObjects()) {
    if (!object->InContext(context)) continue;
    v8::Local<v8::Object> wrapper = object->wrapper();
    if (wrapper.IsEmpty()) continue;
    // The tag sorts the objects: chunks, AudioData and frames match neither kind and are passed
    // over.
    if (auto* audio = ContextObject::From<DecoderObject<AudioStreamKind>>(wrapper, &kAudioDecoderTag)) {
      if (audio->core()->state() != CodecStateValue::kClosed) codecs.push_back(audio->core());
    } else if (auto* video = ContextObject::From<DecoderObject<VideoStreamKind>>(wrapper, &kVideoDecoderTag)) {
      if (video->core()->state() != CodecStateValue::kClosed) codecs.push_back(video->core());
    }
  }
  for (media::ReclaimableCodecBase* codec : codecs) codec->SimulateIdleReclaimForTesting();
  return static_cast<int>(codecs.size());
}

size_t LiveScriptDecoderCountForTesting() { return LiveDecoderCount(); }

// Null for a value that is no AudioDecoder or whose context was released. The core belongs to the
// decoder object, so the pointer is good only as long as that lives.
media::ScriptAudioDecoderCore* ScriptAudioDecoderCoreForTesting(v8::Local<v8::Value> decoder) {
  auto* object = ContextObject::From<DecoderObject<AudioStreamKind>>(decoder, &kAudioDecoderTag);
  return object ? object->core() : nullptr;
}

// The same for a VideoDecoder; an AudioDecoder gives null here because its tag differs.
media::ScriptVideoDecoderCore* ScriptVideoDecoderCoreForTesting(v8::Local<v8::Value> decoder) {
  auto* object = ContextObject::From<DecoderObject<VideoStreamKind>>(decoder, &kVideoDecoderTag);
  return object ? object->core() : nullptr;
}

}  // namespace engine
