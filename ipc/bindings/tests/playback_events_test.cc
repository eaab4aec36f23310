// The playback event sink, the shared readers of the media block and the text forms of its
// enumerations: what the writers lay out, what the stub delivers and which ordinal a refusal
// reports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/core/core.h"
#include "media/ipc/media_block_readers.h"
#include "media/ipc/media_fields.h"
#include "media/ipc/playback_event_records.h"
#include "ipc/bindings/runtime/response_records.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace ipc::bindings {
namespace {

using testing::OnlyReport;
using testing::ReportWatch;
using testing::WaitForReports;
using testing::WireGet;
using testing::WirePut;

// Drives the playback sink's serializers, validator and stub over messages held in memory, with no
// live connection. A test serializes a call, reads single fields back with WireGet, then hands the
// same message to the validator and the stub, which calls an Observer that records what arrived.
// To play a misbehaving peer, a test serializes a permitted value first and overwrites one field
// with WirePut. The later tests skip the stub and call the shared readers directly on a message
// and an offset. Field offsets count from kTop, where the parameter struct follows the message
// header.
constexpr uint64_t kTop = kMessageHeaderSize;

// Turns a pointer field's position into the position of the object it leads to, so that Target(m,
// kTop + 8) + 8 is byte 8 of the record behind the first field.
uint64_t Target(const Message& m, uint64_t field) { return testing::Follow(m, field); }

// A receiver end of a new pipe; the other end is closed when the holder goes.
struct PipeEnds {
  ~PipeEnds() {
    for (IpcHandle h : far_ends) core::Close(h);
  }
  // EXPECT_EQ is used because googletest's ASSERT macros need a function that returns void; a
  // failed creation is recorded and the test goes on.
  UnboundReceiver NewReceiver() {
    IpcHandle near_end = 0, far_end = 0;
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &near_end, &far_end), core::kOk);
    far_ends.push_back(far_end);
    // The near end leaves with the returned receiver and is not listed here, so the destructor
    // closes the far ends alone.
    return UnboundReceiver(near_end);
  }
  std::vector<IpcHandle> far_ends;
};

// ---- enumeration texts ----

TEST(MediaEnumTextTest, NamesAndFallbackTexts) {
  // One string serves all the calls below, which also shows that the converters replace the old
  // text and do not append to it.
  std::string text;
  // 3 has no name in this enumeration, so the text falls back to the type's name with the number
  // in brackets.
  MediaTrackTypeToText(&text, 3);
  EXPECT_EQ(text, "MediaTrackType(3)");
  MediaStreamDirectionToText(&text, 2);
  EXPECT_EQ(text, "both");
  // The name lookup has no fallback: a value without a name gives nullptr, where the text form
  // would still give something printable.
  EXPECT_EQ(MediaStreamDirectionNameOf(-1), nullptr);
  // 7 is the last named stage and 8 the first value past it, so the two calls sit on either side
  // of the edge.
  PlaybackPipelineStageToText(&text, 7);
  EXPECT_EQ(text, "stopped");
  PlaybackPipelineStageToText(&text, 8);
  EXPECT_EQ(text, "PlaybackPipelineStage(8)");
  EXPECT_EQ(PlaybackPipelineStageNameOf(8), nullptr);

  tracing::proto::HeapBufferedMessage message;
  tracing::TraceArgWriter writer{message.get(), nullptr};
  // Named and unnamed values both end up as strings in field 6 of the trace message; 9 takes the
  // same fallback text as above.
  WritePlaybackPipelineStageTraceValue(&writer, 0);
  WriteMediaTrackTypeTraceValue(&writer, 9);
  // value_or turns a failed decoding into the text "refused", which shows up as a plain mismatch
  // where dereferencing an empty optional would be undefined.
  EXPECT_EQ(tracing::testing::DecodeRaw(message.SerializeAsArray()).value_or("refused"),
            "6: \"created\"\n6: \"MediaTrackType(9)\"\n");
}

// ---- the playback event sink ----

