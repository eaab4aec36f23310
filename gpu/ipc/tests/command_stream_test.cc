// The command streams' records and interfaces: the creation parameters and their attributes on
// the wire, the progress state with its codes, and the client sink and stream interface through
// their validators and stubs, over messages with real shared-memory handles.
#include "gpu/ipc/command_stream_records.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/ipc/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/core/core.h"

namespace gpu::ipc {
namespace {

namespace b = ::ipc::bindings;
using b::kMessageHeaderSize;
using b::Message;
using b::testing::WireGet;
using b::testing::WirePut;
using b::PayloadFragment;
using b::PayloadReader;

using testing::EnsureCore;

// Reports of refused payloads while a test runs.
class Reports {
 public:
  // The observer keeps a raw pointer to this object, so the object has to live as long as messages
  // are delivered. The lock lets a report arrive on one thread while another one calls Take.
  Reports() {
    b::SetBadMessageObserver([this](const b::BadMessageReport& report) {
      std::lock_guard guard(lock_);
      reports_.push_back(report);
    });
  }
  // Clearing the observer here comes before the members are destroyed, so no later report reaches
  // a dead list through the captured pointer.
  ~Reports() { b::SetBadMessageObserver(nullptr); }
  std::vector<b::BadMessageReport> Take() {
    std::lock_guard guard(lock_);
    // The exchange hands over the collected reports and leaves an empty list, so the next call
    // returns just what was refused since this one.
    return std::exchange(reports_, {});
  }

 private:
  std::mutex lock_;
  std::vector<b::BadMessageReport> reports_;
};

// Runs one record's validator on a message whose record starts right after the header. The result
// is the context's error code, with 0 for an accepted record; the validator's own bool is dropped
// because the code says more.
int32_t Validate(bool (*validator)(const void*, b::ValidationContext*), Message& m) {
  b::ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  // The header's bytes count as claimed already, so the record at the start of the payload is the
  // first thing the validator can claim.
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  validator(m.payload(), &context);
  return context.error();
}

// Offsets in these tests count from the start of the whole message. A record begins with 8 bytes
// of its own header, so its first field sits at kTop + 8.
constexpr uint64_t kTop = kMessageHeaderSize;

TEST(CommandStreamRecordsTest, DefaultAttributesTravelAsTheirWireValues) {
  Message m(0, 0);
  PayloadFragment fragment{&m};
  b::SerializeStreamCreationAttributes(StreamCreationAttributes{}, &fragment);
  // The 24 bytes are the 8-byte header, an int32 at 8, the packed booleans in the byte at 12,
  // three bytes of padding, and two more int32 fields at 16 and 20.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 8), 2);
  // 0x09 is binary 1001, so bits 0 and 3 are set in the byte that packs the booleans.
  EXPECT_EQ(WireGet<uint8_t>(m, kTop + 12), 0x09);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 16), 2);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 20), 0);
  EXPECT_EQ(Validate(&b::ValidateStreamCreationAttributesPayload, m), 0);

  // The two values the wire does not carry keep what the receiving record held.
  StreamCreationAttributes held;
  held.local_value_a = 7;
  held.local_value_b = 8;
  // This is the opposite of what was sent. Finding it true after the read proves that the reader
  // filled the record, so the two untouched values were really left alone and not just skipped by
  // an early return.
  held.flag0 = false;
  PayloadReader reader(&m);
  ASSERT_TRUE(b::ReadStreamCreationAttributes(reader, kTop, &held));
  EXPECT_EQ(held.local_value_a, 7);
  EXPECT_EQ(held.local_value_b, 8);
  EXPECT_TRUE(held.flag0);

  struct Case {
    uint32_t at;
    int32_t value;
  };
  // Each case spoils one field of an otherwise default record, so error 16 can come from that
  // field alone. The field at 20 is tried on both sides of its range, with 3 above and -1 below.
  for (const Case& c : {Case{8, 4}, Case{16, 6}, Case{20, 3}, Case{20, -1}}) {
    Message bad(0, 0);
    PayloadFragment f{&bad};
    b::SerializeStreamCreationAttributes(StreamCreationAttributes{}, &f);
    WirePut<int32_t>(bad, kTop + c.at, c.value);
    EXPECT_EQ(Validate(&b::ValidateStreamCreationAttributesPayload, bad), 16) << c.at;
    // The reader is called without regard to the validator's verdict, which shows that it checks
    // the same values itself.
    PayloadReader r(&bad);
    StreamCreationAttributes out;
    EXPECT_FALSE(b::ReadStreamCreationAttributes(r, kTop, &out)) << c.at;
  }
}

