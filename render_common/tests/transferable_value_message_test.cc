/*
 * Writes transferable value messages to their wire form, damages some of them on purpose and reads
 * them back. WithPorts builds the sample, WrittenMessage serializes it, and Valid runs the
 * validator where a test needs a well-formed payload. The main concern is ownership of port
 * handles: who holds them after a read, a failed read, a move or a clear. The other ends of the
 * ports stay in a vector of the test's own, through which closing can be observed.
 */
#include "render_common/messaging/transferable_value_message.h"

#include <gtest/gtest.h>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/messaging_test_util.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

bool Valid(const wire::Message& message) {
  wire::ValidationContext context(message.data(), message.size(), message.handle_count());
  // The header is not part of the payload, so the region that objects may claim starts behind it.
  context.claimed_end = kMessageHeaderSize;
  return wire::ValidateTransferableValueMessage(message.payload(), &context) && context.error() == 0;
}

// A message with `count` ports, each one end of a fresh pair whose other end is kept in `peers`.
TransferableValueMessage WithPorts(size_t count, std::vector<MessagePortPair>* peers) {
  TransferableValueMessage message;
  const std::string bytes = "\xFF\x0F" "v";
  message.message.owned_encoded_message.assign(bytes.begin(), bytes.end());
  // Has to follow the assignment, since filling the vector can move the bytes that the view refers
  // to.
  message.message.ViewOwnedBytes();
  for (size_t i = 0; i < count; ++i) {
    peers->emplace_back();
    CreateMessagePortPair(&peers->back());
    message.ports.emplace_back();
    // Only the first end goes into the message. The second stays in `peers`, which grows with each
    // call, so pairs from an earlier call keep their positions.
    MakeSharedMessagePortEndpoint(&message.ports.back(), &peers->back().first);
  }
  message.transferred_records.push_back(std::make_unique<TransferredRecord>(TransferredRecord{4, 44}));
  message.transferred_items = {7, 8, 9};
  message.extra_state = {1, 2};
  message.extra_value = 5;
  message.optional_value = 6;
  return message;
}

Message WrittenMessage(TransferableValueMessage* message) {
  return Written([&](PayloadFragment* f) { SerializeTransferableValueMessage(message, f); });
}

TEST(TransferableValueMessageTest, WriteValidateAndReadBack) {
  // Declared first and therefore destroyed last, after the messages and peers have let go of their
  // handles.
  CountingHandleOps ops;
  std::vector<MessagePortPair> peers;
  TransferableValueMessage message = WithPorts(2, &peers);
  // Noted before the write, which takes the message through a mutable pointer.
  const PortId first = message.ports[0].holder()->endpoint.id;
  Message written = WrittenMessage(&message);
  ASSERT_TRUE(Valid(written));
  TransferableValueMessage back;
  PayloadReader reader(&written);
  ASSERT_TRUE(ReadTransferableValueMessage(reader, kMessageHeaderSize, &back));
  EXPECT_EQ(back.message.encoded_message.length, 3u);
  ASSERT_EQ(back.ports.size(), 2u);
  EXPECT_EQ(back.ports[0].holder()->endpoint.id, first);
  EXPECT_EQ(back.ports[0].holder()->endpoint.sequence_number, 1u);
  EXPECT_NE(back.ports[0].holder()->endpoint.pipe_handle, 0u);
  EXPECT_TRUE(back.secondary_ports.empty());
  ASSERT_EQ(back.transferred_records.size(), 1u);
  EXPECT_EQ(*back.transferred_records[0], (TransferredRecord{4, 44}));
  EXPECT_EQ(back.transferred_items, (std::vector<TransferredItem>{7, 8, 9}));
  EXPECT_EQ(back.extra_state, (ExtraState{1, 2}));
  EXPECT_EQ(back.extra_value, 5u);
  EXPECT_EQ(back.optional_value, 6u);
}

TEST(TransferableValueMessageTest, AnEmptyWireMessageReadsAsEmptyLists) {
  CountingHandleOps ops;
  std::vector<MessagePortPair> peers;
  TransferableValueMessage source = WithPorts(1, &peers);
  Message written = WrittenMessage(&source);
  // Clears pointer fields by their offset in the struct. Field 16 is the port array and field 64
  // the optional value; a null in any of the seven must still validate.
  for (uint64_t field : {8, 16, 24, 32, 40, 48, 64}) Null(&written, Field(field));
  ASSERT_TRUE(Valid(written));
  // The target starts out filled, so empty lists afterwards prove that the read replaced the
  // contents and did not just leave them alone.
  TransferableValueMessage target = WithPorts(2, &peers);
  PayloadReader reader(&written);
  ASSERT_TRUE(ReadTransferableValueMessage(reader, kMessageHeaderSize, &target));
  EXPECT_TRUE(target.ports.empty());
  EXPECT_TRUE(target.transferred_records.empty());
  EXPECT_TRUE(target.transferred_items.empty());
  EXPECT_EQ(target.extra_state, ExtraState());
  EXPECT_FALSE(target.optional_value);
  // No embedded message: the one held stays.
  EXPECT_EQ(target.message.encoded_message.length, 3u);
}

