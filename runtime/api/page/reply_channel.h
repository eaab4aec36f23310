// The reply target of a page's invoke and synchronous messages: the application's script answers
// once through `sendReply(value)`. A channel collected unanswered sends an error reply, so the
// renderer always hears back exactly once.
#ifndef BRONTILE_RUNTIME_API_PAGE_REPLY_CHANNEL_H_
#define BRONTILE_RUNTIME_API_PAGE_REPLY_CHANNEL_H_

#include <v8.h>

#include <string>

#include "base/functional/callback.h"
#include "engine/common/serialized_value_message.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

// Runs once with the reply's serialized value.
using PageReplyCallback = base::BoundCallback<void(engine::SerializedValueMessage)>;

// The error sent when the channel goes without a reply, and the one sent at once when the page's
// script object is gone.
inline constexpr char kReplyNeverSentError[] = "reply was never sent";
inline constexpr char kReplyNoPageObjectError[] = "The page's script object is gone";
// Room kept beside a reply's serialized value for the rest of its message record.
inline constexpr size_t kReplyFramingAllowance = 4096;

class ReplyChannel : public EngineWrappable<ReplyChannel> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // `context` is where an error reply is made when no script is running (the channel collected).
  ReplyChannel(v8::Isolate* isolate, v8::Local<v8::Context> context, PageReplyCallback callback)
      : isolate_(isolate), context_(isolate, context), reply_callback_(std::move(callback)) {}
  ~ReplyChannel() override;

  const char* GetTypeName() override;
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;

  // Serialises `value` and sends it when no reply went yet; false when one did, or when the value
  // cannot be serialised (a later reply may still go). A value too large for the frame channel
  // throws a RangeError saying so and sends nothing (a later reply may still go).
  bool SendReply(v8::Isolate* isolate, v8::Local<v8::Value> value);
  // Replies {error: message}.
  void SendReplyError(const std::string& message);
  bool has_replied() const { return !reply_callback_; }

 private:
  v8::Isolate* const isolate_;
  v8::Global<v8::Context> context_;
  PageReplyCallback reply_callback_;
};

struct ReplyChannelHandle {
  v8::Local<v8::Object> wrapper;
  ReplyChannel* channel = nullptr;
};

// A channel taking `callback` over, with its wrapper; empty when no wrapper can be made (the
// callback has then gone unanswered with the channel).
ReplyChannelHandle CreateReplyChannel(v8::Isolate* isolate, PageReplyCallback callback);

const char* GetReplyChannelTypeName();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_REPLY_CHANNEL_H_