StreamInitParams SampleInitParams() {
  StreamInitParams params;
  // The handle needs more than 32 bits, so cutting it to a uint32_t on either side would break the
  // equality check of the round trip.
  params.surface_handle = 0x1234567890;
  params.share_group_route_id = kNoShareGroup;
  params.stream_id = 9;
  params.priority = kStreamPriorityNormal;
  params.attributes.mode_b = 5;
  params.attributes.flag7 = true;
  params.active_url = "app://main/index.html";
  return params;
}

TEST(CommandStreamRecordsTest, InitParamsRoundTripAndPriorities) {
  const StreamInitParams sent = SampleInitParams();
  Message m(0, 0);
  PayloadFragment fragment{&m};
  b::SerializeStreamInitParams(sent, &fragment);
  ASSERT_EQ(Validate(&b::ValidateStreamInitParams, m), 0);
  PayloadReader reader(&m);
  StreamInitParams received;
  ASSERT_TRUE(b::ReadStreamInitParams(reader, kTop, &received));
  EXPECT_EQ(received, sent);

  // Writing priorities is not one to one: native 0 goes out as 0, but 1 and 2 both go out as 1. A
  // record sent with priority 2 therefore comes back with 1, which is why the sample uses a
  // priority that survives the trip.
  struct Case {
    uint32_t native;
    uint32_t wire;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
    StreamInitParams params = sent;
    params.priority = c.native;
    Message p(0, 0);
    PayloadFragment f{&p};
    b::SerializeStreamInitParams(params, &f);
    EXPECT_EQ(WireGet<uint32_t>(p, kTop + 24), c.wire) << c.native;
  }
  // Another writer's priority 2 is read as 2; 3 is refused by validation.
  WirePut<uint32_t>(m, kTop + 24, 2);
  // The message still holds the valid record from above with just its priority word replaced. The
  // read can give 2 here although this side's writer turned 2 into 1, so the accepted wire range
  // is wider than what is written.
  ASSERT_EQ(Validate(&b::ValidateStreamInitParams, m), 0);
  PayloadReader again(&m);
  ASSERT_TRUE(b::ReadStreamInitParams(again, kTop, &received));
  EXPECT_EQ(received.priority, 2u);
  WirePut<uint32_t>(m, kTop + 24, 3);
  EXPECT_EQ(Validate(&b::ValidateStreamInitParams, m), 16);
}

TEST(CommandStreamRecordsTest, InitParamsPointersAreRequiredAndAnEmptyUrlIsAnEmptyArray) {
  StreamInitParams params = SampleInitParams();
  params.active_url.clear();
  Message m(0, 0);
  PayloadFragment fragment{&m};
  b::SerializeStreamInitParams(params, &fragment);
  // Follow turns a pointer field into the offset of its target, with 0 standing for null. The URL
  // takes two steps: the field at 40 leads to a record, whose own field at 8 leads to the
  // characters.
  const uint64_t url = b::testing::Follow(m, kTop + 40);
  ASSERT_NE(url, 0u);
  const uint64_t text = b::testing::Follow(m, url + 8);
  ASSERT_NE(text, 0u);
  // An array starts with its total size in bytes and then its element count. Size 8 with count 0
  // is the bare array header, which is different from a null pointer.
  EXPECT_EQ(WireGet<uint32_t>(m, text), 8u);
  EXPECT_EQ(WireGet<uint32_t>(m, text + 4), 0u);
  ASSERT_EQ(Validate(&b::ValidateStreamInitParams, m), 0);

  // These are the offsets of the record's pointer fields. The message is built anew on each pass
  // so that just one pointer is null; error 8 is the code for a null where a value is required.
  for (uint32_t field : {8u, 32u, 40u}) {
    Message bare(0, 0);
    PayloadFragment f{&bare};
    b::SerializeStreamInitParams(params, &f);
    WirePut<uint64_t>(bare, kTop + field, 0);
    EXPECT_EQ(Validate(&b::ValidateStreamInitParams, bare), 8) << field;
  }
}

