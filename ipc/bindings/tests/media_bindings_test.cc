// The media block's common records (token, fence token, size, rectangle, time delta, picture
// transformation) with their reading rules, and the binding mechanics of an ordinal-numbered
// interface with a gap: dispatch, replies and their flags, refused reads, gaps, empty values, and
// validation of mutated payloads over its field kinds.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using testing::ReportWatch;
using testing::ReadWhenThere;
using testing::RunOn;

// A message whose payload is one struct of `size` bytes, filled by the caller.
Message StructMessage(uint32_t size) {
  // The message holds only its header and this one struct, so the struct starts at
  // kMessageHeaderSize from the message's start, which is the offset the tests hand to the
  // readers. Its own 8-byte header comes first, so fields begin at 8.
  Message m(0, 0);
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  return m;
}
// Takes its offset from the payload, while GetAt below counts from the message's start: Put(m, 8,
// v) writes what GetAt(m, kMessageHeaderSize + 8) reads. T is the width written, so callers with a
// plain literal name it.
template <typename T>
void Put(Message& m, uint32_t at, T value) {
  std::memcpy(m.payload() + at, &value, sizeof(T));
}
template <typename T>
T GetAt(const Message& m, uint64_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}

// Runs `validator` over the message's payload as the endpoint does.
int32_t ValidationError(const std::function<bool(const void*, ValidationContext*)>& validator,
                        Message& m, int32_t depth = 0) {
  ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  // The message header counts as already claimed, so no pointer in the payload can lead back into
  // it.
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  context.depth = depth;
  const bool ok = validator(m.payload(), &context);
  // The validator's return value and the context's error must tell the same story, and the depth
  // must be back at its entry value even when validation stopped half way.
  EXPECT_EQ(ok, context.error() == kValidationOk);
  EXPECT_EQ(context.depth, depth);
  return context.error();
}

// ---- the common records ---------------------------------------------------------------------

TEST(CommonRecordsTest, FenceTokenWithANamespaceMustBeVerified) {
  testing::EnsureTestSetUp();
  const struct {
    int32_t name_space;
    bool verified;
    bool read;
    bool has_value;
  } cases[] = {
      {-1, false, true, false},    // no value: accepted unverified
      {-1, true, true, false},     // the bit means nothing without a value
      {0, false, false, false},    // a value the sender did not verify
      {0, true, true, true},
      {0x1FF, false, true, false}, // only the low byte counts: -1
      {0x100, false, false, false},
  };
  // Each row passes validation, so a refusal comes from the reader alone. 0x1FF has the low byte
  // 0xFF, which is -1 as a signed byte, so there is no value. 0x100 has the low byte 0, a real
  // namespace, and fails without the verified bit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_space);
    Message m = StructMessage(32);
    Put<uint8_t>(m, 8, c.verified ? 1 : 0);
    Put<int32_t>(m, 12, c.name_space);
    Put<uint64_t>(m, 16, 77);
    Put<uint64_t>(m, 24, 9);
    EXPECT_EQ(ValidationError(ValidateFenceTokenPayload, m), kValidationOk);
    PayloadReader r(&m);
    FenceToken token;
    ASSERT_EQ(ReadFenceToken(r, kMessageHeaderSize, &token), c.read);
    if (!c.read) continue;
    EXPECT_EQ(token.HasValue(), c.has_value);
    // The verified bit is dropped along with the missing value: the row {-1, true} reads back as
    // not verified.
    EXPECT_EQ(token.verified, c.has_value);
    EXPECT_EQ(token.command_stream_id, 77u);
    EXPECT_EQ(token.release_count, 9u);
  }
  // Written back, a verified token keeps its namespace sign-extended and its bit.
  FenceToken token = MakeFenceToken(-2, 5, 6);
  token.verified = true;
  Message out(0, 0);
  PayloadFragment f{&out};
  SerializeFenceToken(token, &f);
  // Reading all four bytes shows the sign extension: a namespace byte widened without its sign
  // would give 254 here instead of -2.
  EXPECT_EQ(GetAt<int32_t>(out, f.offset + 12), -2);
  EXPECT_EQ(GetAt<uint8_t>(out, f.offset + 8), 1);
  FenceToken back;
  PayloadReader r(&out);
  ASSERT_TRUE(ReadFenceToken(r, f.offset, &back));
  EXPECT_EQ(back, token);
}

