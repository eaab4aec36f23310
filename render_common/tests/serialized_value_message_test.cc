#include "render_common/messaging/serialized_value_message.h"

#include <gtest/gtest.h>

#include <string>

#include "base/task/message_loop.h"
#include "ipc/bindings/render/validators.h"
#include "ipc/core/core.h"
#include "render_common/messaging/transferable_value_message.h"
#include "render_common/tests/messaging_test_util.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

// The far end of a blob's or endpoint's pipe: what the test's blob service reads from.
struct FakeService {
  IpcHandle pipe = 0;
  // Reads every message waiting; each one's receiver is kept.
  int DrainAttaches(CountingHandleOps* ops, uint32_t method_id) {
    int count = 0;
    for (;;) {
      wire::Message message;
      if (wire::Message::ReadFrom(pipe, &message, nullptr) != ipc::core::kOk) return count;
      EXPECT_EQ(message.method_id(), method_id);
      wire::PayloadReader reader(&message);
      wire::BlobReference_CloneReference_Params params;
      EXPECT_TRUE(wire::ReadBlobReference_CloneReference_Params(reader, &params));
      EXPECT_TRUE(params.receiver.is_valid());
      receivers.push_back(params.receiver.release());
      ops->Made(receivers.back());
      ++count;
    }
  }
  std::vector<IpcHandle> receivers;
};

void SetBytes(SerializedValueMessage* message, const std::string& text) {
  message->owned_encoded_message.assign(text.begin(), text.end());
  message->ViewOwnedBytes();
}

std::string BytesOf(const SerializedValueMessage& message) {
  return std::string(reinterpret_cast<const char*>(message.encoded_message.data), message.encoded_message.length);
}

// A blob entry whose remote's far end is `service`.
std::unique_ptr<SerializedBlobEntry> Blob(CountingHandleOps* ops, const std::string& id, FakeService* service) {
  IpcHandle near = 0;
  EXPECT_TRUE(ops->CreatePipe(&near, &service->pipe));
  return std::make_unique<SerializedBlobEntry>(id, "text/plain", id.size() * 10, UnboundRemote(near, 3));
}

// The message's payload as it would reach a reader: validated first.
bool Valid(const wire::Message& message, bool (*validator)(const void*, wire::ValidationContext*)) {
  wire::ValidationContext context(message.data(), message.size(), message.handle_count());
  context.claimed_end = kMessageHeaderSize;
  return validator(message.payload(), &context) && context.error() == 0;
}

Message WrittenValue(SerializedValueMessage* message) {
  return Written([&](PayloadFragment* f) { SerializeSerializedValueMessage(message, f); });
}

TEST(SerializedValueMessageTest, WriteValidateAndReadBack) {
  CountingHandleOps ops;
  SerializedValueMessage message;
  SetBytes(&message, "\xFF\x0F" "abc");
  message.origin = "https://example.test";
  message.carried_id = 1;
  message.carried_id_high = -2;
  message.carried_id_low = 3;
  message.carried_flag = 1;
  message.sender_context_id = {0x1122, 0x3344};
  FakeService service;
  message.blobs.push_back(Blob(&ops, "one", &service));
  IpcHandle a = 0, b = 0;
  ASSERT_TRUE(ops.CreatePipe(&a, &b));
  message.attached_endpoints.emplace_back(a, 7);

  Message written = WrittenValue(&message);
  ASSERT_TRUE(Valid(written, wire::ValidateSerializedValueMessage));
  SerializedValueMessage back;
  PayloadReader reader(&written);
  ASSERT_TRUE(ReadSerializedValueMessage(reader, kMessageHeaderSize, &back));
  EXPECT_EQ(BytesOf(back), "\xFF\x0F" "abc");
  EXPECT_EQ(back.encoded_message.data, back.owned_encoded_message.data());
  EXPECT_EQ(back.origin, "https://example.test");
  EXPECT_EQ(back.carried_id, 1u);
  EXPECT_EQ(back.carried_id_high, -2);
  EXPECT_EQ(back.carried_id_low, 3);
  EXPECT_EQ(back.carried_flag, 1);
  EXPECT_EQ(back.sender_lock_flag, 0);
  EXPECT_EQ(back.sender_context_id, (SenderContextId{0x1122, 0x3344}));
  ASSERT_EQ(back.blobs.size(), 1u);
  EXPECT_EQ(back.blobs[0]->identifier, "one");
  EXPECT_EQ(back.blobs[0]->type, "text/plain");
  EXPECT_EQ(back.blobs[0]->size, 30u);
  EXPECT_EQ(back.blobs[0]->remote.version, 3u);
  ASSERT_EQ(back.attached_endpoints.size(), 1u);
  EXPECT_EQ(back.attached_endpoints[0].version, 7u);
  ops.Close(service.pipe);
  ops.Close(b);
}

