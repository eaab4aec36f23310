// The request records of the commit path: what their writers put where, and that a full record
// survives write, validate and read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/render/validators.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/tests/render_request_samples.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {
namespace {

using testing::FullExtended;
using testing::FullParams;

// Takes the record by value, so the serializer works on a private copy and callers can pass
// temporaries such as FullParams(). The fragment points at the local message and is not used once
// the message is returned.
template <typename Record, typename Serialize>
Message Write(Record record, Serialize serialize) {
  Message m(0, 0);
  PayloadFragment f{&m};
  serialize(record, &f);
  // The record has to be the first block after the message header, since the tests address its
  // fields as kMessageHeaderSize plus an offset.
  EXPECT_EQ(f.offset, kMessageHeaderSize);
  return m;
}

// Gives the context's error code, 0 when nothing was refused, and drops the validator's own bool.
// The context is told of no handles, so this suits records that carry none.
int32_t ValidationError(Message& m, bool (*validate)(const void*, ValidationContext*)) {
  ValidationContext context(m.data(), m.size(), 0);
  // Marks the header as already claimed, so the payload starts exactly where claiming may begin.
  context.claimed_end = kMessageHeaderSize;
  validate(m.payload(), &context);
  return context.error();
}

// `at` counts from the start of the message, not of the payload, and eight bytes must lie behind
// it. The copy through memcpy works for any alignment.
uint64_t Word(const Message& m, uint64_t at) {
  uint64_t v = 0;
  std::memcpy(&v, m.data() + at, 8);
  return v;
}

// Pointers on the wire are relative to the field that holds them: a field at 96 holding 24 leads
// to 120. A stored 0 is null and gives 0, not the field's own offset.
uint64_t Target(const Message& m, uint64_t field) { return Word(m, field) == 0 ? 0 : field + Word(m, field); }

TEST(RenderRequestRecordsTest, RequestParamsSurviveWriteValidateAndRead) {
  Message m = Write(FullParams(), SerializeRequestParamsRecord);
  ASSERT_EQ(ValidationError(m, ValidateRequestParams), 0);
  RequestParamsRecord read;
  ASSERT_TRUE(ReadRequestParamsRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, FullParams());

  // Without the optional origin and second URL both pointers are 0.
  RequestParamsRecord bare = FullParams();
  bare.origin.reset();
  bare.url_2.reset();
  Message n = Write(bare, SerializeRequestParamsRecord);
  // Offsets 16 and 24 are counted from the start of the record, so they include its 8-byte struct
  // header.
  EXPECT_EQ(Word(n, kMessageHeaderSize + 16), 0u);
  EXPECT_EQ(Word(n, kMessageHeaderSize + 24), 0u);
  EXPECT_EQ(ValidationError(n, ValidateRequestParams), 0);
  // `read` still holds the origin and second URL of the full record, so this also shows that the
  // reader clears optionals that are absent on the wire.
  ASSERT_TRUE(ReadRequestParamsRecord(PayloadReader(&n), kMessageHeaderSize, &read));
  EXPECT_FALSE(read.origin || read.url_2);
}

TEST(RenderRequestRecordsTest, CompanionSurvivesWriteValidateAndRead) {
  RequestCompanionRecord r;
  r.token = RequestTokenHolderWire{Token{1, 2}};
  r.text_1 = "one";
  r.url_1 = "https://one.test/";
  r.url_2 = "https://two.test/";
  r.sub_record = {"sub", 1, 2};
  r.time_2 = 5;
  r.flag_1 = r.flag_6 = true;
  r.number_5 = 55;
  Message m = Write(r, SerializeRequestCompanionRecord);
  ASSERT_EQ(ValidationError(m, ValidateRequestCompanion), 0);
  // flag_1 is bit 0 (0x01) and flag_6 is bit 5 (0x20), together 0x21. Equality also proves that
  // the six flags' other bits stay 0.
  EXPECT_EQ(m.data()[kMessageHeaderSize + 28], 0x21);
  RequestCompanionRecord read;
  ASSERT_TRUE(ReadRequestCompanionRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, r);
}

TEST(RenderRequestRecordsTest, ExtendedRequestSurvivesWriteValidateAndRead) {
  Message m = Write(FullExtended(), SerializeExtendedRequestRecord);
  ASSERT_EQ(ValidationError(m, ValidateExtendedRequest), 0);
  ExtendedRequestRecord read;
  ASSERT_TRUE(ReadExtendedRequestRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, FullExtended());

  // Absent optionals write null pointers and read back absent.
  ExtendedRequestRecord bare;
  Message n = Write(bare, SerializeExtendedRequestRecord);
  ASSERT_EQ(ValidationError(n, ValidateExtendedRequest), 0);
  // Offsets of the optional pointers within the record. The flag maps at 96 and 248 are plain
  // containers, not optionals, and so are not listed.
  for (uint64_t field : {8, 16, 24, 120, 176, 232, 240, 256, 264, 272, 280, 288, 296})
    EXPECT_EQ(Word(n, kMessageHeaderSize + field), 0u) << field;
  // Reading over the full record left in `read` makes the comparison fail if a field absent from
  // the message keeps its old value.
  ASSERT_TRUE(ReadExtendedRequestRecord(PayloadReader(&n), kMessageHeaderSize, &read));
  EXPECT_EQ(read, bare);
}

// Flags 1 to 8 fill bits 0 to 7 of byte 32, flags 9 to 13 bits 0 to 4 of byte 33.
TEST(RenderRequestRecordsTest, ExtendedRequestFlagsLandInOrder) {
  // The order of this table is the expected bit order: entry i must land in bit i of the two flag
  // bytes.
  bool ExtendedRequestRecord::*flags[] = {
      &ExtendedRequestRecord::flag_1,  &ExtendedRequestRecord::flag_2,  &ExtendedRequestRecord::flag_3,
      &ExtendedRequestRecord::flag_4,  &ExtendedRequestRecord::flag_5,  &ExtendedRequestRecord::flag_6,
      &ExtendedRequestRecord::flag_7,  &ExtendedRequestRecord::flag_8,  &ExtendedRequestRecord::flag_9,
      &ExtendedRequestRecord::flag_10, &ExtendedRequestRecord::flag_11, &ExtendedRequestRecord::flag_12,
      &ExtendedRequestRecord::flag_13};
  for (int i = 0; i < 13; ++i) {
    // A new record for each round leaves one flag set, so the comparison catches a flag in the
    // wrong bit as well as one that sets a second bit.
    ExtendedRequestRecord r;
    r.*flags[i] = true;
    Message m = Write(r, SerializeExtendedRequestRecord);
    // Joins the two bytes low byte first. For i = 8, flag_9 sets bit 0 of byte 33, which reads
    // here as 1 << 8 = 256.
    const uint16_t bits = static_cast<uint16_t>(m.data()[kMessageHeaderSize + 32] |
                                                (m.data()[kMessageHeaderSize + 33] << 8));
    EXPECT_EQ(bits, 1u << i) << "flag " << i + 1;
  }
}

// The pickled form record written and read straight: the bytes its pickle gives, and the reads
// (result, values, an untouched record on failure) the pickle's own reader makes, claiming or not.
TEST(RenderRequestRecordsTest, PickledFormRecordsGoStraightAsThroughTheirPickle) {
  // A holder struct {16, 0; +8 the pickled struct} written by `write`; the field's offset out.
  auto held = [](auto write, uint64_t* field) {
    Message m(0, 0);
    // The holder is allocated before the struct, so its pointer leads forward in the message. It
    // is kept as an offset, which stays valid while the message grows.
    const uint32_t holder = AllocateBlock(&m, 16);
    PayloadFragment f{&m};
    write(&f);
    LinkPointer(&m, holder + 8, f);
    *field = holder + 8;
    return m;
  };
  uint64_t field = 0;
  // The second record mixes signs and takes both int32 limits, so a lost sign or a narrowed value
  // would show up in the bytes.
  for (const PickledFormRecord& record : {PickledFormRecord{}, PickledFormRecord{{1, -2, 3, INT32_MIN, INT32_MAX}}}) {
    Message straight = held([&](PayloadFragment* f) { SerializePickledRecord(record, f); }, &field);
    Message pickled = held([&](PayloadFragment* f) {
      base::Pickle pickle;
      WritePickle(record, &pickle);
      SerializePickle(pickle, f);
    }, &field);
    // Equal sizes must be established first, because the memcmp below reads straight.size() bytes
    // from both messages.
    ASSERT_EQ(straight.size(), pickled.size());
    EXPECT_EQ(std::memcmp(straight.data(), pickled.data(), straight.size()), 0);
  }
  // Pickles of 0 to 7 values, and of seven with the array's count above its size word.
  const PickledFormRecord before{{9, 9, 9, 9, 9}};
  // Rounds 0 to 7 write that many values. Round 8 writes seven as well, held there by std::min,
  // and then has its array count altered.
  for (int values = 0; values <= 8; ++values) {
    Message m = held([&](PayloadFragment* f) {
      base::Pickle pickle;
      for (int i = 0; i < std::min(values, 7); ++i) pickle.WriteInt32(100 + i);
      SerializePickle(pickle, f);
    }, &field);
    if (values == 8) {
      // The first Target reaches the pickled struct, the second follows the pointer at its offset
      // 8 to the byte array. The array starts with a size word and then its count, hence the 4
      // added below. Seven int32 values make 28 bytes of pickle payload, less than the 40 bytes
      // claimed.
      const uint64_t array = Target(m, Target(m, field) + 8);
      const uint32_t count = 40;
      std::memcpy(m.data() + array + 4, &count, 4);
    }
    for (bool claims : {false, true}) {
      PickledFormRecord generic = before, direct = before;
      // The explicit template argument forces the generic template. The call below leaves it out,
      // so overload resolution prefers the non-template function for this record. Each gets its
      // own PayloadReader, so the two reads share no reader state.
      const bool generic_read = ReadPickledRecordField<PickledFormRecord>(PayloadReader(&m, claims), field, &generic);
      const bool direct_read = ReadPickledRecordField(PayloadReader(&m, claims), field, &direct);
      EXPECT_EQ(direct_read, generic_read) << values;
      // The record needs five values. With 6 or 7 the surplus is ignored, with 0 to 4 the read
      // runs short, and round 8 fails on its count although enough values are there.
      EXPECT_EQ(direct_read, values >= 5 && values <= 7) << values;
      EXPECT_EQ(direct, generic) << values;
    }
  }
  // Nothing is linked into this holder, so its pointer stays null. The read has to fail and leave
  // all five 9s in place.
  Message null_pointer(0, 0);
  field = AllocateBlock(&null_pointer, 16) + 8;
  PickledFormRecord kept = before;
  EXPECT_FALSE(ReadPickledRecordField(PayloadReader(&null_pointer), field, &kept));
  EXPECT_EQ(kept, before);
}

TEST(RenderRequestRecordsTest, FlagMapsWriteBitArrays) {
  ExtendedRequestRecord r;
  // Nine entries are one more than a byte of bits can hold. Just the last, "i", is true, so the
  // set bit must spill into the second byte.
  for (int i = 0; i < 9; ++i) r.text_flags.push_back({std::string(1, static_cast<char>('a' + i)), i == 8});
  r.number_flags = {{7, true}, {8, false}, {9, true}};
  Message m = Write(r, SerializeExtendedRequestRecord);
  // The map struct has its key array pointer at 8 and its value array pointer at 16, and the flags
  // are the values.
  const uint64_t map = Target(m, kMessageHeaderSize + 96);
  const uint64_t bits = Target(m, map + 16);
  uint32_t header[2];
  std::memcpy(header, m.data() + bits, 8);
  // The size word counts bytes, header included: 8 for the header plus 2 for nine bits. The count
  // word beside it counts bits, so it is 9 and not 2.
  EXPECT_EQ(header[0], 10u);
  EXPECT_EQ(header[1], 9u);
  EXPECT_EQ(m.data()[bits + 8], 0);
  EXPECT_EQ(m.data()[bits + 9], 1);
  const uint64_t number_bits = Target(m, Target(m, kMessageHeaderSize + 248) + 16);
  // Keys 7, 8 and 9 hold true, false and true, which become bits 0, 1 and 2 in key order: 0b101.
  EXPECT_EQ(m.data()[number_bits + 8], 0b101);

  ExtendedRequestRecord read;
  ASSERT_TRUE(ReadExtendedRequestRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read.text_flags, r.text_flags);
  EXPECT_EQ(read.number_flags, r.number_flags);

  // A bit array shorter than its keys fails the read and validation.
  std::memcpy(m.data() + bits + 4, "\x08\0\0\0", 4);
  // The count now says 8 flags while the key array still has nine keys.
  EXPECT_NE(ValidationError(m, ValidateExtendedRequest), 0);
  EXPECT_FALSE(ReadExtendedRequestRecord(PayloadReader(&m), kMessageHeaderSize, &read));
}

TEST(RenderRequestRecordsTest, FourStateKindsAndSmallFlags) {
  // Each native value must come back as itself, which also means that the four have distinct wire
  // values.
  for (int32_t native = 1; native <= 4; ++native) {
    int32_t back = 0;
    ASSERT_TRUE(FourStateKindFromWire(FourStateKindToWire(native), &back));
    EXPECT_EQ(back, native);
  }
  // Native 0 lies outside 1 to 4 and is written as wire value 0.
  EXPECT_EQ(FourStateKindToWire(0), 0u);
  int32_t kept = 7;
  // Wire value 4 is refused, and the output keeps the 7 it had before the call.
  EXPECT_FALSE(FourStateKindFromWire(4, &kept));
  EXPECT_EQ(kept, 7);

  Message m = Write(SmallFlagsRecord{9, true, false, true}, SerializeSmallFlagsRecord);
  // The three flags after the number take bits 0 to 2 of byte 12: true, false, true gives 0b101.
  EXPECT_EQ(m.data()[kMessageHeaderSize + 12], 0b101);
  SmallFlagsRecord read;
  ASSERT_TRUE(ReadSmallFlagsRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, (SmallFlagsRecord{9, true, false, true}));
}

// An array of pointers at `holder + 8` to three-text records, or to arrays of them; a null
// element where `records[i]` is empty.
uint32_t LinkThreeTexts(Message* m, uint32_t field, const std::vector<std::vector<ThreeTextRecord>>& records) {
  // The count covers empty entries too, so positions in `records` and in the array agree. The
  // array is allocated before its records, which keeps the pointers leading forward.
  const uint32_t array = AllocateElementArray(m, records.size(), 8);
  for (size_t i = 0; i < records.size(); ++i) {
    // An inner vector stands for zero or one record: empty leaves the slot null, and elements
    // after the first are not written.
    if (records[i].empty()) continue;
    PayloadFragment f{m};
    ThreeTextRecord copy = records[i][0];
    SerializeThreeTextRecord(copy, &f);
    // Slots follow the array's 8-byte header, so element 2 has its pointer at array + 24.
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), f);
  }
  LinkPointer(m, field, PayloadFragment{m, array});
  return array;
}