TEST(CommonRecordsTest, RectangleEdgesSaturateAndNegativeExtentsAreRefused) {
  // The reader shortens a side whose far edge would not fit in an int32. In the first row
  // 2147483000 + 1000 passes 2147483647, so the width becomes 647; in the second the top edge is
  // already at the maximum, so the height becomes 0. The third row's right edge is -1, so its
  // large width stays.
  const struct {
    Rect wire;
    bool read;
    Rect native;
  } cases[] = {
      {{2147483000, 0, 1000, 10}, true, {2147483000, 0, 647, 10}},
      {{0, 2147483647, 5, 5}, true, {0, 2147483647, 5, 0}},
      {{-2147483647 - 1, -5, 2147483647, 10}, true, {-2147483647 - 1, -5, 2147483647, 10}},
      {{-5, -5, 10, 0}, true, {-5, -5, 10, 0}},
      {{0, 0, -1, 1}, false, {}},
      {{0, 0, 1, -1}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire.x);
    Message m = StructMessage(24);
    Put(m, 8, c.wire.x);
    Put(m, 12, c.wire.y);
    Put(m, 16, c.wire.width);
    Put(m, 20, c.wire.height);
    PayloadReader r(&m);
    Rect rect;
    ASSERT_EQ(ReadRect(r, kMessageHeaderSize, &rect), c.read);
    if (c.read) { EXPECT_EQ(rect, c.native); }
  }
}

TEST(CommonRecordsTest, SizeRefusesNegativeExtentsAndTakesZero) {
  const struct {
    int32_t width, height;
    bool read;
  } cases[] = {{-1, 5, false}, {5, -1, false}, {0, 0, true}, {640, 480, true}};
  // Zero is the smallest extent accepted, and each axis is tried with a negative value on its own,
  // so a check of only one of them would show.
  for (const auto& c : cases) {
    Message m = StructMessage(16);
    Put(m, 8, c.width);
    Put(m, 12, c.height);
    PayloadReader r(&m);
    Size size;
    EXPECT_EQ(ReadSize(r, kMessageHeaderSize, &size), c.read) << c.width << "x" << c.height;
    if (c.read) { EXPECT_EQ(size, (Size{c.width, c.height})); }
  }
}

TEST(CommonRecordsTest, PictureTransformCodesAndTheirLimits) {
  testing::EnsureTestSetUp();
  // Degrees become codes on writing, and codes degrees on reading.
  for (const auto& [degrees, code] : {std::pair{0, 0u}, {90, 1u}, {180, 2u}, {270, 3u}}) {
    Message m(0, 0);
    PayloadFragment f{&m};
    // The rotation code is a 32-bit word at 8 and the flag a single byte at 12; both are read raw,
    // so a writer and a reader that share the same mistake cannot hide it.
    SerializePictureTransform(PictureTransform{degrees, true}, &f);
    EXPECT_EQ(GetAt<uint32_t>(m, f.offset + 8), code);
    EXPECT_EQ(GetAt<uint8_t>(m, f.offset + 12), 1);
    PayloadReader r(&m);
    PictureTransform back;
    ASSERT_TRUE(ReadPictureTransform(r, f.offset, &back));
    EXPECT_EQ(back, (PictureTransform{degrees, true}));
  }
  // Code 4 is refused by validation (16) before any reader runs; the reader refuses it too.
  Message m = StructMessage(16);
  Put<uint32_t>(m, 8, 4);
  EXPECT_EQ(ValidationError(ValidatePictureTransformPayload, m), kErrorUnknownEnumValue);
  PayloadReader r(&m);
  PictureTransform back;
  EXPECT_FALSE(ReadPictureTransform(r, kMessageHeaderSize, &back));
  // A rotation without a code is a broken invariant of the writer.
  EXPECT_DEATH(
      {
        Message out(0, 0);
        PayloadFragment f{&out};
        SerializePictureTransform(PictureTransform{45, false}, &f);
      },
      "rotation of 45 degrees");
}