TEST(TransferableValueMessageTest, ANullPortElementIsAnEmptyEndpoint) {
  CountingHandleOps ops;
  std::vector<MessagePortPair> peers;
  TransferableValueMessage source = WithPorts(3, &peers);
  const PortId third = source.ports[2].holder()->endpoint.id;
  Message written = WrittenMessage(&source);
  // The array has an 8-byte header followed by 8-byte pointers, so element 1 sits at 8 + 8 = 16
  // from its start.
  const uint64_t array = Target(written, Field(16));
  ASSERT_NE(array, 0u);
  // The second element's pointer goes; its struct's handle stays in the message, closed with it.
  Null(&written, array + 16);
  TransferableValueMessage back;
  PayloadReader reader(&written);
  ASSERT_TRUE(ReadTransferableValueMessage(reader, kMessageHeaderSize, &back));
  ASSERT_EQ(back.ports.size(), 3u);
  // A missing element still gets a holder, with nothing in it, so later ports keep their index:
  // the third one is still found at 2.
  EXPECT_FALSE(back.ports[1].is_null());
  EXPECT_FALSE(back.ports[1].holder()->endpoint.has_id());
  EXPECT_EQ(back.ports[1].holder()->endpoint.pipe_handle, 0u);
  EXPECT_EQ(back.ports[2].holder()->endpoint.id, third);
}

TEST(TransferableValueMessageTest, AFailedReadKeepsThePortsAndClosesWhatItRead) {
  CountingHandleOps ops;
  std::vector<MessagePortPair> peers;
  TransferableValueMessage source = WithPorts(2, &peers);
  Message written = WrittenMessage(&source);
  // The optional value's struct claims fewer bytes than it has: its reader fails last.
  Put<uint32_t>(&written, Target(written, Field(64)), 8);
  // One port here against two in the message, so a partial replacement would show in the size as
  // well as in the holder's address.
  TransferableValueMessage target = WithPorts(1, &peers);
  SharedMessagePortEndpoint* holder = target.ports[0].holder();
  PayloadReader reader(&written);
  EXPECT_FALSE(ReadTransferableValueMessage(reader, kMessageHeaderSize, &target));
  ASSERT_EQ(target.ports.size(), 1u);
  EXPECT_EQ(target.ports[0].holder(), holder);
  // The two port ends read before the failure were closed: their peers see it.
  for (size_t i = 0; i < 2; ++i) {
    ipc::core::HandleSignalsState state{};
    // The first two peers belong to the source message because it was built first; the target's
    // own peer comes after them.
    ipc::core::QueryHandleSignals(peers[i].second.pipe_handle, &state);
    EXPECT_TRUE(state.satisfied & ipc::core::kSignalPeerClosed) << i;
  }
}

TEST(TransferableValueMessageTest, ClearingAndDestroyingReleaseEachHolderOnce) {
  CountingHandleOps ops;
  {
    std::vector<MessagePortPair> peers;
    TransferableValueMessage message = WithPorts(2, &peers);
    // A second reference to the same holder, not a second endpoint, which makes its count 2.
    message.secondary_ports.push_back(message.ports[1]);
    TransferableValueMessage moved;
    moved = std::move(message);
    EXPECT_TRUE(message.ports.empty());
    // Moving hands the references over without adding any, so the count is still 2.
    EXPECT_EQ(moved.ports[1].holder()->reference_count.load(), 2);
    ClearPortHandleVector(&moved.secondary_ports);
    EXPECT_EQ(moved.ports[1].holder()->reference_count.load(), 1);
    // Clearing gives the storage back too; a plain clear() would leave the capacity as it was.
    EXPECT_EQ(moved.secondary_ports.capacity(), 0u);
  }
  // Checked outside the block, once the message and the peers are gone. A holder released twice or
  // not at all would show up here.
  ops.ExpectEachMadeHandleClosedOnce();
}

}  // namespace
}  // namespace render_common