TEST(CommandStreamRecordsTest, StateCarriesEveryFieldAndItsCodesAreChecked) {
  CommandStreamState sent;
  sent.read_position = 17;
  sent.marker = 3;
  // The release count exceeds 32 bits and the generation below would be negative as an int32, so a
  // narrowed or wrongly signed copy shows up in the comparison.
  sent.release_count = 0x1122334455;
  // 8 and 6 are the highest codes the reader takes for these two fields; the cases below show 9
  // and 7 being refused.
  sent.error_code = 8;
  sent.lost_reason = 6;
  sent.generation = 0xfffffff0;
  sent.ring_change_count = 2;
  Message m(0, 0);
  PayloadFragment fragment{&m};
  b::SerializeCommandStreamState(sent, &fragment);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 40u);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 24), 8);  // native enumeration fields: the i32 itself
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 28), 6);
  ASSERT_EQ(Validate(&b::ValidateCommandStreamStatePayload, m), 0);
  PayloadReader reader(&m);
  CommandStreamState received;
  ASSERT_TRUE(b::ReadCommandStreamState(reader, kTop, &received));
  EXPECT_EQ(received, sent);  // the release count too

  struct Case {
    uint32_t at;
    int32_t value;
    bool read;
  };
  for (const Case& c : {Case{24, 9, false}, Case{24, -1, false}, Case{28, 7, false},
                        Case{28, 0, true}, Case{24, 0, true}}) {
    // One message serves all the cases, so both codes first go back to accepted values. Without
    // this the -1 left at offset 24 by the second case would make {28, 0} fail, though its own
    // value is fine.
    WirePut<int32_t>(m, kTop + 24, 8);
    WirePut<int32_t>(m, kTop + 28, 6);
    WirePut<int32_t>(m, kTop + c.at, c.value);
    PayloadReader r(&m);
    CommandStreamState out;
    EXPECT_EQ(b::ReadCommandStreamState(r, kTop, &out), c.read) << c.at << " " << c.value;
  }
}

// ---- the client sink ----------------------------------------------------------------------------

class SinkImpl : public b::CommandStreamClientSink {
 public:
  void DeliverText(std::string text) override { texts.push_back(std::move(text)); }
  void DeliverMode(int32_t mode) override { modes.push_back(mode); }
  // The lost reason comes first here and on the wire, at offset 8 before the error code at 12. The
  // state record has them the other way round, with the error code at 24 and the lost reason at
  // 28.
  void DeliverLossCodes(int32_t lost_reason, int32_t error_code) override {
    loss_codes.emplace_back(lost_reason, error_code);
  }
  void DeliverBytes(std::vector<uint8_t> value) override { bytes.push_back(std::move(value)); }
  void DeliverSignalReply(int32_t signal_id, CommandStreamState state) override {
    signals.emplace_back(signal_id, state);
  }
  std::vector<std::string> texts;
  std::vector<int32_t> modes;
  std::vector<std::pair<int32_t, int32_t>> loss_codes;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::pair<int32_t, CommandStreamState>> signals;
};

// Validates and dispatches as the receiving endpoint does; false when either refuses.
template <typename Stub>
bool Deliver(bool (*validator)(Message*), Stub& stub, Message& m) {
  // The order matters: the stub follows pointers in the payload, so it gets a message only after
  // the validator has accepted it.
  return validator(&m) && stub.Accept(&m);
}