TEST(CommonRecordsTest, TokenAndTimeDeltaTravelAsTheyAre) {
  Message m(0, 0);
  // Both fragments append to the same message. Each serializer leaves the place of its struct in
  // its fragment's offset, and the readers start from there.
  PayloadFragment token_at{&m}, delta_at{&m};
  SerializeToken128(Token128{0x1122, 0x3344}, &token_at);
  SerializeTimeDelta(TimeDelta{-1500}, &delta_at);
  PayloadReader r(&m);
  Token128 token;
  TimeDelta delta = 0;
  ASSERT_TRUE(ReadToken128(r, token_at.offset, &token));
  ASSERT_TRUE(ReadTimeDelta(r, delta_at.offset, &delta));
  EXPECT_EQ(token, (Token128{0x1122, 0x3344}));
  EXPECT_EQ(delta, -1500);
  // The first word of a struct is its size in bytes: 8 of header plus two 8-byte halves for the
  // token, and 8 plus one 8-byte value for the time delta.
  EXPECT_EQ(GetAt<uint32_t>(m, token_at.offset), 24u);
  EXPECT_EQ(GetAt<uint32_t>(m, delta_at.offset), 16u);
}

// ---- the ordinal-numbered interface ---------------------------------------------------------

struct Submitted {
  // The members stand in the order of Submit's parameters, because OrdinalImpl::Submit fills the
  // struct by position.
  FenceToken fence;
  std::optional<FenceToken> after;
  std::optional<Rect> area;
  std::vector<Size> sizes;
  std::vector<int32_t> values;
  std::map<std::string, std::string> labels;
  int32_t shape;
  PictureTransform transform;
  TimeDelta delay;
  Token128 token;
  std::optional<TestChoiceVariant> choice;
};

class OrdinalImpl : public TestOrdinal {
 public:
  void Submit(FenceToken fence, std::optional<FenceToken> after, std::optional<Rect> area,
              std::vector<Size> sizes, std::vector<int32_t> values,
              std::map<std::string, std::string> labels, int32_t shape,
              PictureTransform transform, TimeDelta delay, Token128 token,
              std::optional<TestChoiceVariant> choice) override {
    // Recorded before the message's closing Forget is dispatched, so a test that has seen that
    // Forget through last_forget can read the vector without a lock.
    submitted.push_back({fence, after, area, std::move(sizes), std::move(values),
                         std::move(labels), shape, transform, delay, token, std::move(choice)});
    ++calls;
  }
  void Share(SharedRegion region, PlatformFile file, InterfaceEndpoint peer,
             InterfaceEndpoint pending, SharedRegion spare, PlatformFile spare_file,
             ShareCallback callback) override {
    ++calls;
    spare_empty = !spare.valid() && !spare_file.valid();
    // Sends the four handles straight back: ownership moves from the parameters into the reply,
    // and nothing is kept here.
    std::move(callback).Run(std::move(region), std::move(file), std::move(peer),
                            std::move(pending));
  }
  void Measure(Rect area, MeasureCallback callback) override {
    ++calls;
    // The reply is derived from the request so that a test can tell the fields apart: the area {5,
    // 6, 7, 8} gives the size 7x8 and the counts 5 and 6. When answer is set it replaces the size
    // only.
    std::move(callback).Run(answer ? answer : Size{area.width, area.height},
                            std::vector<uint64_t>{uint64_t(area.x), uint64_t(area.y)});
  }
  void Forget(uint32_t value) override {
    ++calls;
    // Must come after the increment of calls. DeliverAndSettle waits on last_forget, and a test
    // then reads calls; in the other order it could see a count that is one short.
    last_forget = value;
  }
  void Probe(std::optional<Size> hint, ProbeCallback callback) override {
    ++calls;
    std::move(callback).Run(answer ? answer : hint);
  }

  // Atomic because a test polls last_forget in a loop while messages are being dispatched. The
  // members below are plain, so tests write them before binding or read them after settling.
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last_forget{0};
  std::vector<Submitted> submitted;
  bool spare_empty = false;
  std::optional<Size> answer;  // what Probe and Measure answer instead
};