struct Observer : PlaybackEventSink {
  // The overrides chain their assignments with commas and end by raising `calls`, so a test can
  // prove that a refused message reached no method at all.
  void NotifyFlagAndValues(bool f, int32_t a, int32_t b) override { flag = f, first = a, second = b, ++calls; }
  // Both status methods fill the same slot, as the three duration methods do below; the slot alone
  // does not tell which of them ran.
  void NotifyStatusA(std::unique_ptr<media::MediaStatusData> s) override { status = std::move(s), ++calls; }
  void NotifyStatusB(std::unique_ptr<media::MediaStatusData> s) override { status = std::move(s), ++calls; }
  void NotifySignalA() override { ++calls; }
  void NotifySignalB() override { ++calls; }
  void NotifySignalC() override { ++calls; }
  void NotifyDurationA(TimeDelta d) override { duration = d, ++calls; }
  void NotifyDurationB(TimeDelta d) override { duration = d, ++calls; }
  void NotifyDurationC(TimeDelta d) override { duration = d, ++calls; }
  // `value` is shared by the state code, pixel format, kind and video codec notifications.
  void NotifyStateCode(int32_t s) override { value = s, ++calls; }
  void NotifyText(std::string t) override { text = t, ++calls; }
  void NotifySignalD() override { ++calls; }
  void NotifyPixelFormat(int32_t v) override { value = v, ++calls; }
  void BindWithFlagRecord(std::unique_ptr<media::SevenFlagRecord> r, UnboundReceiver rc) override {
    // Moving the owner in also replaces an earlier record, so a call without a record leaves
    // `record` null.
    record = std::move(r), receiver = std::move(rc), ++calls;
  }
  void BindReceiverA(UnboundReceiver rc) override { receiver = std::move(rc), ++calls; }
  void BindNamedReceiver(std::string t, UnboundReceiver rc) override { text = t, receiver = std::move(rc), ++calls; }
  void BindReceiverB(UnboundReceiver rc) override { receiver = std::move(rc), ++calls; }
  void NotifyKind(int32_t v) override { value = v, ++calls; }
  void NotifyVideoCodec(int32_t v) override { value = v, ++calls; }
  // The record is dereferenced without a test, so a delivered record must not be null. The
  // assignment keeps just the ComponentRecord part, which wide and narrow records share.
  void NotifyComponentRecordA(std::unique_ptr<media::WideComponentRecord> r) override { component = *r, ++calls; }
  void NotifyComponentRecordB(std::unique_ptr<media::NarrowComponentRecord> r) override { component = *r, ++calls; }

  bool flag = false;
  // -1 differs from the values the delivery tests send, so a notification that did not arrive
  // cannot look like one that did.
  int32_t first = 0, second = 0, value = -1;
  TimeDelta duration = -1;
  std::string text;
  std::unique_ptr<media::MediaStatusData> status;
  std::unique_ptr<media::SevenFlagRecord> record;
  UnboundReceiver receiver;
  media::ComponentRecord component;
  int calls = 0;
};