TEST(CommandStreamClientSinkTest, MethodsArriveAndBadValuesAreRefusedWithTheirOrdinals) {
  EnsureCore();
  Reports reports;
  SinkImpl impl;
  // The stub works through a pointer to the implementation, which is therefore declared first and
  // destroyed last.
  b::CommandStreamClientSinkStub stub(&impl);
  const auto deliver = [&](Message& m) {
    return Deliver(&b::CommandStreamClientSinkMessageValidator, stub, m);
  };

  CommandStreamState state;
  // All seven values differ from each other, so two fields swapped by the writer or the reader
  // would break the equality check. The same state is reused for the spoiled replies further down.
  state.read_position = 5;
  state.marker = 6;
  state.release_count = 7;
  state.error_code = 1;
  state.lost_reason = 2;
  state.generation = 3;
  state.ring_change_count = 4;
  Message signal(b::kCommandStreamClientSink_DeliverSignalReplyId, 0);
  b::SerializeCommandStreamClientSink_DeliverSignalReply_Params(&signal, 42, state);
  // The parameters are the 8-byte header, the signal id at 8, four bytes of padding and the
  // pointer to the state at 16. The state itself is a separate record behind that pointer.
  EXPECT_EQ(WireGet<uint32_t>(signal, kTop), 24u);
  ASSERT_TRUE(deliver(signal));
  ASSERT_EQ(impl.signals.size(), 1u);
  EXPECT_EQ(impl.signals[0].first, 42);
  EXPECT_EQ(impl.signals[0].second, state);

  Message text(b::kCommandStreamClientSink_DeliverTextId, 0);
  b::SerializeCommandStreamClientSink_DeliverText_Params(&text, "hello");
  EXPECT_TRUE(deliver(text));
  Message loss(b::kCommandStreamClientSink_DeliverLossCodesId, 0);
  b::SerializeCommandStreamClientSink_DeliverLossCodes_Params(&loss, 6, 8);
  EXPECT_TRUE(deliver(loss));
  Message bytes(b::kCommandStreamClientSink_DeliverBytesId, 0);
  b::SerializeCommandStreamClientSink_DeliverBytes_Params(&bytes, {});
  WirePut<uint64_t>(bytes, kTop + 8, 0);  // a null array reads as empty
  EXPECT_TRUE(deliver(bytes));
  Message mode(b::kCommandStreamClientSink_DeliverModeId, 0);
  b::SerializeCommandStreamClientSink_DeliverMode_Params(&mode, 3);
  EXPECT_TRUE(deliver(mode));
  EXPECT_EQ(impl.texts, std::vector<std::string>{"hello"});
  EXPECT_EQ(impl.loss_codes, (std::vector<std::pair<int32_t, int32_t>>{{6, 8}}));
  ASSERT_EQ(impl.bytes.size(), 1u);
  EXPECT_TRUE(impl.bytes[0].empty());
  EXPECT_EQ(impl.modes, std::vector<int32_t>{3});
  // Accepted messages leave no report. Taking the list here also means that the refusals below
  // start from an empty one.
  EXPECT_TRUE(reports.Take().empty());

  // The ordinal is the number of the method the report has to name. Methods count from 0 in the
  // order SinkImpl lists them, so DeliverMode is 1, DeliverLossCodes 2 and DeliverSignalReply 4.
  struct Refusal {
    const char* name;
    Message message;
    uint32_t ordinal;
  };
  std::vector<Refusal> refusals;
  {
    Message m(b::kCommandStreamClientSink_DeliverModeId, 0);
    b::SerializeCommandStreamClientSink_DeliverMode_Params(&m, 3);
    // The bad value is patched into a finished message and not given to the serializer, so the
    // check under test is the receiving side's.
    WirePut<int32_t>(m, kTop + 8, 4);
    refusals.push_back({"mode 4", std::move(m), 1});
  }
  {
    Message m(b::kCommandStreamClientSink_DeliverLossCodesId, 0);
    b::SerializeCommandStreamClientSink_DeliverLossCodes_Params(&m, 0, 0);
    WirePut<int32_t>(m, kTop + 8, 7);
    refusals.push_back({"lost reason 7", std::move(m), 2});
  }
  {
    Message m(b::kCommandStreamClientSink_DeliverLossCodesId, 0);
    b::SerializeCommandStreamClientSink_DeliverLossCodes_Params(&m, 0, 0);
    WirePut<int32_t>(m, kTop + 12, 9);
    refusals.push_back({"error code 9", std::move(m), 2});
  }
  {
    Message m(b::kCommandStreamClientSink_DeliverSignalReplyId, 0);
    b::SerializeCommandStreamClientSink_DeliverSignalReply_Params(&m, 1, state);
    // The error code lies inside the nested state, 24 bytes from where the pointer at 16 leads. A
    // bad value there refuses the whole message, and the report names the message's method.
    WirePut<int32_t>(m, b::testing::Follow(m, kTop + 16) + 24, 9);
    refusals.push_back({"state error code 9", std::move(m), 4});
  }
  for (Refusal& r : refusals) {
    EXPECT_FALSE(deliver(r.message)) << r.name;
    // Taking the reports after each message ties one report to one refusal. Code 17 here differs
    // from the 16 that the record validators gave for bad enumeration values above.
    const auto seen = reports.Take();
    ASSERT_EQ(seen.size(), 1u) << r.name;
    EXPECT_EQ(seen[0].code, 17) << r.name;
    EXPECT_EQ(seen[0].ordinal, r.ordinal) << r.name;
    EXPECT_EQ(seen[0].interface_name, b::kCommandStreamClientSinkName);
  }
  // The count is still the one from the good reply, so the reply with the bad state code never
  // reached the implementation.
  EXPECT_EQ(impl.signals.size(), 1u);

  // A signal reply without its state is refused by validation (null field 2).
  Message bare(b::kCommandStreamClientSink_DeliverSignalReplyId, 0);
  b::SerializeCommandStreamClientSink_DeliverSignalReply_Params(&bare, 1, state);
  WirePut<uint64_t>(bare, kTop + 16, 0);
  EXPECT_FALSE(deliver(bare));
  const auto seen = reports.Take();
  ASSERT_EQ(seen.size(), 1u);
  // The null pointer gives the validator's code 8, unlike the 17 of the spoiled values.
  EXPECT_EQ(seen[0].code, 8);
}