// The values of a full Submit call.
struct SubmitArgs {
  // Verified, because the reader refuses a token with a namespace that is not; a test that wants
  // the refusal clears the bit.
  FenceToken fence = [] {
    FenceToken t = MakeFenceToken(3, 40, 41);
    t.verified = true;
    return t;
  }();
  // Present but without a value, which is a different thing on the wire from an absent optional:
  // the first is a struct that is written, the second a null pointer.
  std::optional<FenceToken> after = FenceToken{};
  std::optional<Rect> area = Rect{1, 2, 3, 4};
  std::vector<Size> sizes = {{1, 2}, {3, 4}};
  std::vector<int32_t> values = {-1, 0, 7};
  std::map<std::string, std::string> labels = {{"a", "x"}, {"b", "y"}};
  int32_t shape = 7;
  PictureTransform transform{180, false};
  TimeDelta delay = 250;
  Token128 token{8, 9};
  std::optional<TestChoiceVariant> choice = TestChoiceVariant(std::string("pick"));

  // Builds the request by hand, without a proxy, from the members as they are at the time of the
  // call, so a test changes a member first and then writes. Flags 0: Submit has no reply.
  Message Write() {
    Message m(kTestOrdinal_SubmitId, 0);
    SerializeTestOrdinal_Submit_Params(&m, fence, after, area, sizes, values, labels, shape,
                                       transform, delay, token, choice);
    return m;
  }
};

// Pairs a callee that dispatches into impl_ with either raw messages or a proxy. The tests write
// raw messages to caller_pipe_ only while no caller is bound to it, and go over to the proxy after
// BindCaller.
class OrdinalBindingsTest : public testing::PipePairTest {
 protected:
  // The proxy was made on the caller thread over caller_, so it is destroyed there too, before the
  // base class takes down what it uses. In tests that never bound a caller the reset does nothing.
  void TearDown() override {
    RunOn(caller_thread_, [&] { proxy_.reset(); });
    PipePairTest::TearDown();
  }
  void BindCallee() { StartCallee(TestOrdinalInfo(), &stub_); }
  void BindCaller() {
    StartCaller(TestOrdinalInfo());
    RunOn(caller_thread_, [&] { proxy_ = std::make_unique<TestOrdinalProxy>(caller_); });
  }
  // Delivers `m` to the callee and waits until a Forget sent after it was dispatched.
  void DeliverAndSettle(Message m) {
    // A failed ASSERT_TRUE leaves only this helper, not the test that called it.
    ASSERT_TRUE(m.WriteTo(caller_pipe_));
    // A new marker for each call, starting at 101, so neither the initial 0 of last_forget nor an
    // earlier Forget can end the wait. As the pipe goes on after a refused message, this settles
    // messages that never reach impl_ as well.
    const uint32_t marker = ++marker_;
    Message forget(kTestOrdinal_ForgetId, 0);
    SerializeTestOrdinal_Forget_Params(&forget, marker);
    ASSERT_TRUE(forget.WriteTo(caller_pipe_));
    while (impl_.last_forget != marker) std::this_thread::yield();
  }

  // Declared before stub_, which holds a pointer to it, so it is destroyed after the stub.
  OrdinalImpl impl_;
  TestOrdinalStub stub_{&impl_};
  std::unique_ptr<TestOrdinalProxy> proxy_;
  uint32_t marker_ = 100;
};