// One stub and one observer serve all the messages here, so the observer still holds the results
// of earlier calls when a later message is checked.
TEST(PlaybackEventSinkTest, ValuesAndRecordsArrive) {
  testing::EnsureTestSetUp();
  Observer impl;
  PlaybackEventSinkStub stub(&impl);

  Message f(kPlaybackEventSink_NotifyFlagAndValuesId, 0);
  SerializePlaybackEventSink_NotifyFlagAndValues_Params(&f, true, -4, 9);
  // The 8-byte header, the flag at 8, padding to 12 and two int32 values at 12 and 16 end at 20,
  // which rounds up to 24.
  EXPECT_EQ(WireGet<uint32_t>(f, kTop), 24u);
  EXPECT_EQ(WireGet<uint8_t>(f, kTop + 8), 1u);
  EXPECT_EQ(WireGet<int32_t>(f, kTop + 12), -4);
  EXPECT_EQ(WireGet<int32_t>(f, kTop + 16), 9);
  ASSERT_TRUE(PlaybackEventSinkMessageValidator(&f));
  // ASSERT stops the test here, because the checks on the observer mean nothing if the message was
  // not delivered.
  ASSERT_TRUE(stub.Accept(&f));
  EXPECT_TRUE(impl.flag);
  EXPECT_EQ(impl.second, 9);

  Message d(kPlaybackEventSink_NotifyDurationCId, 0);
  TimeDelta duration = 2500;
  SerializePlaybackEventSink_NotifyDurationC_Params(&d, duration);
  ASSERT_TRUE(stub.Accept(&d));
  EXPECT_EQ(impl.duration, 2500);

  // Without a record the pointer is null and the observer gets an empty owner and the receiver.
  PipeEnds pipes;
  UnboundReceiver receiver = pipes.NewReceiver();
  std::unique_ptr<media::SevenFlagRecord> none;
  Message b(kPlaybackEventSink_BindWithFlagRecordId, 0);
  SerializePlaybackEventSink_BindWithFlagRecord_Params(&b, none, receiver);
  EXPECT_EQ(WireGet<uint64_t>(b, kTop + 8), 0u);
  ASSERT_TRUE(PlaybackEventSinkMessageValidator(&b));
  ASSERT_TRUE(stub.Accept(&b));
  EXPECT_EQ(impl.record, nullptr);
  // A non-zero handle shows that the receiver travelled with the message although the record
  // beside it was absent.
  EXPECT_NE(impl.receiver.handle, 0u);

  // A record's flags are bits 0 to 6 of byte 8.
  auto record = std::make_unique<media::SevenFlagRecord>();
  // Flags 0 and 6 are set, which gives 1 + 64 = 0x41 in the flag byte checked below.
  record->flags = {true, false, false, false, false, false, true};
  record->value = 77;
  record->state_code = 11;
  // The copy is taken before serializing, so the final comparison does not depend on what the
  // serializer leaves in `record`.
  const media::SevenFlagRecord sent = *record;
  UnboundReceiver second = pipes.NewReceiver();
  Message r(kPlaybackEventSink_BindWithFlagRecordId, 0);
  SerializePlaybackEventSink_BindWithFlagRecord_Params(&r, record, second);
  EXPECT_EQ(WireGet<uint8_t>(r, Target(r, kTop + 8) + 8), 0x41u);
  ASSERT_TRUE(stub.Accept(&r));
  ASSERT_TRUE(impl.record);
  EXPECT_EQ(*impl.record, sent);

  media::WideComponentRecord component;
  component.kind = 19;
  // The second flag alone is bit 1 of the record's byte 12, hence the 2 expected below; kind and
  // mode are int32 values on either side of it.
  component.second_flag = true;
  component.mode = 3;
  auto wide = std::make_unique<media::WideComponentRecord>(component);
  Message c(kPlaybackEventSink_NotifyComponentRecordAId, 0);
  SerializePlaybackEventSink_NotifyComponentRecordA_Params(&c, wide);
  const uint64_t at = Target(c, kTop + 8);
  EXPECT_EQ(WireGet<int32_t>(c, at + 8), 19);
  EXPECT_EQ(WireGet<uint8_t>(c, at + 12), 2u);
  EXPECT_EQ(WireGet<int32_t>(c, at + 16), 3);
  ASSERT_TRUE(stub.Accept(&c));
  // The cast cuts the sent record down to the part that the observer stored.
  EXPECT_EQ(impl.component, static_cast<media::ComponentRecord>(component));
}