// ---- the stream interface -----------------------------------------------------------------------

class StreamImpl : public b::CommandStreamInterface {
 public:
  void SetRingBuffer(int32_t id) override { ring_buffers.push_back(id); }
  // The region arrives by value and is released when this call returns; just its size is kept for
  // the checks.
  void RegisterTransferBuffer(int32_t id, b::SharedRegion region) override {
    transfer_buffers.emplace_back(id, region.size());
  }
  void SubmitHandleRecord(int32_t value, b::PlatformFile) override { handle_values.push_back(value); }
  // The reply goes out at once with 1. The callback is consumed by running it, hence the move.
  void QueryWithReply(QueryWithReplyCallback callback) override { std::move(callback).Run(1); }
  void SignalFenceToken(b::FenceToken token, int32_t signal_id) override {
    fences.emplace_back(token, signal_id);
  }
  void SubmitValuePair(int32_t first, int32_t second) override { pairs.emplace_back(first, second); }
  std::vector<int32_t> ring_buffers;
  std::vector<std::pair<int32_t, uint64_t>> transfer_buffers;
  std::vector<int32_t> handle_values;
  std::vector<std::pair<b::FenceToken, int32_t>> fences;
  std::vector<std::pair<int32_t, int32_t>> pairs;
};

TEST(CommandStreamInterfaceTest, FenceTokensAndTransferBuffers) {
  EnsureCore();
  Reports reports;
  StreamImpl impl;
  b::CommandStreamInterfaceStub stub(&impl);
  const auto deliver = [&](Message& m) {
    return Deliver(&b::CommandStreamInterfaceMessageValidator, stub, m);
  };

  // The rule under test is that a token which names a namespace must be verified, while a token
  // without a value passes unverified.
  struct FenceCase {
    const char* name;
    b::FenceToken token;
    bool accepted;
  };
  const FenceCase fences[] = {
      {"no namespace, unverified", b::FenceToken{}, true},
      {"namespace 0, unverified", b::MakeFenceToken(0, 5, 6), false},
      {"namespace 0, verified", [] {
         // MakeFenceToken leaves the token unverified, so the flag has to be set by hand.
         b::FenceToken t = b::MakeFenceToken(0, 5, 6);
         t.verified = true;
         return t;
       }(), true},
  };
  for (const FenceCase& c : fences) {
    // The table is const, so the serializer gets a mutable copy and the table's token stays as the
    // reference for the comparison below.
    b::FenceToken token = c.token;
    Message m(b::kCommandStreamInterface_SignalFenceTokenId, 0);
    b::SerializeCommandStreamInterface_SignalFenceToken_Params(&m, token, 77);
    EXPECT_EQ(deliver(m), c.accepted) << c.name;
    const auto seen = reports.Take();
    if (c.accepted) {
      EXPECT_TRUE(seen.empty()) << c.name;
      ASSERT_FALSE(impl.fences.empty());
      EXPECT_EQ(impl.fences.back().first, c.token) << c.name;
      EXPECT_EQ(impl.fences.back().second, 77);
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.name;
      EXPECT_EQ(seen[0].code, 17);
      EXPECT_EQ(seen[0].ordinal, 4u);
    }
  }
  // Two of the three cases were delivered. The first one holds the token without a value, which
  // shows that an empty token is passed on and not dropped.
  ASSERT_EQ(impl.fences.size(), 2u);
  EXPECT_FALSE(impl.fences[0].first.HasValue());

  b::SharedRegion region = b::SharedRegion::Create(4096);
  ASSERT_TRUE(region.valid());
  Message good(b::kCommandStreamInterface_RegisterTransferBufferId, 0);
  b::SerializeCommandStreamInterface_RegisterTransferBuffer_Params(&good, 3, region);
  EXPECT_FALSE(region.valid());  // moved into the message
  ASSERT_TRUE(deliver(good));
  ASSERT_EQ(impl.transfer_buffers.size(), 1u);
  EXPECT_EQ(impl.transfer_buffers[0], (std::pair<int32_t, uint64_t>{3, 4096}));

  // An invalid region is written as a null pointer, which the receiving validator refuses.
  b::SharedRegion empty;
  Message bad(b::kCommandStreamInterface_RegisterTransferBufferId, 0);
  b::SerializeCommandStreamInterface_RegisterTransferBuffer_Params(&bad, 4, empty);
  // The id is at 8 and the region's pointer at 16. Zero there means the writer did not complain;
  // the refusal comes on the receiving side.
  EXPECT_EQ(WireGet<uint64_t>(bad, kTop + 16), 0u);
  EXPECT_FALSE(deliver(bad));
  const auto seen = reports.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 8);
  // The count has not moved, so the refused message did not reach the implementation.
  EXPECT_EQ(impl.transfer_buffers.size(), 1u);

  Message ring(b::kCommandStreamInterface_SetRingBufferId, 0);
  b::SerializeCommandStreamInterface_SetRingBuffer_Params(&ring, 12);
  EXPECT_TRUE(deliver(ring));
  Message pair(b::kCommandStreamInterface_SubmitValuePairId, 0);
  b::SerializeCommandStreamInterface_SubmitValuePair_Params(&pair, -1, 2);
  EXPECT_TRUE(deliver(pair));
  b::PlatformFile none;
  Message handle(b::kCommandStreamInterface_SubmitHandleRecordId, 0);
  // An invalid platform file is no obstacle, unlike the invalid region above: the message is
  // delivered and its value recorded.
  b::SerializeCommandStreamInterface_SubmitHandleRecord_Params(&handle, 8, none);
  EXPECT_TRUE(deliver(handle));
  EXPECT_EQ(impl.ring_buffers, std::vector<int32_t>{12});
  EXPECT_EQ(impl.pairs, (std::vector<std::pair<int32_t, int32_t>>{{-1, 2}}));
  EXPECT_EQ(impl.handle_values, std::vector<int32_t>{8});
  // The query has a reply: the one-way entry point refuses it.
  Message query(b::kCommandStreamInterface_QueryWithReplyId, 1);
  b::SerializeCommandStreamInterface_QueryWithReply_Params(&query);
  EXPECT_FALSE(stub.Accept(&query));
  // The six are the methods StreamImpl overrides, the query with its reply included.
  EXPECT_EQ(b::CommandStreamInterfaceInfo()->method_count, 6u);
}

}  // namespace
}  // namespace gpu::ipc