TEST_F(OrdinalBindingsTest, EveryFieldKindArrivesAndAbsentOnesArriveEmpty) {
  BindCallee();
  SubmitArgs full;
  DeliverAndSettle(full.Write());
  // Only the nullable fields and the containers are emptied. The fence, the transformation and the
  // token keep their values, since a null in a required field would fail validation.
  SubmitArgs bare;
  bare.after.reset();
  bare.area.reset();
  bare.sizes.clear();
  bare.values.clear();
  bare.labels.clear();
  bare.choice.reset();
  DeliverAndSettle(bare.Write());
  // Fatal, because the elements 0 and 1 are taken by reference below.
  ASSERT_EQ(impl_.submitted.size(), 2u);
  const Submitted& a = impl_.submitted[0];
  EXPECT_EQ(a.fence, full.fence);
  EXPECT_EQ(a.after, full.after);  // present without a value
  EXPECT_FALSE(a.after->HasValue());
  EXPECT_EQ(a.area, full.area);
  EXPECT_EQ(a.sizes, full.sizes);
  EXPECT_EQ(a.values, full.values);
  EXPECT_EQ(a.labels, full.labels);
  EXPECT_EQ(a.shape, 7);
  EXPECT_EQ(a.transform, full.transform);
  EXPECT_EQ(a.delay, 250);
  EXPECT_EQ(a.token, full.token);
  EXPECT_EQ(a.choice, full.choice);
  const Submitted& b = impl_.submitted[1];
  EXPECT_FALSE(b.after.has_value());  // an absent nullable struct: an empty value
  EXPECT_FALSE(b.area.has_value());
  EXPECT_TRUE(b.sizes.empty());  // empty arrays and maps: empty containers
  EXPECT_TRUE(b.values.empty());
  EXPECT_TRUE(b.labels.empty());
  EXPECT_FALSE(b.choice.has_value());
}

TEST_F(OrdinalBindingsTest, FenceTokenWithANamespaceButNoVerifiedBitIsRefusedAtTheStub) {
  // Created before the callee is bound, so that it is there for any report the dispatch makes.
  ReportWatch watch;
  BindCallee();
  SubmitArgs args;
  args.fence.verified = false;  // namespace 3, unverified: valid bytes, refused by the reader
  // Once this returns, the Forget behind the refused message has been dispatched, so the report is
  // already there to be counted.
  DeliverAndSettle(args.Write());
  EXPECT_TRUE(impl_.submitted.empty());
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, kErrorDeserialization);
  EXPECT_EQ(reports[0].interface_name, kTestOrdinalName);
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_FALSE(reports[0].is_response);
}