TEST(RenderRequestRecordsTest, RecordArraysKeepDefaultsForNullElements) {
  Message m(0, 0);
  const uint32_t holder = AllocateBlock(&m, 24);
  LinkThreeTexts(&m, holder + 8, {{{"a", "b", "c"}}, {}, {{"d", "", "f"}}});
  // Starts with a stale element to show that the read replaces the vector's contents. The null
  // second element must come out as a default record, not as "old" and not skipped.
  std::vector<ThreeTextRecord> read = {{"old", "old", "old"}};
  ASSERT_TRUE(ReadRecordPointerArray<ThreeTextRecord>(PayloadReader(&m), holder + 8, &read, ReadThreeTextRecord));
  EXPECT_EQ(read, (std::vector<ThreeTextRecord>{{"a", "b", "c"}, {}, {"d", "", "f"}}));

  // Count 0 empties the vector.
  Message e(0, 0);
  const uint32_t empty_holder = AllocateBlock(&e, 16);
  LinkThreeTexts(&e, empty_holder + 8, {});
  // `read` enters with the three records of the previous read, so an empty result means that they
  // were dropped.
  ASSERT_TRUE(ReadRecordPointerArray<ThreeTextRecord>(PayloadReader(&e), empty_holder + 8, &read, ReadThreeTextRecord));
  EXPECT_TRUE(read.empty());

  // Arrays of arrays: a null second array gives an empty second vector.
  Message n(0, 0);
  const uint32_t outer_holder = AllocateBlock(&n, 16);
  // The three slots lie at outer + 8, + 16 and + 24. The calls below link the first and third, and
  // the middle one stays null.
  const uint32_t outer = AllocateElementArray(&n, 3, 8);
  LinkPointer(&n, outer_holder + 8, PayloadFragment{&n, outer});
  LinkThreeTexts(&n, outer + 8, {{{"x", "y", "z"}}});
  LinkThreeTexts(&n, outer + 24, {{}, {{"p", "q", "r"}}});
  // Two stale vectors go in and three come out, so the read must both resize the outer vector and
  // overwrite what it held.
  std::vector<std::vector<ThreeTextRecord>> nested = {{{"old", "", ""}}, {{"old", "", ""}}};
  ASSERT_TRUE(ReadNestedRecordArrays<ThreeTextRecord>(PayloadReader(&n), outer_holder + 8, &nested, ReadThreeTextRecord));
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(nested[0], (std::vector<ThreeTextRecord>{{"x", "y", "z"}}));
  EXPECT_TRUE(nested[1].empty());
  EXPECT_EQ(nested[2], (std::vector<ThreeTextRecord>{{}, {"p", "q", "r"}}));
}