TEST(SerializedValueMessageTest, LargeValuesTravelInASharedRegion) {
  CountingHandleOps ops;
  SerializedValueMessage message;
  std::string big(wire::kWireByteBufferRegionThreshold + 5, 'x');
  big[0] = '\xFF';
  big.back() = 'z';
  SetBytes(&message, big);
  Message written = WrittenValue(&message);
  EXPECT_EQ(written.handle_count(), 1u);
  EXPECT_LT(written.size(), 1024u);
  ASSERT_TRUE(Valid(written, wire::ValidateSerializedValueMessage));
  SerializedValueMessage back;
  PayloadReader reader(&written);
  ASSERT_TRUE(ReadSerializedValueMessage(reader, kMessageHeaderSize, &back));
  EXPECT_EQ(BytesOf(back), big);
}

TEST(SerializedValueMessageTest, ReaderTable) {
  CountingHandleOps ops;
  struct Case {
    const char* name;
    std::function<void(Message*)> edit;
    std::function<void(const SerializedValueMessage&)> check;
  } cases[] = {
      {"null byte union",
       [](Message* m) { std::memset(m->data() + Field(8), 0, 16); },
       [](const SerializedValueMessage& r) {
         EXPECT_EQ(r.encoded_message.length, 0u);
         EXPECT_EQ(r.encoded_message.data, nullptr);
         EXPECT_TRUE(r.owned_encoded_message.empty());
       }},
      {"both flag bits and others",
       [](Message* m) { Put<uint8_t>(m, Field(64), 0xFF); },
       [](const SerializedValueMessage& r) {
         EXPECT_EQ(r.carried_flag, 1);
         EXPECT_EQ(r.sender_lock_flag, 1);
       }},
      {"no blob array drops the blobs held",
       [](Message* m) { Null(m, Field(24)); },
       [](const SerializedValueMessage& r) { EXPECT_TRUE(r.blobs.empty()); }},
      {"no origin disengages it",
       [](Message* m) { Null(m, Field(32)); },
       [](const SerializedValueMessage& r) { EXPECT_FALSE(r.origin); }},
      {"no context id leaves zero",
       [](Message* m) { Null(m, Field(72)); },
       [](const SerializedValueMessage& r) { EXPECT_EQ(r.sender_context_id, SenderContextId()); }},
      {"no endpoint array destroys the endpoints held",
       [](Message* m) { Null(m, Field(80)); },
       [](const SerializedValueMessage& r) { EXPECT_TRUE(r.attached_endpoints.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerializedValueMessage source;
    SetBytes(&source, "\xFF\x0F");
    source.origin = "https://a.test";
    source.sender_context_id = {1, 2};
    FakeService service;
    source.blobs.push_back(Blob(&ops, "b", &service));
    Message written = WrittenValue(&source);
    c.edit(&written);
    ASSERT_TRUE(Valid(written, wire::ValidateSerializedValueMessage));
    // The target already holds three blobs, an endpoint and an origin.
    SerializedValueMessage target;
    FakeService services[3];
    for (FakeService& s : services) target.blobs.push_back(Blob(&ops, "old", &s));
    IpcHandle a = 0, b = 0;
    ASSERT_TRUE(ops.CreatePipe(&a, &b));
    target.attached_endpoints.emplace_back(a);
    target.origin = "https://old.test";
    PayloadReader reader(&written);
    ASSERT_TRUE(ReadSerializedValueMessage(reader, kMessageHeaderSize, &target));
    c.check(target);
    for (FakeService& s : services) ops.Close(s.pipe);
    ops.Close(service.pipe);
    ops.Close(b);
  }
}

TEST(SerializedValueMessageTest, ShallowCloneReclonesBlobs) {
  CountingHandleOps ops;
  SerializedValueMessage source;
  SetBytes(&source, "\xFF\x0F" "shared");
  source.origin = "https://a.test";
  source.carried_id = 9;
  source.sender_lock_flag = 1;
  source.sender_context_id = {5, 6};
  FakeService first, second;
  source.blobs.push_back(Blob(&ops, "first", &first));
  source.blobs.push_back(Blob(&ops, "second", &second));
  const IpcHandle first_remote = source.blobs[0]->remote.handle;

  SerializedValueMessage clone;
  ShallowCloneSerializedValueMessage(&source, &clone);
  EXPECT_EQ(clone.encoded_message.data, source.encoded_message.data);
  EXPECT_TRUE(clone.owned_encoded_message.empty());
  EXPECT_FALSE(clone.origin);
  EXPECT_EQ(clone.carried_id, 0u);
  EXPECT_EQ(clone.sender_lock_flag, 0);
  EXPECT_EQ(clone.sender_context_id, (SenderContextId{5, 6}));
  ASSERT_EQ(clone.blobs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(clone.blobs[i]->identifier, source.blobs[i]->identifier);
    EXPECT_EQ(clone.blobs[i]->type, source.blobs[i]->type);
    EXPECT_EQ(clone.blobs[i]->size, source.blobs[i]->size);
    EXPECT_TRUE(clone.blobs[i]->remote.is_valid());
    EXPECT_NE(clone.blobs[i]->remote.handle, source.blobs[i]->remote.handle);
  }
  EXPECT_EQ(source.blobs[0]->remote.handle, first_remote);
  // Each service was asked once to attach the new pipe.
  EXPECT_EQ(first.DrainAttaches(&ops, wire::kBlobReference_CloneReferenceId), 1);
  EXPECT_EQ(second.DrainAttaches(&ops, wire::kBlobReference_CloneReferenceId), 1);
  // The source's entries still attach, through one proxy per binding that checks replies with
  // the blob interface's table; unbinding lets go of the task runner.
  BlobRemote remote;
  base::MessageLoop loop;
  std::shared_ptr<base::SequencedTaskRunner> runner = loop.task_runner();
  const long held = runner.use_count();
  BindBlobRemote(&remote, &source.blobs[0]->remote, runner);
  EXPECT_EQ(remote.task_runner(), runner.get());
  BlobProxy* proxy = EnsureBlobProxy(&remote);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(EnsureBlobProxy(&remote), proxy);
  EXPECT_EQ(proxy->endpoint()->info(), wire::BlobReferenceInfo());
  IpcHandle a = 0, b = 0;
  ASSERT_TRUE(ops.CreatePipe(&a, &b));
  UnboundReceiver receiver(a);
  EXPECT_TRUE(SendBlobClone(proxy, &receiver));
  EXPECT_FALSE(receiver.is_valid());
  EXPECT_EQ(first.DrainAttaches(&ops, wire::kBlobReference_CloneReferenceId), 1);
  source.blobs[0]->remote = remote.Unbind();
  EXPECT_EQ(runner.use_count(), held);
  EXPECT_FALSE(remote.is_bound());
  EXPECT_EQ(EnsureBlobProxy(&remote), nullptr);
  // An unset handle binds nothing and keeps no task runner.
  UnboundRemote unset;
  BindBlobRemote(&remote, &unset, runner);
  EXPECT_FALSE(remote.is_bound());
  EXPECT_EQ(remote.task_runner(), nullptr);
  EXPECT_EQ(runner.use_count(), held);
  ops.Close(b);
  for (IpcHandle h : first.receivers) ops.Close(h);
  for (IpcHandle h : second.receivers) ops.Close(h);
  ops.Close(first.pipe);
  ops.Close(second.pipe);
}

TEST(SerializedValueMessageTest, MovingAndDestroyingClosesEachHandleOnce) {
  CountingHandleOps ops;
  {
    FakeService services[2];
    SerializedValueMessage source;
    SetBytes(&source, "\xFF\x0F");
    source.origin = "https://a.test";
    source.blobs.push_back(Blob(&ops, "a", &services[0]));
    source.blobs.push_back(Blob(&ops, "b", &services[1]));
    IpcHandle a = 0, b = 0;
    ASSERT_TRUE(ops.CreatePipe(&a, &b));
    source.attached_endpoints.emplace_back(a);
    ops.Close(b);
    ops.Close(services[0].pipe);
    ops.Close(services[1].pipe);
    const uint8_t* bytes = source.encoded_message.data;

    SerializedValueMessage moved(std::move(source));
    EXPECT_EQ(moved.encoded_message.data, bytes);
    EXPECT_TRUE(source.owned_encoded_message.empty());
    EXPECT_TRUE(source.blobs.empty());
    EXPECT_TRUE(source.attached_endpoints.empty());
    EXPECT_EQ(source.encoded_message.data, bytes);  // the view keeps its old value
    EXPECT_TRUE(moved.origin);

    TransferableValueMessage transferable;
    transferable.message = std::move(moved);
    MessagePortPair pair;
    CreateMessagePortPair(&pair);
    transferable.ports.emplace_back();
    MakeSharedMessagePortEndpoint(&transferable.ports[0], &pair.first);
    transferable.ports.push_back(transferable.ports[0]);  // a second reference to one holder
    transferable.secondary_ports.emplace_back();
    MakeSharedMessagePortEndpoint(&transferable.secondary_ports[0], &pair.second);
    transferable.extra_state = {3, 4};
    TransferableValueMessage other(std::move(transferable));
    EXPECT_TRUE(transferable.ports.empty());
    EXPECT_EQ(transferable.extra_state, ExtraState());
    EXPECT_EQ(other.extra_state, (ExtraState{3, 4}));
    EXPECT_EQ(other.message.blobs.size(), 2u);
  }
  ops.ExpectEachMadeHandleClosedOnce();
}

}  // namespace
}  // namespace render_common