TEST_F(OrdinalBindingsTest, SynchronousRepliesCarryFlags6AndAsynchronousOnes2WithTheIds) {
  BindCallee();
  const struct {
    uint32_t id;
    uint32_t flags;
    uint32_t reply_flags;
  } cases[] = {{kTestOrdinal_MeasureId, 0xd, 6}, {kTestOrdinal_ProbeId, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Message request(c.id, c.flags);
    Rect area{5, 6, 7, 8};
    std::optional<Size> hint = Size{1, 1};
    if (c.id == kTestOrdinal_MeasureId) {
      SerializeTestOrdinal_Measure_Params(&request, area);
    } else {
      SerializeTestOrdinal_Probe_Params(&request, hint);
    }
    // The request id needs more than 32 bits, so a reply that cut it short would be noticed, and
    // adding the method's id keeps the two rounds apart.
    request.set_request_id(0xABCDEF0123ull + c.id);
    request.set_trace_id(90 + c.id);
    ASSERT_TRUE(request.WriteTo(caller_pipe_));
    Message reply = ReadWhenThere(caller_pipe_);
    ASSERT_TRUE(reply.has_header());
    EXPECT_EQ(reply.flags(), c.reply_flags);
    EXPECT_EQ(reply.method_id(), c.id);
    EXPECT_EQ(reply.request_id(), 0xABCDEF0123ull + c.id);
    EXPECT_EQ(reply.trace_id(), 90 + c.id);
    EXPECT_TRUE(TestOrdinalReplyValidator(&reply));
  }
  // Through the proxy, the blocking form fills its out-variables.
  BindCaller();
  std::optional<Size> size;
  std::vector<uint64_t> counts;
  bool ok = false;
  // The locals are captured by reference and read right after this call, so the test relies on
  // RunOn waiting until the closure has finished.
  RunOn(caller_thread_, [&] {
    Rect area{5, 6, 7, 8};
    ok = proxy_->Measure(area, &size, &counts);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(size, (Size{7, 8}));
  EXPECT_EQ(counts, (std::vector<uint64_t>{5, 6}));
}

TEST_F(OrdinalBindingsTest, RepliesThatDoNotReadAreReportedAsRepliesAndRunNothing) {
  ReportWatch watch;
  // Set before the callee is bound, because answer is a plain member that the dispatched methods
  // read. It spoils the replies of both Probe and Measure.
  impl_.answer = Size{-1, 4};  // valid bytes, refused by the size reader
  BindCallee();
  BindCaller();
  // The asynchronous form: the callback never runs.
  std::atomic<bool> ran{false};
  RunOn(caller_thread_, [&] {
    std::optional<Size> hint;
    proxy_->Probe(hint, base::BindOnce([](std::atomic<bool>* ran,
                                                  std::optional<Size>) { *ran = true; },
                                               &ran));
  });
  while (watch.reports().empty()) std::this_thread::yield();
  // An empty task on the caller thread lets whatever was still running there when the report
  // appeared come to its end, so a callback that was going to run has done so before ran is
  // checked.
  RunOn(caller_thread_, [] {});
  EXPECT_FALSE(ran);
  // The blocking form returns false and leaves its out-variable as it was.
  std::optional<Size> size = Size{9, 9};
  // Starts as true, and size as 9x9, so that both checks below can fail: the call has to clear the
  // one and leave the other alone.
  bool ok = true;
  RunOn(caller_thread_, [&] {
    Rect area{0, 0, 3, 1};
    ok = proxy_->Measure(area, &size, nullptr);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(size, (Size{9, 9}));
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 2u);
  // The reports come in the order of the calls, Probe with ordinal 6 and then Measure with ordinal
  // 2.
  for (const auto& [report, ordinal] : {std::pair{reports[0], 6u}, {reports[1], 2u}}) {
    EXPECT_EQ(report.code, kErrorDeserialization);
    EXPECT_EQ(report.interface_name, kTestOrdinalName);
    EXPECT_EQ(report.ordinal, ordinal);
    EXPECT_TRUE(report.is_response);
  }
}

TEST_F(OrdinalBindingsTest, DispatchersRefuseEachOthersIdsAndGapsAreRefusedEverywhere) {
  ReportWatch watch;
  BindCallee();
  Message measure(kTestOrdinal_MeasureId, 0xd);
  Rect area{};
  SerializeTestOrdinal_Measure_Params(&measure, area);
  Message forget(kTestOrdinal_ForgetId, 0);
  SerializeTestOrdinal_Forget_Params(&forget, 1);
  // The stub is called directly, without the pipe. Accept takes the methods without a reply and
  // AcceptWithResponder those with one; each returns false for the other kind and reports nothing.
  EXPECT_FALSE(stub_.Accept(&measure));
  EXPECT_FALSE(stub_.AcceptWithResponder(&forget, callee_));
  EXPECT_TRUE(watch.reports().empty());
  // The table has an entry per ordinal up to 6; those of 3 and 4 are gaps.
  EXPECT_EQ(TestOrdinalInfo()->method_count, 7u);
  EXPECT_TRUE(TestOrdinalMessageValidator(&forget));
  // 7 is the first id beyond the table, so it tests the bound, while 3 and 4 test the empty
  // entries inside it.
  for (uint32_t id : {3u, 4u, 7u}) {
    SCOPED_TRACE(id);
    // Both flag values are tried, so a gap cannot pass as either kind of request. Three ids with
    // two flags each make the six reports counted below.
    for (uint32_t flags : {0u, 1u}) {
      Message gap(id, flags);
      SerializeTestOrdinal_Forget_Params(&gap, 1);  // a payload any method could take
      EXPECT_FALSE(TestOrdinalMessageValidator(&gap));
      EXPECT_FALSE(stub_.Accept(&gap));
      EXPECT_FALSE(stub_.AcceptWithResponder(&gap, callee_));
      EXPECT_EQ(TestOrdinalMethodInfo(gap), nullptr);
      EXPECT_EQ(FindMethod(TestOrdinalInfo(), id), nullptr);
    }
  }
  EXPECT_EQ(impl_.calls, 0);
  EXPECT_EQ(watch.reports().size(), 6u);  // the validator's; the stubs refuse silently
  EXPECT_EQ(TestOrdinalMethodInfo(forget), &TestOrdinal_Forget_StableHash);
  // A gap sent down the pipe is dropped too, and the pipe goes on.
  Message gap(3, 0);
  SerializeTestOrdinal_Forget_Params(&gap, 1);
  DeliverAndSettle(std::move(gap));
  EXPECT_EQ(impl_.calls, 1);  // the Forget after it
}

TEST(OrdinalSerializerTest, AnEmptySerialiserLeavesItsPositionAndTheFieldAtZero) {
  testing::EnsureTestSetUp();
  Message m(0, 0);
  PayloadFragment f{&m};
  SharedRegion empty;
  SerializeSharedRegion(empty, &f);
  EXPECT_EQ(f.offset, -1);
  // Nothing was allocated: the message is still its bare header.
  EXPECT_EQ(m.size(), 0u + kMessageHeaderSize);
  // As a nullable parameter, the field stays 0 and the file index empty.
  Message share(kTestOrdinal_ShareId, 1);
  // The region, the file and the two endpoints are real, while spare and spare_file stay empty to
  // stand for the absent nullable parameters.
  SharedRegion region = SharedRegion::Create(64), spare;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // The file takes over the read end of the pipe. Any open descriptor would do, which is why the
  // write end is closed at once.
  PlatformFile file(fds[0]), spare_file;
  auto pipe_end = [] {
    IpcHandle a = 0, b = 0;
    core::CreateMessagePipe(nullptr, &a, &b);
    // One end is enough for a valid endpoint, as nothing is sent through it here.
    core::Close(b);
    return InterfaceEndpoint(a);
  };
  InterfaceEndpoint peer = pipe_end(), pending = pipe_end();
  SerializeTestOrdinal_Share_Params(&share, region, file, peer, pending, spare, spare_file);
  EXPECT_EQ(GetAt<uint64_t>(share, kMessageHeaderSize + 32), 0u);
  EXPECT_EQ(GetAt<uint32_t>(share, kMessageHeaderSize + 40), kInvalidHandleIndex);
  EXPECT_NE(GetAt<uint64_t>(share, kMessageHeaderSize + 8), 0u);
  // One handle each for the region, the file and the two endpoints; the empty spares add none.
  EXPECT_EQ(share.handle_count(), 4u);
  EXPECT_TRUE(TestOrdinalMessageValidator(&share));
}

TEST(OrdinalSerializerTest, WritingToAPipeWhosePeerClosedFailsAndFreesTheMessageOnce) {
  testing::EnsureTestSetUp();
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  core::Close(b);
  Message share(kTestOrdinal_ShareId, 1);
  SharedRegion region = SharedRegion::Create(64), spare;
  PlatformFile file, spare_file;
  InterfaceEndpoint peer, pending;
  SerializeTestOrdinal_Share_Params(&share, region, file, peer, pending, spare, spare_file);
  // The write fails while share still holds the region's handle, and share is destroyed at the end
  // of the scope, so a write that released the message without giving it up would free it a second
  // time there.
  EXPECT_FALSE(share.WriteTo(a));
  core::Close(a);
}

// Each mutation of a valid Submit payload and the error its validator gives.
TEST(OrdinalValidationTest, MutatedPayloadsGiveTheirErrors) {
  testing::EnsureTestSetUp();
  constexpr uint32_t s = kMessageHeaderSize;
  // The target of the pointer field at `field` (offset from the message's start).
  auto target = [](const Message& m, uint32_t field) {
    // A pointer is stored as the distance from its own field, so a field at 40 that holds 88 leads
    // to 128. The result counts from the message's start and can be used as a field again.
    return field + GetAt<uint64_t>(m, field);
  };
  const struct {
    const char* what;
    std::function<void(Message&)> mutate;
    int32_t error;
    int32_t depth = 0;
  } cases[] = {
      {"untouched", [](Message&) {}, kValidationOk},
      {"sizes array misaligned", [](Message& m) { m.data()[s + 32] += 1; }, kErrorMisaligned},
      {"values array past the end",
       [](Message& m) {
         // Added to the field's place at s + 40 this gives m.size() + 8, just outside the message.
         const uint64_t past = m.size() - (s + 40) + 8;
         std::memcpy(m.data() + s + 40, &past, 8);
       },
       kErrorIllegalRange},
      {"values array over the fence struct",
       [&](Message& m) {
         // The fence struct lies after the field and was claimed before it.
         const uint64_t offset = target(m, s + 8) - (s + 40);
         std::memcpy(m.data() + s + 40, &offset, 8);
       },
       kErrorIllegalRange},
      {"map header {24, 1}",
       [&](Message& m) {
         // The second word of the map's struct header is its version, which must be 0 for a map.
         const uint32_t one = 1;
         std::memcpy(m.data() + target(m, s + 48) + 4, &one, 4);
       },
       kErrorMapHeader},
      {"sizes count past its bytes",
       [&](Message& m) {
         // The array was written with room for two elements, so a count of three no longer fits
         // the byte size in its header.
         const uint32_t count = 3;
         std::memcpy(m.data() + target(m, s + 32) + 4, &count, 4);
       },
       kErrorArrayHeader},
      {"area offset 2^32",
       [](Message& m) {
         // Refused for its size alone, with another error than the pointer that merely leaves the
         // message.
         const uint64_t offset = uint64_t{1} << 32;
         std::memcpy(m.data() + s + 24, &offset, 8);
       },
       kErrorIllegalPointer},
      {"fence null", [](Message& m) { std::memset(m.data() + s + 8, 0, 8); },
       kErrorUnexpectedNull},
      {"map with 2 keys and 1 value",
       [&](Message& m) {
         // Two steps: the field at 48 leads to the map, and the map's field at 16 to its array of
         // values. A count below what the bytes hold passes the array's own check, so it is the
         // comparison with the two keys that fails.
         const uint64_t values = target(m, target(m, s + 48) + 16);
         const uint32_t one = 1;
         std::memcpy(m.data() + values + 4, &one, 4);
       },
       kErrorMapCountMismatch},
      {"union tag 9",
       [](Message& m) {
         // The union lies inside the parameter struct and not behind a pointer, so its tag has a
         // fixed place: 88 for the union and 4 past its size word.
         const uint32_t tag = 9;
         std::memcpy(m.data() + s + 88 + 4, &tag, 4);
       },
       kErrorUnknownUnionTag},
      {"rotation code 4",
       [&](Message& m) {
         const uint32_t code = 4;
         std::memcpy(m.data() + target(m, s + 64) + 8, &code, 4);
       },
       kErrorUnknownEnumValue},
      // Entered at depth 199, following a struct pointer reaches 200: accepted; at 200, 201.
      {"depth 200", [](Message&) {}, kValidationOk, 199},
      {"depth 201", [](Message&) {}, kErrorMaxRecursion, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SubmitArgs args;
    // A fresh message for each case, so one mutation never meets another.
    Message m = args.Write();
    c.mutate(m);
    EXPECT_EQ(ValidationError(ValidateTestOrdinal_Submit_Params, m, c.depth), c.error);
  }
}

TEST(OrdinalValidationTest, AnOlderVersionPassesWithoutItsLaterFields) {
  testing::EnsureTestSetUp();
  auto validator = [](const void* data, ValidationContext* context) {
    // Looked up on each call; the assertion below makes sure the name is known before the result
    // is called.
    return FindValidator("TestMediaVersioned")(data, context);
  };
  ASSERT_TRUE(FindValidator("TestMediaVersioned"));
  auto build = [](uint32_t size, uint32_t version) {
    Message m(0, 0);
    // Kept as an offset and not as a pointer, so it still holds if adding the rectangle moves the
    // message's bytes.
    const uint32_t at = m.Allocate(size);
    InitStructHeader(m.data() + at, size);
    std::memcpy(m.data() + at + 4, &version, 4);
    PayloadFragment rect{&m};
    SerializeRect(Rect{1, 1, 1, 1}, &rect);
    LinkPointer(&m, at + 8, rect);
    // Only the 32-byte form has a field at 24. In the 16-byte form that place is past the struct's
    // end, where the rectangle was written.
    if (size >= 32) std::memset(m.data() + at + 24, 0xFF, 4);  // no handle
    return m;
  };
  // 16 bytes are the header and the rectangle's pointer, all that version 0 has.
  Message v0 = build(16, 0);
  EXPECT_EQ(ValidationError(validator, v0), kValidationOk);
  // Version 1 must hold the handle it added.
  Message v1 = build(32, 1);
  EXPECT_NE(ValidationError(validator, v1), kValidationOk);
}

}  // namespace
}  // namespace ipc::bindings