TEST(RenderRequestRecordsTest, FrameStateSurvivesAndNamesItsMissingFields) {
  FrameStateWire state = FullExtended().states[0];
  Message m = Write(state, SerializeFrameStateWire);
  ASSERT_EQ(ValidationError(m, ValidateFrameState), 0);
  FrameStateWire read;
  ASSERT_TRUE(ReadFrameStateWire(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, state);
  // Pairs of a pointer's offset and the field number validation must report. After the 8-byte
  // header each field here takes 8 bytes, so offset 32 is field (32 - 8) / 8 + 1 = 4.
  for (const auto& [offset, field] : {std::pair{8, 1}, {16, 2}, {32, 4}, {40, 5}, {48, 6}}) {
    // A new message per round keeps a single pointer null, so the reported field can have just one
    // cause. The context is built by hand because ValidationError gives the code but not the
    // field.
    Message n = Write(state, SerializeFrameStateWire);
    std::memset(n.data() + kMessageHeaderSize + offset, 0, 8);
    ValidationContext context(n.data(), n.size(), 0);
    context.claimed_end = kMessageHeaderSize;
    EXPECT_FALSE(ValidateFrameState(n.payload(), &context));
    EXPECT_EQ(context.error(), kErrorUnexpectedNull) << offset;
    EXPECT_EQ(context.error_field(), field) << offset;
  }
}

// Logs which methods the stub called and keeps the arguments that the tests compare. The logged
// numbers are the methods' positions counted from 0, matching the ordinals 3 and 8 seen in the
// reports. The two reply methods answer at once through their callback and log nothing.
class FrameStateSink : public FrameStateInterface {
 public:
  void StateReplyA(StateReplyACallback callback) override { std::move(callback).Run(true); }
  void TakeStateObject(std::optional<ThreeTextRecord>) override { calls.push_back(1); }
  void StateSignal() override { calls.push_back(2); }
  void UpdateStateA(bool flag, FrameStateWire state, const Token& token, HandlePairWire, HandlePairWire) override {
    calls.push_back(3);
    last_flag = flag;
    last_state = std::move(state);
    last_token = token;
  }
  void SetStateNumber(int32_t number) override { calls.push_back(4); last_number = number; }
  void UpdateStateB(bool, FrameStateWire, const Token&, HandlePairWire, HandlePairWire) override { calls.push_back(5); }
  void BindStateReceiver(InterfaceEndpoint) override { calls.push_back(6); }
  void StateReplyB(int32_t number, StateReplyBCallback callback) override { std::move(callback).Run(number); }
  void ApplyStateMap(std::map<std::string, std::string>, std::vector<Entry48Wire> entries, bool, InterfaceEndpoint) override {
    calls.push_back(8);
    last_entries = std::move(entries);
  }
  void BindStateRemote(InterfaceEndpoint) override { calls.push_back(9); }

  std::vector<int> calls;
  bool last_flag = false;
  FrameStateWire last_state;
  Token last_token;
  int32_t last_number = 0;
  std::vector<Entry48Wire> last_entries;
};

// Builds a complete message with flag true, the first sample state and two default handle pairs,
// so the token is the one part that varies between callers.
Message UpdateStateA(const Token& token) {
  Message m(kFrameStateInterface_UpdateStateAId, 0);
  FrameStateWire state = FullExtended().states[0];
  HandlePairWire a, b;
  SerializeFrameStateInterface_UpdateStateA_Params(&m, true, state, token, a, b);
  return m;
}

TEST(FrameStateInterfaceTest, UpdatesArriveAndBadOnesAreRefusedWithTheirOrdinal) {
  testing::EnsureTestSetUp();
  FrameStateSink sink;
  FrameStateInterfaceStub stub(&sink);

  Message good = UpdateStateA({5, 6});
  ASSERT_TRUE(FrameStateInterfaceMessageValidator(&good));
  ASSERT_TRUE(stub.Accept(&good));
  EXPECT_EQ(sink.calls, std::vector<int>{3});
  EXPECT_TRUE(sink.last_flag);
  EXPECT_EQ(sink.last_state, FullExtended().states[0]);
  EXPECT_EQ(sink.last_token, (Token{5, 6}));

  // Validation wants each of the four pointers set and names the one that is null; read without
  // validation, the stub takes a null one as a fresh token or a default record.
  for (const auto& [offset, field] : {std::pair{16, 2}, {24, 3}, {32, 4}, {40, 5}}) {
    SCOPED_TRACE(offset);
    Message m = UpdateStateA({5, 6});
    std::memset(m.payload() + offset, 0, 8);
    ValidationContext context(m.data(), m.size(), m.handle_count());
    context.claimed_end = kMessageHeaderSize;
    EXPECT_FALSE(ValidateFrameStateInterface_UpdateStateA_Params(m.payload(), &context));
    EXPECT_EQ(context.error(), kErrorUnexpectedNull);
    EXPECT_EQ(context.error_field(), field);
    {
      // The watch covers just the validator's refusal and ends before the message goes to the
      // stub.
      testing::ReportWatch watch;
      EXPECT_FALSE(FrameStateInterfaceMessageValidator(&m));
    }
    sink.calls.clear();
    ASSERT_TRUE(stub.Accept(&m));
    EXPECT_EQ(sink.calls, std::vector<int>{3});
    if (offset == 16) {
      EXPECT_EQ(sink.last_state, FrameStateWire{});
    }
    // A null token must not read as {0, 0}, which the stub refuses, nor keep the value of the
    // earlier call.
    if (offset == 24) {
      EXPECT_NE(sink.last_token, (Token{5, 6}));
      EXPECT_FALSE(IsZeroToken(sink.last_token));
    } else {
      EXPECT_EQ(sink.last_token, (Token{5, 6}));
    }
  }
  // Sets a known log before the two refused messages. Finding it still {3} after them proves that
  // neither reached the sink.
  sink.calls = {3};

  // A {0, 0} token fails the read with ordinal 3; the implementation is not called.
  {
    testing::ReportWatch watch;
    Message zero = UpdateStateA({0, 0});
    EXPECT_FALSE(stub.Accept(&zero));
    const auto reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 17);
    EXPECT_EQ(reports[0].interface_name, "brontile.render.FrameState");
    EXPECT_EQ(reports[0].ordinal, 3u);
  }

  // An entry list that cannot be read: ordinal 8.
  {
    testing::ReportWatch watch;
    Message m(kFrameStateInterface_ApplyStateMapId, 0);
    std::vector<Entry48Wire> entries = {Entry48Wire{1, "a", "b", "c", std::nullopt}};
    InterfaceEndpoint remote;
    SerializeFrameStateInterface_ApplyStateMap_Params(&m, {{"k", "v"}}, entries, true, remote);
    // A relative offset of about 512 GiB, far past the end of the message. It is a multiple of 8,
    // so its distance and not its alignment makes it unreadable. At payload offset 16 it replaces
    // the pointer to the entry list.
    const uint64_t far = 0x7FFFFFFF00ull;
    std::memcpy(m.payload() + 16, &far, 8);
    EXPECT_FALSE(stub.Accept(&m));
    const auto reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].ordinal, 8u);
  }
  EXPECT_EQ(sink.calls, std::vector<int>{3});

  Message number(kFrameStateInterface_SetStateNumberId, 0);
  SerializeFrameStateInterface_SetStateNumber_Params(&number, -7);
  ASSERT_TRUE(stub.Accept(&number));
  EXPECT_EQ(sink.last_number, -7);
  // The lookup returns the address of the method's stable hash function, so identity is compared,
  // not a hash value. An id that belongs to no method gives nullptr.
  EXPECT_EQ(FrameStateInterfaceMethodInfo(Message(kFrameStateInterface_UpdateStateAId, 0)),
            &FrameStateInterface_UpdateStateA_StableHash);
  EXPECT_EQ(FrameStateInterfaceMethodInfo(Message(0, 0)), nullptr);
}