// The four spoiled messages pass the validator and are refused by the stub, so the range checks
// for these values sit in the readers that the stub runs. A change that dropped them there would
// let the values through to the implementation.
TEST(PlaybackEventSinkTest, RefusedValuesReportTheirOrdinals) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* what;
    // The ordinal is the method's place in the interface, counted from 0 in the order in which
    // Observer lists its overrides: NotifyPixelFormat is 12 and NotifyComponentRecordB is 20.
    uint32_t ordinal;
    std::function<void(Message*)> write;  // writes the request and spoils it
  } cases[] = {
      {"pixel format 40", 12,
       [](Message* m) {
         // 39 is the largest pixel format the reader takes, so the overwritten 40 is the nearest
         // value it must refuse.
         SerializePlaybackEventSink_NotifyPixelFormat_Params(m, 39);
         WirePut<int32_t>(*m, kTop + 8, 40);
       }},
      {"kind 22", 17,
       [](Message* m) {
         SerializePlaybackEventSink_NotifyKind_Params(m, 21);
         WirePut<int32_t>(*m, kTop + 8, 22);
       }},
      {"video codec 11", 18,
       [](Message* m) {
         SerializePlaybackEventSink_NotifyVideoCodec_Params(m, 10);
         WirePut<int32_t>(*m, kTop + 8, 11);
       }},
      {"narrow component kind 10", 20,
       [](Message* m) {
         auto record = std::make_unique<media::NarrowComponentRecord>();
         record->kind = 9;
         SerializePlaybackEventSink_NotifyComponentRecordB_Params(m, record);
         // The kind lies in the record, not in the parameter struct, so the pointer has to be
         // followed first. A narrow record stops at 9, while the wide record above arrived with
         // kind 19.
         WirePut<int32_t>(*m, Target(*m, kTop + 8) + 8, 10);
       }},
  };
  // The ids run parallel to `cases` and are matched by index; a new case needs its id at the same
  // place.
  const uint32_t ids[] = {kPlaybackEventSink_NotifyPixelFormatId, kPlaybackEventSink_NotifyKindId,
                          kPlaybackEventSink_NotifyVideoCodecId, kPlaybackEventSink_NotifyComponentRecordBId};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A fresh watch for each pass keeps the reports of earlier cases out, since OnlyReport expects
    // a single one.
    ReportWatch watch;
    Observer impl;
    PlaybackEventSinkStub stub(&impl);
    Message m(ids[i], 0);
    cases[i].write(&m);
    EXPECT_TRUE(PlaybackEventSinkMessageValidator(&m)) << cases[i].what;
    EXPECT_FALSE(stub.Accept(&m)) << cases[i].what;
    EXPECT_EQ(impl.calls, 0) << cases[i].what;
    const BadMessageReport report = OnlyReport(watch);
    EXPECT_EQ(report.code, kErrorDeserialization) << cases[i].what;
    EXPECT_EQ(report.ordinal, cases[i].ordinal) << cases[i].what;
  }
}

TEST(PlaybackEventSinkTest, StateCodeSevenIsNoValue) {
  testing::EnsureTestSetUp();
  Observer impl;
  PlaybackEventSinkStub stub(&impl);
  Message m(kPlaybackEventSink_NotifyStateCodeId, 0);
  // 8 lies just past the gap at 7, so its arrival shows that the check is not a simple upper
  // limit.
  SerializePlaybackEventSink_NotifyStateCode_Params(&m, 8);
  ASSERT_TRUE(PlaybackEventSinkMessageValidator(&m));
  ASSERT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.value, 8);
  // A peer's 7 fails validation; the sender's own 7 ends its process before anything is sent.
  WirePut<int32_t>(m, kTop + 8, 7);
  EXPECT_FALSE(PlaybackEventSinkMessageValidator(&m));
  // EXPECT_DEATH runs the block in a child process and matches the pattern against its error
  // output, so the test itself survives the abort.
  EXPECT_DEATH(
      {
        Message dead(kPlaybackEventSink_NotifyStateCodeId, 0);
        SerializePlaybackEventSink_NotifyStateCode_Params(&dead, 7);
      },
      "PlaybackStateCode");
}

TEST(PlaybackEventSinkTest, FlagRecordStateCodes) {
  // The loop covers the gap and both ends: 0 to 6 and 8 to 11 are read, while -1, 7 and 12 are
  // refused.
  for (int32_t code = -1; code <= 12; ++code) {
    Message m(0, 0);
    media::SevenFlagRecord record;
    PayloadFragment f{&m};
    SerializeSevenFlagRecord(record, &f);
    // The code is overwritten after serializing, at byte 16 of the record. No validator runs here,
    // so the reader must refuse bad codes by itself.
    WirePut<int32_t>(m, static_cast<uint64_t>(f.offset) + 16, code);
    std::unique_ptr<media::SevenFlagRecord> out;
    EXPECT_EQ(media::ReadSevenFlagRecord(PayloadReader(&m), static_cast<uint64_t>(f.offset), &out),
              code >= 0 && code != 7 && code <= 11)
        << code;
  }
}

