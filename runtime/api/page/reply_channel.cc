#include "runtime/api/page/reply_channel.h"

#include "runtime/common/function_binding.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"
#include "engine/common/frame_channel.h"
#include "runtime/renderer/page_messenger.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {

const WrapperTypeInfo ReplyChannel::kWrapperInfo = {"ReplyChannel"};

const char* GetReplyChannelTypeName() { return ReplyChannel::kWrapperInfo.type_name; }

ReplyChannel::~ReplyChannel() {
  if (reply_callback_) SendReplyError(kReplyNeverSentError);
}

const char* ReplyChannel::GetTypeName() { return GetReplyChannelTypeName(); }

WrappableTemplateBuilder ReplyChannel::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = GetReplyChannelTypeName();
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("sendReply", CreateMethodTemplate(isolate, std::function([options](ReplyChannel* self, ScriptArguments* args) {
                                                     v8::Local<v8::Value> value;
                                                     if (!args->GetNext(&value)) {
                                                       // holder, isolate, value: the value is the third
                                                       ThrowArgumentIndexConversionError(*args, options, 2);
                                                       return false;
                                                     }
                                                     return self->SendReply(args->isolate(), value);
                                                   }),
                                                   options));
}

bool ReplyChannel::SendReply(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (!reply_callback_) return false;
  engine::SerializedValueMessage message;
  {
    // An uncloneable value is an answer of false, not an exception.
    v8::TryCatch try_catch(isolate);
    if (!SerializeScriptValue(isolate, value, &message)) return false;
  }
  // The channel would refuse a reply this large and the page would hear an empty one: the script
  // that answered hears why instead, and the channel stays open for another answer.
  if (!engine::ChannelPayloadFits(message.encoded_message.length + kReplyFramingAllowance)) {
    const std::string text = MessageTooLargeText(message.encoded_message.length);
    isolate->ThrowException(v8::Exception::RangeError(
        v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
            .ToLocalChecked()));
    return false;
  }
  std::move(reply_callback_).Run(std::move(message));
  return true;
}

void ReplyChannel::SendReplyError(const std::string& text) {
  v8::Isolate* isolate = isolate_;
  if (!reply_callback_ || context_.IsEmpty()) return;  // an unrun callback answers empty
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = context_.Get(isolate);
  v8::Context::Scope scope(context);
  v8::Local<v8::Object> error = v8::Object::New(isolate);
  error->Set(context, v8::String::NewFromUtf8Literal(isolate, "error"),
             v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
                 .ToLocalChecked())
      .Check();
  SendReply(isolate, error);
}

ReplyChannelHandle CreateReplyChannel(v8::Isolate* isolate, PageReplyCallback callback) {
  auto* channel = new ReplyChannel(isolate, isolate->GetCurrentContext(), std::move(callback));
  v8::Local<v8::Object> wrapper;
  if (!channel->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, channel};
}

}  // namespace runtime