TEST(FrameStateInterfaceTest, SignalsAndTheirText) {
  testing::EnsureTestSetUp();
  struct Texts : TextSignalInterface {
    void SendSignalText(std::string text) override { got.push_back(std::move(text)); }
    void SendSignal() override { got.push_back("<signal>"); }
    std::vector<std::string> got;
  } texts;
  struct Signals : SignalInterface {
    void Signal() override { ++count; }
    int count = 0;
  } signals;
  TextSignalInterfaceStub text_stub(&texts);
  SignalInterfaceStub signal_stub(&signals);

  Message text(kTextSignalInterface_SendSignalTextId, 0);
  SerializeTextSignalInterface_SendSignalText_Params(&text, "hello");
  ASSERT_TRUE(text_stub.Accept(&text));
  Message bad(kTextSignalInterface_SendSignalTextId, 0);
  SerializeTextSignalInterface_SendSignalText_Params(&bad, "x");
  const uint64_t far = 0x7FFFFFFF00ull;
  // Replaces the pointer to the text, the first field after the 8-byte struct header, so the
  // string cannot be read. The report carries ordinal 0, as SendSignalText is the interface's
  // first method.
  std::memcpy(bad.payload() + 8, &far, 8);
  {
    testing::ReportWatch watch;
    EXPECT_FALSE(text_stub.Accept(&bad));
    ASSERT_EQ(watch.reports().size(), 1u);
    EXPECT_EQ(watch.reports()[0].ordinal, 0u);
  }
  // The unreadable message added nothing, not even an empty string.
  EXPECT_EQ(texts.got, std::vector<std::string>{"hello"});

  Message signal(kSignalInterface_SignalId, 0);
  // The signal has no parameters, so its payload is a bare struct header whose size word counts
  // just its own 8 bytes.
  signal.Allocate(8);
  InitStructHeader(signal.payload(), 8);
  EXPECT_TRUE(SignalInterfaceMessageValidator(&signal));
  EXPECT_TRUE(signal_stub.Accept(&signal));
  EXPECT_EQ(signals.count, 1);
  // An id that the interface does not define makes Accept return false.
  Message other(kSignalInterface_SignalId + 1, 0);
  EXPECT_FALSE(signal_stub.Accept(&other));
}

}  // namespace
}  // namespace ipc::bindings