// ---- the shared readers ----

TEST(MediaBlockReadersTest, NativeEnumRanges) {
  int32_t out = 0;
  // -1 is a permitted profile, unlike for the pixel format below, where the range starts at 0.
  EXPECT_TRUE(media::ReadNativeVideoProfile(-1, &out));
  EXPECT_EQ(out, -1);
  EXPECT_TRUE(media::ReadNativeVideoProfile(51, &out));
  EXPECT_FALSE(media::ReadNativeVideoProfile(52, &out));
  EXPECT_TRUE(media::ReadNativePixelFormat(39, &out));
  EXPECT_FALSE(media::ReadNativePixelFormat(40, &out));
  EXPECT_FALSE(media::ReadNativePixelFormat(-1, &out));
  EXPECT_TRUE(media::ReadNativeEnumMax19(19, &out));
  EXPECT_FALSE(media::ReadNativeEnumMax19(20, &out));
  EXPECT_FALSE(media::ReadNativeEnumMax2(3, &out));
  EXPECT_FALSE(media::ReadNativeEnumMax1(2, &out));
}

TEST(MediaBlockReadersTest, SizeArraysAndOptionalSizes) {
  Message m(0, 0);
  PayloadFragment f{&m};
  media::WriteSizeArray({{3, 4}, {5, 0}}, &f);
  const uint64_t array = static_cast<uint64_t>(f.offset);
  // The list starts with five entries, so a result of two shows that the reader replaces old
  // contents.
  media::SizeList sizes(5);
  ASSERT_TRUE(media::ReadSizeArray(PayloadReader(&m), array, &sizes));
  EXPECT_EQ(sizes, (media::SizeList{{3, 4}, {5, 0}}));
  // A null element stays {0, 0}.
  WirePut<uint64_t>(m, array + 16, 0);
  ASSERT_TRUE(media::ReadSizeArray(PayloadReader(&m), array, &sizes));
  EXPECT_EQ(sizes, (media::SizeList{{3, 4}, {0, 0}}));
  // {3, 4} and {-1, 0}: the array is refused.
  Message bad(0, 0);
  PayloadFragment g{&bad};
  media::WriteSizeArray({{3, 4}, {-1, 0}}, &g);
  EXPECT_FALSE(media::ReadSizeArray(PayloadReader(&bad), static_cast<uint64_t>(g.offset), &sizes));

  // An optional size: null empties it, {0, 0} makes it present.
  Message o(0, 0);
  const uint32_t field_block = o.Allocate(16);
  // Starting with a value proves that a null pointer clears the optional and does not just leave
  // it untouched.
  std::optional<Size> size = Size{7, 7};
  ASSERT_TRUE(media::ReadOptionalSize(PayloadReader(&o), field_block + 8, &size));
  EXPECT_EQ(size, std::nullopt);
  const uint32_t target = o.Allocate(16);
  WirePut<uint32_t>(o, target, 16);
  // Offsets count from the pointer field itself and not from the start of the block: a target
  // right behind the 16-byte block would be 16 - 8 = 8 away.
  WirePut<uint64_t>(o, field_block + 8, target - (field_block + 8));
  ASSERT_TRUE(media::ReadOptionalSize(PayloadReader(&o), field_block + 8, &size));
  EXPECT_EQ(size, (Size{0, 0}));
  // The size's second int32 is at 12; a negative one makes the reader fail, although the pointer
  // and the header are still sound.
  WirePut<int32_t>(o, target + 12, -2);
  EXPECT_FALSE(media::ReadOptionalSize(PayloadReader(&o), field_block + 8, &size));
}

