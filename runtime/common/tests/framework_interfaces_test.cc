// The framework interfaces' payloads: what is written reads back, the serialized values in place
// (viewing the payload, nothing copied), and every cut-short or malformed payload is refused.
#include "runtime/common/framework_interfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace runtime {
namespace {

// Makes a value that owns its bytes. The view is set after the bytes are assigned, because
// assigning may move the buffer and leave an earlier view pointing at freed memory. The sender
// fields are filled in so that a test can check that they survive the trip.
engine::SerializedValueMessage ValueOf(std::string_view bytes) {
  engine::SerializedValueMessage message;
  message.owned_encoded_message.assign(bytes.begin(), bytes.end());
  message.ViewOwnedBytes();
  message.sender_context_id = engine::SenderClusterContextId();
  message.sender_lock_flag = 1;
  return message;
}

// The result borrows the message's bytes, so it is valid only while the buffer behind the view
// lives.
std::string_view BytesOf(const engine::SerializedValueMessage& message) {
  return {reinterpret_cast<const char*>(message.encoded_message.data), static_cast<size_t>(message.encoded_message.length)};
}

// Whether the view lies inside `payload`.
bool Views(const std::string& payload, const engine::SerializedValueMessage& message) {
  // The message must own nothing, and both ends of its view must fall within the payload. The end
  // may equal the payload's end, as it does when the value comes last.
  const char* data = reinterpret_cast<const char*>(message.encoded_message.data);
  return message.owned_encoded_message.empty() && data >= payload.data() &&
         data + message.encoded_message.length <= payload.data() + payload.size();
}

TEST(FrameworkInterfacesTest, ChannelMessagesReadBackWithTheirValuesInPlace) {
  for (uint32_t method : {kSendMessageMethod, kInvokeMethod, kSendMessageSyncMethod, kSendMessageToHostMethod}) {
    SCOPED_TRACE(method);
    FrameworkChannelMessage written;
    // False for kSendMessageToHostMethod and true for the other three methods, so both values of
    // the flag are read back.
    written.internal = method != kSendMessageToHostMethod;
    written.channel = "a channel";
    written.arguments = ValueOf(std::string(40000, 'v'));
    engine::PayloadWriter writer;
    WriteFrameworkChannelMessage(method, written, &writer);
    // The payload stays in a local for the rest of the loop body because read.arguments and later
    // moved point into it.
    const std::string payload = writer.TakeBytes();

    engine::PayloadReader reader(payload);
    FrameworkChannelMessage read;
    ASSERT_TRUE(ReadFrameworkChannelMessage(method, &reader, &read));
    EXPECT_EQ(read.internal, written.internal);
    EXPECT_EQ(read.channel, "a channel");
    EXPECT_EQ(BytesOf(read.arguments), std::string(40000, 'v'));
    EXPECT_EQ(read.arguments.sender_context_id, engine::SenderClusterContextId());
    EXPECT_EQ(read.arguments.sender_lock_flag, 1);
    EXPECT_TRUE(Views(payload, read.arguments));
    // Moved on, the value still views the payload.
    engine::SerializedValueMessage moved = std::move(read.arguments);
    // Moving must carry the pointer along and not copy the bytes or point the view at the empty
    // owned buffer.
    EXPECT_TRUE(Views(payload, moved));
    EXPECT_EQ(BytesOf(moved), std::string(40000, 'v'));

    // Every payload cut short is refused, and so is one with a byte too many.
    for (size_t length = 0; length < payload.size(); ++length) {
      // Lengths run from 0 to one less than the full size, so a cut inside any field is tried,
      // including one in the middle of the 40000 value bytes.
      engine::PayloadReader short_reader(std::string_view(payload).substr(0, length));
      FrameworkChannelMessage refused;
      EXPECT_FALSE(ReadFrameworkChannelMessage(method, &short_reader, &refused)) << length;
    }
    // The extra byte comes after a complete message, so the reader has to check that nothing is
    // left over once the last field is read.
    const std::string longer = payload + "x";
    engine::PayloadReader long_reader(longer);
    FrameworkChannelMessage refused;
    EXPECT_FALSE(ReadFrameworkChannelMessage(method, &long_reader, &refused));
  }
}

TEST(FrameworkInterfacesTest, RepliesAndPostMessagesReadInPlace) {
  const std::string reply = WriteFrameworkReply(ValueOf("the answer"));
  engine::SerializedValueMessage result;
  ASSERT_TRUE(ReadFrameworkReply(reply, &result));
  EXPECT_EQ(BytesOf(result), "the answer");
  EXPECT_TRUE(Views(reply, result));
  // One byte less than a whole reply must be refused, and so must an empty one.
  EXPECT_FALSE(ReadFrameworkReply(reply.substr(0, reply.size() - 1), &result));
  EXPECT_FALSE(ReadFrameworkReply(std::string(), &result));

  // A sender token that is not 16 bytes long.
  engine::PayloadWriter bad_token;
  // The reply is otherwise in shape: value bytes, sender token, number. "short" gives a token of 5
  // bytes where 16 are needed.
  bad_token.String("bytes").String("short").U32(0);
  EXPECT_FALSE(ReadFrameworkReply(bad_token.TakeBytes(), &result));

  engine::TransferableValueMessage posted;
  posted.message = ValueOf(std::string(20000, 'p'));
  engine::PayloadWriter writer;
  // The message is passed by pointer together with the channel name. It has no ports, so the list
  // read back is empty too.
  WriteFrameworkPostMessage("ports", &posted, &writer);
  const std::string payload = writer.TakeBytes();
  engine::PayloadReader reader(payload);
  std::string channel;
  engine::TransferableValueMessage read;
  ASSERT_TRUE(ReadFrameworkPostMessage(&reader, &channel, &read));
  EXPECT_EQ(channel, "ports");
  EXPECT_EQ(BytesOf(read.message), std::string(20000, 'p'));
  EXPECT_TRUE(Views(payload, read.message));
  EXPECT_TRUE(read.ports.empty());
}

}  // namespace
}  // namespace runtime