TEST(MediaBlockReadersTest, SortedIdSetsAndLayerBitrates) {
  // The struct {40, 0; +8 list, +16 set, +24 list, +32 list}: the first list 3, 1, 3, 2, the set 5, 5.
  Message m(0, 0);
  // 40 bytes are the 8-byte header and four 8-byte pointers.
  const uint32_t at = AllocateBlock(&m, 40);
  // Writes an int32 array and points `field` at it. The helper works with offsets and asks for
  // m.data() after allocating, so it does not rely on the buffer staying in place.
  auto put_list = [&](uint32_t field, std::vector<int32_t> values) {
    const uint32_t array = AllocateElementArray(&m, values.size(), 4);
    std::memcpy(m.data() + array + 8, values.data(), values.size() * 4);
    LinkPointer(&m, field, PayloadFragment{&m, array});
  };
  put_list(at + 8, {3, 1, 3, 2});
  put_list(at + 16, {5, 5});
  put_list(at + 24, {9, -9});
  media::SortedIdSets sets;
  ASSERT_TRUE(media::ReadSortedIdSets(PayloadReader(&m), at, &sets));
  // The list is sorted and also loses its duplicate: 3, 1, 3, 2 becomes 1, 2, 3.
  EXPECT_EQ(sets.first, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(sets.set, (std::set<int32_t>{5}));
  EXPECT_EQ(sets.second, (std::vector<int32_t>{-9, 9}));
  // The pointer at +32 was not set, and a null list reads as an empty one.
  EXPECT_TRUE(sets.third.empty());
  // A list leading outside the message refuses the whole struct.
  WirePut<uint64_t>(m, at + 32, 1u << 20);
  EXPECT_FALSE(media::ReadSortedIdSets(PayloadReader(&m), at, &sets));

  media::VideoBitrateAllocation allocation;
  ASSERT_TRUE(allocation.SetLayerBitrate(0, 0, 100));
  ASSERT_TRUE(allocation.SetLayerBitrate(0, 1, 200));
  EXPECT_EQ(media::FlattenLayerBitrates(allocation), (std::vector<uint32_t>{100, 200}));
  // A zero layer before the total is reached still counts as a value.
  ASSERT_TRUE(allocation.SetLayerBitrate(1, 0, 50));
  // The first index spans four slots, so layer (1, 0) lands at 1 * 4 + 0 = 4 and the unset slots 2
  // and 3 are filled with zeros.
  EXPECT_EQ(media::FlattenLayerBitrates(allocation), (std::vector<uint32_t>{100, 200, 0, 0, 50}));
  EXPECT_TRUE(media::FlattenLayerBitrates(media::VideoBitrateAllocation()).empty());
}

TEST(MediaBlockReadersTest, TraceFieldWriters) {
  tracing::proto::HeapBufferedMessage message;
  tracing::TraceArgWriter writer{message.get(), nullptr};
  media::TraceInt32Field(&writer, -2);
  media::TraceOptionalInt32Field(&writer, 7);
  media::TraceOptionalInt32Field(&writer, std::nullopt);
  const std::string scalars = tracing::testing::DecodeRaw(message.SerializeAsArray()).value_or("refused");
  // -2 is sign-extended to 64 bits and printed unsigned, as 2^64 - 2. The absent optional goes to
  // field 7 as 0, so a trace can tell it from a present 0 in field 4.
  EXPECT_EQ(scalars, "4: 18446744073709551614\n4: 7\n7: 0\n");

  tracing::proto::HeapBufferedMessage list_message;
  tracing::TraceArgWriter list_writer{list_message.get(), nullptr};
  media::TraceInt32ListField(&list_writer, {5, 6});
  // List entries are nested messages in field 11, with the index as text in field 10 and the
  // number in field 4.
  EXPECT_EQ(tracing::testing::DecodeRaw(list_message.SerializeAsArray()).value_or("refused"),
            "11 {\n  10: \"0\"\n  4: 5\n}\n11 {\n  10: \"1\"\n  4: 6\n}\n");
}

}  // namespace
}  // namespace ipc::bindings
