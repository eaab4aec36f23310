// The GPU host and GPU service interfaces, the state update and endpoint setup interfaces, and the
// values they carry: the graphics records of gpu/config/, the two-way integer union, the
// mode-value map, named-rects lists, the record with an owned descriptor. Stubs are fed the
// messages the proxies' writers make (patched where a test needs a payload no writer makes);
// replies and descriptors that must cross go over real message pipes between two threads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render_gpu/bindings.h"
#include "ipc/bindings/render_gpu/gpu_interface_values.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/full_request.h"
#include "ipc/bindings/tests/gpu_samples.h"
#include "ipc/bindings/tests/render_input.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/render/validators.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using render::ModeValueEntry;
using render::ModeValueMap;
using render::TwoWayIntUnion;
using testing::PipePairTest;
using testing::ReportWatch;
using testing::RunOn;

// Words of a payload (offsets from the payload's start).
uint64_t Word64(const Message& m, uint32_t at) {
  // Copies 8 bytes out with memcpy, so `at` needs no alignment, but the caller must keep at + 8
  // within the payload. The tests use the result either as a packed pair of 32-bit fields or as a
  // relative pointer, where 0 means null.
  uint64_t w = 0;
  std::memcpy(&w, m.payload() + at, 8);
  return w;
}
// Overwrites bytes in place after a writer has run. Sizes and pointers elsewhere in the payload
// stay as written, so a patch can break one field and leave the rest of the message intact.
void Put32(Message& m, uint32_t at, uint32_t value) { std::memcpy(m.payload() + at, &value, 4); }
void Put64(Message& m, uint32_t at, uint64_t value) { std::memcpy(m.payload() + at, &value, 8); }

// The codes of the reports made since the watch began, with their ordinals.
std::vector<std::pair<int32_t, uint32_t>> Codes(ReportWatch& watch) {
  // Pairs keep the order in which the reports were made, so a comparison also catches an extra or
  // a missing report.
  std::vector<std::pair<int32_t, uint32_t>> out;
  for (const BadMessageReport& r : watch.reports()) out.push_back({r.code, r.ordinal});
  return out;
}

// Whether `m` passes its interface's request validator, its report (if any) dropped.
void ExpectValidation(const char* name, Message& m, const InterfaceInfo* info, bool ok) {
  ReportWatch watch;
  // The message is checked in place, and the loops that call this then hand the same one to a
  // stub. A case can thus pass here and still fail in the reader, which is where several of the
  // range checks sit.
  EXPECT_EQ(ValidateMessageForInterface(&m, info), ok) << name;
}

// Feeds `m` to `stub` (its responder form when the message expects a reply). `call` is the one line
// `calls` then holds, or "" for a read that fails: one report of code 17 with `ordinal`, no call.
void ExpectDispatch(const char* name, MessageReceiver& stub, Message& m, const std::vector<std::string>& calls,
                    const std::string& call, uint32_t ordinal) {
  // A watch of its own, so that reports made while the message was validated are not counted
  // against the dispatch.
  ReportWatch watch;
  // The form follows the message's own flag, so a writer in a case table must set
  // kMessageExpectsResponse for a method with a reply. The responder is null because these cases
  // check the recorded call, not the answer.
  const bool accepted = m.expects_response() ? stub.AcceptWithResponder(&m, nullptr) : stub.Accept(&m);
  EXPECT_EQ(accepted, !call.empty()) << name;
  if (call.empty()) {
    EXPECT_TRUE(calls.empty()) << name;
    EXPECT_EQ(Codes(watch), (std::vector<std::pair<int32_t, uint32_t>>{{17, ordinal}})) << name;
  } else {
    // `calls` refers to the sink's own vector, so the line recorded during the dispatch above is
    // visible here. Comparing the whole vector also rules out a second call.
    EXPECT_EQ(calls, std::vector<std::string>{call}) << name;
    EXPECT_TRUE(watch.reports().empty()) << name;
  }
}

// alternative() is 0 for an empty union and 1 for the first member, one more than the tag on the
// wire, where the first member is 0 and the second 1.
std::string UnionText(const TwoWayIntUnion& u) {
  if (u.alternative() == 0) return "empty";
  return u.alternative() == 1 ? "first " + std::to_string(u.first()) : "second " + std::to_string(u.second());
}

// Records every call as a line of text; replies come from the test's settings.
class ServiceSink : public GpuServiceInterfaceDefaults {
 public:
  void EstablishChannel(int32_t client, bool flag, uint64_t value, EstablishChannelCallback callback) override {
    calls.push_back("EstablishChannel " + std::to_string(client) + (flag ? " +" : " -") + " " + std::to_string(value));
    render::GpuChannelCapabilityFlags flags{true, false, true, true, false, true};
    // The exchange hands the stored handle over once and leaves 0 behind, so a later reply cannot
    // give out the same handle again. The client number goes into the information record, which
    // lets a caller see that the reply belongs to its own request.
    std::move(callback).Run(std::exchange(channel, 0), testing::SampleGpuInfo("client " + std::to_string(client)),
                            testing::SampleGpuFeatures(), flags);
  }
  void SetValueAndKind(int32_t value, BoxedKind kind) override {
    calls.push_back("SetValueAndKind " + std::to_string(value) + " " + std::to_string(kind.kind));
  }
  void SetValueAndChoice(int32_t value, TwoWayIntUnion choice) override {
    calls.push_back("SetValueAndChoice " + std::to_string(value) + " " + UnionText(choice));
  }
  void SetChoice(TwoWayIntUnion choice) override { calls.push_back("SetChoice " + UnionText(choice)); }
  void SetToken(std::optional<Token> token) override {
    // Only the token's low half is recorded, and an absent token gives the word "none", so the two
    // cannot be confused.
    calls.push_back(std::string("SetToken ") + (token ? std::to_string(token->low) : "none"));
  }
  void ConfigureSized(int32_t value, Size size, int32_t kind_a, int32_t kind_b, uint32_t word,
                      std::optional<uint64_t> big, ConfigureSizedCallback callback) override {
    calls.push_back("ConfigureSized " + std::to_string(value) + " " + std::to_string(size.width) + "x" +
                    std::to_string(size.height) + " " + std::to_string(kind_a) + " " + std::to_string(kind_b) + " " +
                    std::to_string(word) + " " + (big ? std::to_string(*big) : "none"));
    // The answer is fixed; what the tests look at is the line above, which holds the fields as the
    // reader delivered them, defaults included.
    std::move(callback).Run(true);
  }
  void SetOptionalLevel(int32_t level, uint32_t value) override {
    calls.push_back("SetOptionalLevel " + std::to_string(level) + " " + std::to_string(value));
  }
  void SubmitHandleRecord(std::unique_ptr<render::RecordWithOwnedHandle> record, SharedRegion region,
                          SubmitHandleRecordCallback callback) override {
    // The loop below reads the descriptor until read returns 0 or an error. On a pipe, 0 comes
    // only when no write end is open, so the sender must close its end first or this call blocks
    // the callee's thread. An invalid file skips the loop and leaves the text empty.
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while (record->file.valid() && (n = ::read(record->file.get(), buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    calls.push_back("SubmitHandleRecord " + std::to_string(record->value) + " " + std::to_string(record->word) + " " +
                    text + (region.valid() ? " region" : " no region"));
    // Reading to the end does not invalidate the descriptor, so the reply is true when a
    // descriptor arrived, whatever it contained.
    std::move(callback).Run(record->file.valid());
  }
  void QueryModeValues(int32_t query, QueryModeValuesCallback callback) override {
    calls.push_back("QueryModeValues " + std::to_string(query));
    // The query is widened before it is doubled, so 21 gives 42 and a large query does not
    // overflow 32 bits. The map is passed without a move, which lets one setting answer several
    // queries.
    std::move(callback).Run(uint64_t(query) * 2, modes);
  }
  void QueryNamedRects(QueryNamedRectsCallback callback) override {
    calls.push_back("QueryNamedRects");
    // Moved out, unlike the modes. A moved-from optional stays engaged with an unspecified list
    // inside, so a test has to set `rects` again before each query.
    std::move(callback).Run(std::move(rects));
  }
  void SubmitChoiceAndTexts(TwoWayIntUnion choice, std::string text, AddressBytes bytes) override {
    calls.push_back("SubmitChoiceAndTexts " + UnionText(choice) + " " + text + " " + std::to_string(bytes.bytes.size()));
  }
  void SetFourStateMode(int32_t mode) override { calls.push_back("SetFourStateMode " + std::to_string(mode)); }
  // Requests this sink does not override end up here with their ordinal; the trigger case, for
  // example, records "default 31".
  void OnDefault(uint32_t ordinal) override { calls.push_back("default " + std::to_string(ordinal)); }

  std::vector<std::string> calls;
  // The handle given with the next channel reply; 0 means that there is none to give.
  IpcHandle channel = 0;
  ModeValueMap modes;
  std::optional<NamedRectsList> rects;
};

// --- the mode-value map and the two-way union ---------------------------------------------------

// {24, 0; keys, values} with the given arrays, at the payload's start.
Message ModeMapMessage(const std::vector<uint32_t>& keys, const std::vector<uint64_t>& values) {
  // Method id and flags are 0 because the message is never dispatched; it serves as a buffer for a
  // reader that is called directly.
  Message m(0, 0);
  // Allocate returns an offset from the start of the message, header included. As the first
  // allocation, this one lands at kMessageHeaderSize, the offset at which the test starts reading.
  const uint32_t map = m.Allocate(24);
  // The 24 bytes are the 8-byte struct header, the pointer to the keys at +8 and the pointer to
  // the values at +16.
  InitStructHeader(m.data() + map, 24);
  PayloadFragment k{&m}, v{&m};
  SerializeScalarArray(keys, &k);
  // A pointer field holds the distance from itself to its target, so the target must have its
  // place in the message before it can be linked.
  LinkPointer(&m, map + 8, k);
  SerializeScalarArray(values, &v);
  // The two lengths are not compared here, which is how a map with more keys than values can be
  // built.
  LinkPointer(&m, map + 16, v);
  return m;
}

// The reader takes keys and values in parallel: keys {2, 0, 2} with values {a, b, c} give {0: b,
// 2: a}, the third pair being dropped because mode 2 is already present. A failed read leaves the
// caller's map untouched, even when a valid entry such as mode 1 came before the bad mode 5.
TEST(GpuInterfaceValuesTest, TheModeValueMapKeepsTheFirstOfAModeAndRefusesModesPastFour) {
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
    std::vector<uint64_t> values;
    bool ok;
    ModeValueMap map;
  };
  // Three distinct values, so the result shows which of the two entries for mode 2 was kept.
  const uint64_t a = 0xa, b = 0xb, c = 0xc;
  for (const Case& t : {Case{"a repeated mode", {2, 0, 2}, {a, b, c}, true, {{0, b}, {2, a}}},
                        Case{"every mode", {4, 3, 2, 1, 0}, {1, 2, 3, 4, 5}, true, {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}}},
                        Case{"empty", {}, {}, true, {}}, Case{"mode five", {1, 5}, {a, b}, false, {{3, 3}}},
                        Case{"more keys than values", {0, 1}, {a}, false, {{3, 3}}}}) {
    Message m = ModeMapMessage(t.keys, t.values);
    // The entry already in the map tells the outcomes apart: a successful read must replace it, so
    // the empty case ends with no entries, and a failed read must leave exactly this one.
    ModeValueMap map{{3, 3}};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(render::ReadModeValueMap(PayloadReader(&m), kMessageHeaderSize, &map), t.ok) << t.name;
    // The capture has to end for each case, since the next round starts a new one and the text is
    // compared per case.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(map, t.map) << t.name;
    // Only a mode past four is an impossible case worth a report.
    EXPECT_EQ(log.find("NOTREACHED") != std::string::npos, std::string(t.name) == "mode five") << t.name;
  }
  // A null map leaves the map as it was; a written one reads back the same.
  Message none(0, 0);
  ModeValueMap kept{{1, 1}};
  // Offset 0 is how a null pointer reaches the reader. The read counts as a success, so the
  // caller's existing values act as the default.
  EXPECT_TRUE(render::ReadModeValueMap(PayloadReader(&none), 0, &kept));
  EXPECT_EQ(kept, (ModeValueMap{{1, 1}}));
  Message written(0, 0);
  PayloadFragment f{&written};
  // Covers both ends of the mode range, 0 and 4, and a value with all 64 bits set, which any
  // narrowing on the way would change.
  const ModeValueMap sent{{0, 7}, {3, 0xFFFFFFFFFFFFFFFFull}, {4, 9}};
  render::WriteModeValueMap(sent, &f);
  ModeValueMap back;
  // The fragment's offset counts from the start of the message, as the reader's does, so it can be
  // passed on unchanged.
  ASSERT_TRUE(render::ReadModeValueMap(PayloadReader(&written), f.offset, &back));
  EXPECT_EQ(back, sent);
}

// Inside the parameters the union takes 16 bytes: its size at payload +8, its tag at +12 and its
// data pointer at +16. A member that holds the null value keeps size 16 and its tag but has a null
// data pointer, whereas an empty union has size 0. The reader can therefore tell "first, no value"
// from "empty".
TEST(GpuInterfaceValuesTest, ATwoWayUnionHoldingTheNullValueTravelsWithANullDataWord) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* name;
    TwoWayIntUnion value;
    uint32_t size, tag;
    bool null_data;
    std::string read;
  };
  for (const Case& c : {Case{"second, no value", TwoWayIntUnion::Second(gpu::kTwoWayNullValue), 16, 1, true,
                             "second " + std::to_string(gpu::kTwoWayNullValue)},
                        Case{"first, 7", TwoWayIntUnion::First(7), 16, 0, false, "first 7"},
                        Case{"first, no value", TwoWayIntUnion::First(gpu::kTwoWayNullValue), 16, 0, true,
                             "first " + std::to_string(gpu::kTwoWayNullValue)},
                        Case{"empty", TwoWayIntUnion(), 0, 0, true, "empty"}}) {
    Message m(kGpuServiceInterface_SetChoiceId, 0);
    SerializeGpuServiceInterface_SetChoice_Params(&m, c.value);
    // Size and tag are compared as one little-endian word with the tag in the upper half: tag 1
    // and size 16 make 0x0000000100000010.
    EXPECT_EQ(Word64(m, 8), uint64_t{c.tag} << 32 | c.size) << c.name;
    EXPECT_EQ(Word64(m, 16) == 0, c.null_data) << c.name;
    ReportWatch watch;
    // The empty union passes as well, because SetChoice allows a null union. SetValueAndChoice
    // does not and reports code 8 for it, as a later test shows.
    ASSERT_TRUE(ValidateMessageForInterface(&m, GpuServiceInterfaceInfo())) << c.name;
    ServiceSink sink;
    GpuServiceInterfaceStub stub(&sink);
    ASSERT_TRUE(stub.Accept(&m)) << c.name;
    EXPECT_EQ(sink.calls, std::vector<std::string>{"SetChoice " + c.read}) << c.name;
    EXPECT_TRUE(watch.reports().empty()) << c.name;
  }
  // Written out of line, an empty value leaves nothing; any other gets 16 bytes of its own.
  Message m(0, 0);
  PayloadFragment none{&m}, some{&m};
  render::WriteTwoWayIntUnion(TwoWayIntUnion(), &none, false);
  render::WriteTwoWayIntUnion(TwoWayIntUnion::Second(-2), &some, false);
  // An offset of -1 means that nothing was placed in the message, so a caller has nothing to link
  // and its pointer stays null.
  EXPECT_EQ(none.offset, -1);
  // A fatal check, because the read below would otherwise start from a negative offset.
  ASSERT_GE(some.offset, 0);
  TwoWayIntUnion back;
  ASSERT_TRUE(render::ReadTwoWayIntUnion(PayloadReader(&m), some.offset, &back));
  EXPECT_EQ(UnionText(back), "second -2");
}

// --- the GPU service's requests -----------------------------------------------------------------

TEST(GpuServiceTest, EachRequestReadsItsFieldsAndAFailedReadReportsItsOrdinal) {
  testing::EnsureTestSetUp();
  // `validated` and `call` are separate because validator and reader check different things: mode
  // 4 passes the validator and is refused by the reader. `write` is a function so that each
  // message is built inside the loop, just before it is used.
  struct Case {
    const char* name;
    std::function<Message()> write;
    bool validated;          // the request passes its validator
    std::string call;        // the call it makes, or "" when its read fails
    uint32_t ordinal = 0;    // the ordinal a failed read reports
    bool not_reached = false;  // the failure is reported as an impossible case too
  };
  const auto four_state = [](uint32_t mode) {
    return [mode] {
      Message m(kGpuServiceInterface_SetFourStateModeId, 0);
      // The writer gets a mode in range and the patch then puts in the one under test. The mode is
      // the first field, right after the 8-byte struct header.
      SerializeGpuServiceInterface_SetFourStateMode_Params(&m, 0);
      Put32(m, 8, mode);
      return m;
    };
  };
  // Builds one complete request and lets the patch damage it. In its payload, +8 points to the
  // boxed first value, +16 to the size, +24 and +28 hold kinds A and B, and +40 points to the
  // boxed 64-bit value.
  const auto configure = [](std::function<void(Message&)> patch) {
    return [patch] {
      Message m(kGpuServiceInterface_ConfigureSizedId, kMessageExpectsResponse);
      // The flag is needed because ConfigureSized has a reply; ExpectDispatch uses it to pick the
      // responder form.
      Size size{4, 3};
      SerializeGpuServiceInterface_ConfigureSized_Params(&m, 5, size, 16, 10, 7, uint64_t{9});
      patch(m);
      return m;
    };
  };
  // The accepted cases sit right at their limits: mode 3, kind A 16 and kind B 10 are read, while
  // 4, 17 and 11 are refused. A refused read reports the ordinal of its method, which is 19 for
  // the mode and 10 for the sized configuration.
  const std::vector<Case> cases = {
      {"four-state mode 3", four_state(3), true, "SetFourStateMode 3"},
      {"four-state mode 4", four_state(4), true, "", 19, true},
      {"configured in full", configure([](Message&) {}), true, "ConfigureSized 5 4x3 16 10 7 9"},
      {"configured without the boxed values or the size", configure([](Message& m) {
         // Nulls the three pointers. The reader fills in a default for each: -1 for the boxed
         // value, 0x0 for the size and no value for the last. The kinds and the word sit inline
         // and keep what was written.
         Put64(m, 8, 0);
         Put64(m, 16, 0);
         Put64(m, 40, 0);
       }),
       true, "ConfigureSized -1 0x0 16 10 7 none"},
      {"kind A 17", configure([](Message& m) { Put32(m, 24, 17); }), true, "", 10},
      {"kind B 11", configure([](Message& m) { Put32(m, 28, 11); }), true, "", 10},
      {"a negative height", configure([](Message& m) {
         // The pointer at +16 is relative to its own position, so the size struct starts at 16
         // plus the stored distance. Its width is at +8 and its height at +12, after the struct
         // header.
         const uint32_t size = 16 + static_cast<uint32_t>(Word64(m, 16));
         Put32(m, size + 12, static_cast<uint32_t>(-1));
       }),
       true, "", 10},
      {"no optional level",
       [] {
         Message m(kGpuServiceInterface_SetOptionalLevelId, 0);
         // -1 stands for "no level" on both sides: the writer accepts it and the reader gives it
         // back, so the implementation never sees a separate flag.
         SerializeGpuServiceInterface_SetOptionalLevel_Params(&m, -1, 4);
         return m;
       },
       true, "SetOptionalLevel -1 4"},
      {"no token",
       [] {
         Message m(kGpuServiceInterface_SetTokenId, 0);
         SerializeGpuServiceInterface_SetToken_Params(&m, std::nullopt);
         return m;
       },
       true, "SetToken none"},
      {"a kind and a value",
       [] {
         Message m(kGpuServiceInterface_SetValueAndKindId, 0);
         // A negative kind comes through unchanged, unlike the range-checked kinds of
         // ConfigureSized.
         BoxedKind kind{-3};
         SerializeGpuServiceInterface_SetValueAndKind_Params(&m, 8, kind);
         return m;
       },
       true, "SetValueAndKind 8 -3"},
      {"a choice with its texts",
       [] {
         Message m(kGpuServiceInterface_SubmitChoiceAndTextsId, 0);
         AddressBytes bytes{{1, 2, 3}};
         SerializeGpuServiceInterface_SubmitChoiceAndTexts_Params(&m, TwoWayIntUnion::First(4), "t", bytes);
         return m;
       },
       true, "SubmitChoiceAndTexts first 4 t 3"},
      {"an unknown union tag",
       [] {
         Message m(kGpuServiceInterface_SetValueAndChoiceId, 0);
         SerializeGpuServiceInterface_SetValueAndChoice_Params(&m, 1, TwoWayIntUnion::First(4));
         // The union follows the 32-bit value and starts at +16, so its tag is at +20. Tags 0 and
         // 1 are the two members and 2 is neither. The validator refuses it, and so does the
         // reader when it gets the message anyway.
         Put32(m, 20, 2);
         return m;
       },
       false, "", 2},
      {"a trigger",
       [] {
         Message m(kGpuServiceInterface_TriggerKId, 0);
         // A request without fields, and one that the sink does not override, so it shows the
         // default handler being called with ordinal 31.
         SerializeGpuServiceInterface_TriggerK_Params(&m);
         return m;
       },
       true, "default 31"},
  };
  for (const Case& c : cases) {
    Message m = c.write();
    // The outcome does not stop the case: a message the validator refuses still goes to the stub,
    // which shows what the reader does on its own.
    ExpectValidation(c.name, m, GpuServiceInterfaceInfo(), c.validated);
    ServiceSink sink;
    // The stub keeps a pointer to the sink, so the sink is declared first and outlives it. New
    // ones in each round keep calls from leaking into the next case.
    GpuServiceInterfaceStub stub(&sink);
    ::testing::internal::CaptureStderr();
    ExpectDispatch(c.name, stub, m, sink.calls, c.call, c.ordinal);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Checked for each case, so an ordinary refusal, such as kind A 17, must stay silent; only the
    // four-state mode past its range is logged as impossible.
    EXPECT_EQ(log.find("NOTREACHED") != std::string::npos, c.not_reached) << c.name;
  }
}

// Each message breaks one rule and must give exactly one report with the expected code: 8 for a
// required pointer or union that is null, 14 for a map whose two arrays differ in length.
TEST(GpuServiceTest, TheValidatorsRefuseWhatTheirTablesName) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* name;
    std::function<Message()> write;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"a choice-and-texts request with no union",
       [] {
         Message m(kGpuHostSideInterface_ReportChoiceAndTextsId, 0);
         AddressBytes bytes;
         // An empty union is written with size 0, which counts as null. The text and the bytes are
         // present, so the union is the one thing left to refuse.
         SerializeGpuHostSideInterface_ReportChoiceAndTexts_Params(&m, TwoWayIntUnion(), "t", bytes);
         return m;
       },
       8},
      {"a value-and-choice request with no union",
       [] {
         Message m(kGpuServiceInterface_SetValueAndChoiceId, 0);
         SerializeGpuServiceInterface_SetValueAndChoice_Params(&m, 1, TwoWayIntUnion());
         return m;
       },
       8},
      {"a kind request without its kind",
       [] {
         Message m(kGpuServiceInterface_SetValueAndKindId, 0);
         BoxedKind kind;
         SerializeGpuServiceInterface_SetValueAndKind_Params(&m, 1, kind);
         // The value is at +8 and the pointer to the kind at +16. The writer always fills that
         // pointer from the record it is given, so it has to be cleared afterwards.
         Put64(m, 16, 0);
         return m;
       },
       8},
      {"mode values with three modes and two values",
       [] {
         Message m(kGpuServiceInterface_QueryModeValuesId, kMessageIsResponse);
         SerializeGpuServiceInterface_QueryModeValues_ResponseParams(&m, 1, {{0, 1}, {1, 2}, {2, 3}});
         // Two pointers are followed. The one at +16 leads to the map struct, whose pointer to the
         // values is at +16 of that struct; that field in turn leads to the array.
         const uint32_t values = 16 + static_cast<uint32_t>(Word64(m, 16)) + 16;
         const uint32_t array = values + static_cast<uint32_t>(Word64(m, values));
         // An array starts with its byte size and then its count at +4. Lowering the count from 3
         // to 2 leaves three keys against two values.
         Put32(m, array + 4, 2);
         return m;
       },
       14},
      {"a channel reply without its information",
       [] {
         Message m(kGpuServiceInterface_EstablishChannelId, kMessageIsResponse);
         SerializeGpuServiceInterface_EstablishChannel_ResponseParams(&m, 0, gpu::GpuInfoRecord(),
                                                                       testing::SampleGpuFeatures(), {});
         // The pointer at +16 leads to the information record; with it cleared, the other parts of
         // the reply are still complete.
         Put64(m, 16, 0);
         return m;
       },
       8},
  };
  for (const Case& c : cases) {
    Message m = c.write();
    // Starts after the message has been written, so what it collects comes from the validator
    // alone.
    ReportWatch watch;
    // One case belongs to the host-side interface and the others to the service, so the table of
    // validators is picked by method id.
    const InterfaceInfo* info = m.method_id() == kGpuHostSideInterface_ReportChoiceAndTextsId ? GpuHostSideInterfaceInfo()
                                                                                              : GpuServiceInterfaceInfo();
    // Requests and replies of one method have different layouts and separate validators, and the
    // message's own flag says which applies.
    const bool ok = m.is_response() ? ValidateResponseForInterface(&m, info) : ValidateMessageForInterface(&m, info);
    EXPECT_FALSE(ok) << c.name;
    const auto reports = watch.reports();
    // Fatal, because the next line indexes the first report.
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].code, c.code) << c.name << ": " << reports[0].text;
  }
}

// --- replies across a pipe ----------------------------------------------------------------------

class GpuServicePipeTest : public PipePairTest {
 protected:
  // The base set-up comes first because the two calls after it use the pipe pair and threads it
  // provides. The callee is given the stub, so requests from caller_ end in sink_ on the other
  // thread.
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(GpuServiceInterfaceInfo(), &stub_);
    StartCaller(GpuServiceInterfaceInfo());
  }
  // Declared before the stub, whose initializer takes its address; members are destroyed in
  // reverse order, so the stub goes first.
  ServiceSink sink_;
  GpuServiceInterfaceStub stub_{&sink_};
};

TEST_F(GpuServicePipeTest, ModeValuesAndNamedRectsComeBackAndAnAbsentListStaysAbsent) {
  // Set once for both rounds, since answering a query does not use the modes up.
  sink_.modes = {{1, 10}, {4, 40}};
  NamedRectsRecord record;
  record.name = u"rects";
  record.flag = true;
  record.values = {1, 2, 3, 4, 5, 6, 7, 8};
  record.value_a = -1;
  record.value_c = 9;
  // One real record and one absent element, so the comparison at the end also covers a null inside
  // the list, not just a null list.
  std::optional<NamedRectsList> sent = NamedRectsList{{record, std::nullopt}};
  uint64_t value = 0;
  ModeValueMap modes;
  std::vector<std::optional<NamedRectsList>> lists;
  // Automatic reset, because the event is waited on twice. With a manual one the first signal
  // would persist and the second wait would return before the second reply.
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::AUTOMATIC};
  for (bool with_list : {true, false}) {
    // Safe to write from this thread because the wait at the end of the previous round has seen
    // the reply for which the callee read the old value.
    sink_.rects = with_list ? sent : std::nullopt;
    RunOn(caller_thread_, [&] {
      GpuServiceProxy proxy(caller_);
      // This callback does not signal. Both replies come back over the same pipe in the order of
      // the requests, so once the second has arrived the value and the modes are set too.
      proxy.QueryModeValues(21, base::BindOnce(
                                    [](uint64_t* value, ModeValueMap* out, uint64_t v, ModeValueMap map) {
                                      *value = v;
                                      *out = std::move(map);
                                    },
                                    &value, &modes));
      // The callbacks hold plain pointers to locals of the test. These stay valid because each
      // round waits for its last reply before going on.
      proxy.QueryNamedRects(base::BindOnce(
          [](std::vector<std::optional<NamedRectsList>>* lists, base::WaitableEvent* done,
             std::optional<NamedRectsList> list) {
            lists->push_back(std::move(list));
            done->Signal();
          },
          &lists, &done));
    });
    done.Wait();
  }
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(modes, (ModeValueMap{{1, 10}, {4, 40}}));
  ASSERT_EQ(lists.size(), 2u);
  // The whole list is compared, including the absent second element; the line after it checks that
  // a missing list comes back as missing rather than as an empty one.
  EXPECT_EQ(lists[0], sent);
  EXPECT_EQ(lists[1], std::nullopt);
}

TEST_F(GpuServicePipeTest, ARecordsDescriptorReachesTheImplementationAndTheReplyComesBack) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Seven bytes fit in the pipe's buffer, so the write does not wait for a reader. Closing the
  // write end afterwards is what later ends the sink's read loop.
  ASSERT_EQ(::write(fds[1], "through", 7), 7);
  ::close(fds[1]);
  bool accepted = false;
  base::WaitableEvent done;
  RunOn(caller_thread_, [&] {
    GpuServiceProxy proxy(caller_);
    auto record = std::make_unique<render::RecordWithOwnedHandle>();
    // Wider than 32 bits on purpose: it must arrive as 4886718345, and a cut to 32 bits would give
    // 591751049.
    record->value = 0x123456789ull;
    record->word = 5;
    // The file object takes the read end over, and the record carries it into the call, so the
    // test does not close fds[0] itself.
    record->file = PlatformFile(fds[0]);
    proxy.SubmitHandleRecord(std::move(record), SharedRegion(), base::BindOnce(
                                                                    [](bool* out, base::WaitableEvent* done, bool ok) {
                                                                      *out = ok;
                                                                      done->Signal();
                                                                    },
                                                                    &accepted, &done));
  });
  // The flag is written before the signal on the caller's thread, so it can be read here once the
  // wait returns.
  done.Wait();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"SubmitHandleRecord 4886718345 5 through no region"});
}

TEST_F(GpuServicePipeTest, AChannelReplyWithoutAHandleRunsTheCallerWithAnEmptyOne) {
  // Starts as 1 so that the 0 checked below must come from the reply rather than from the initial
  // value.
  IpcHandle channel = 1;
  gpu::GpuInfoRecord info;
  render::GpuChannelCapabilityFlags flags{};
  bool answered = false;
  RunOn(caller_thread_, [&] {
    GpuServiceProxy proxy(caller_);
    gpu::GpuFeatureInfoRecord features;
    // The form with output pointers blocks the caller's thread until the reply is in. That works
    // because the callee answers on a thread of its own.
    answered = proxy.EstablishChannel(3, false, 11, &channel, &info, &features, &flags);
  });
  ASSERT_TRUE(answered);
  // The sink's handle was never set, so the reply carries none. The call still succeeds, with 0 in
  // place of a handle.
  EXPECT_EQ(channel, 0u);
  EXPECT_EQ(info.gl_renderer, "client 3");
  EXPECT_EQ(flags, (render::GpuChannelCapabilityFlags{true, false, true, true, false, true}));
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"EstablishChannel 3 - 11"});
}

// --- the GPU host side --------------------------------------------------------------------------

class HostSink : public GpuHostSideInterfaceDefaults {
 public:
  void ReportGraphicsInfo(gpu::GpuInfoRecord info, gpu::GpuFeatureInfoRecord features,
                          std::optional<gpu::GpuInfoRecord> hardware_info,
                          std::optional<gpu::GpuFeatureInfoRecord> hardware_features, SixTextRecordList texts) override {
    // A missing hardware record shows as "none". For the features the number of workaround ids is
    // recorded, and the last number counts the text records.
    calls.push_back("ReportGraphicsInfo " + info.gl_renderer + " " + features.disabled_extensions + " " +
                    (hardware_info ? hardware_info->gl_renderer : "none") + " " +
                    (hardware_features ? std::to_string(hardware_features->enabled_workaround_ids.size()) : "none") +
                    " " + std::to_string(texts.entries.size()));
    // Moved only after the line above has used its size. The two saved values let a test compare
    // whole contents that the text line reduces to counts.
    last_texts = std::move(texts);
    last_status = features.status;
  }
  void ReportModeAndUrl(bool flag, int32_t mode, std::string url) override {
    // The brackets make an empty URL visible in the recorded line.
    calls.push_back("ReportModeAndUrl " + std::string(flag ? "+ " : "- ") + std::to_string(mode) + " [" + url + "]");
  }
  void ReportChoiceAndTexts(TwoWayIntUnion choice, std::string text, AddressBytes bytes) override {
    calls.push_back("ReportChoiceAndTexts " + UnionText(choice) + " " + text + " " + std::to_string(bytes.bytes.size()));
  }
  void UpdateGraphicsInfo(gpu::GpuInfoRecord info) override {
    calls.push_back("UpdateGraphicsInfo [" + info.gl_renderer + "] " + std::to_string(info.platform_limit));
  }
  void ReportNamedRects(std::optional<NamedRectsList> list) override {
    calls.push_back(std::string("ReportNamedRects ") + (list ? std::to_string(list->records.size()) : "none"));
  }
  std::vector<std::string> calls;
  SixTextRecordList last_texts;
  std::array<gpu::GpuFeatureStatus, gpu::kGpuFeatureTypeCount> last_status{};
};

// The cases separate three outcomes for a missing part: a null URL or information record reads as
// its default, an absent optional stays absent, and a null union is refused by the validator
// although the reader accepts it as empty.
TEST(GpuHostSideTest, GraphicsInformationModesUrlsAndChoicesReadAsTheirRulesSay) {
  testing::EnsureTestSetUp();
  // Six different texts, so two fields swapped between writer and reader would show in the
  // comparison.
  const SixTextRecord six{"1", "2", "3", "4", "5", "6"};
  struct Case {
    const char* name;
    std::function<Message()> write;
    bool validated;
    std::string call;  // "" when the read fails
    uint32_t ordinal = 0;
  };
  const std::vector<Case> cases = {
      {"information without the hardware adapter's",
       [six] {
         Message m(kGpuHostSideInterface_ReportGraphicsInfoId, 0);
         SixTextRecordList texts{{six, six}};
         SerializeGpuHostSideInterface_ReportGraphicsInfo_Params(&m, testing::SampleGpuInfo("used"),
                                                                 testing::SampleGpuFeatures(), std::nullopt,
                                                                 std::nullopt, texts);
         return m;
       },
       true, "ReportGraphicsInfo used GL_EXT_a none none 2"},
      {"information with the hardware adapter's",
       [six] {
         Message m(kGpuHostSideInterface_ReportGraphicsInfoId, 0);
         SixTextRecordList texts{{six}};
         // With both hardware records present the line ends in "hardware 2 1": the renderer, two
         // workaround ids and one text record.
         SerializeGpuHostSideInterface_ReportGraphicsInfo_Params(&m, testing::SampleGpuInfo("used"),
                                                                 testing::SampleGpuFeatures(),
                                                                 testing::SampleGpuInfo("hardware"),
                                                                 testing::SampleGpuFeatures(), texts);
         return m;
       },
       true, "ReportGraphicsInfo used GL_EXT_a hardware 2 1"},
      {"a feature record of eleven statuses",
       [six] {
         Message m(kGpuHostSideInterface_ReportGraphicsInfoId, 0);
         SixTextRecordList texts;
         SerializeGpuHostSideInterface_ReportGraphicsInfo_Params(&m, testing::SampleGpuInfo("used"),
                                                                 testing::SampleGpuFeatures(), std::nullopt,
                                                                 std::nullopt, texts);
         // The status array is the first object the feature record points to.
         const uint32_t features = 16 + static_cast<uint32_t>(Word64(m, 16));
         const uint32_t status = features + 8 + static_cast<uint32_t>(Word64(m, features + 8));
         // The count is at +4 of the array header. The validator lets the changed count through,
         // so the failure with ordinal 0 comes from the reader, which wants a status for each
         // feature type.
         Put32(m, status + 4, 11);
         return m;
       },
       true, "", 0},
      {"mode 6 without a URL",
       [] {
         Message m(kGpuHostSideInterface_ReportModeAndUrlId, 0);
         SerializeGpuHostSideInterface_ReportModeAndUrl_Params(&m, true, 6, "u");
         // The flag is at +8, the mode at +12 and the URL pointer at +16. A null URL is read as an
         // empty string, and 6 is still an accepted mode.
         Put64(m, 16, 0);
         return m;
       },
       true, "ReportModeAndUrl + 6 []"},
      {"mode 7",
       [] {
         Message m(kGpuHostSideInterface_ReportModeAndUrlId, 0);
         SerializeGpuHostSideInterface_ReportModeAndUrl_Params(&m, false, 6, "u");
         // The writer is given mode 6 and the patch raises it by one, past the last accepted mode;
         // the reader then refuses it.
         Put32(m, 12, 7);
         return m;
       },
       true, "", 7},
      {"an empty choice, sent past the validator",
       [] {
         Message m(kGpuHostSideInterface_ReportChoiceAndTextsId, 0);
         AddressBytes bytes{{9}};
         // Here validator and reader disagree: the first refuses the null union, while the second
         // turns it into an empty value and makes the call. An implementation is spared empty
         // choices by the validation step alone.
         SerializeGpuHostSideInterface_ReportChoiceAndTexts_Params(&m, TwoWayIntUnion(), "t", bytes);
         return m;
       },
       false, "ReportChoiceAndTexts empty t 1"},
      {"no information to update",
       [] {
         Message m(kGpuHostSideInterface_UpdateGraphicsInfoId, 0);
         SerializeGpuHostSideInterface_UpdateGraphicsInfo_Params(&m, testing::SampleGpuInfo("x"));
         // With the pointer cleared, the implementation gets a default record: an empty renderer
         // name and a platform limit of 64.
         Put64(m, 8, 0);
         return m;
       },
       true, "UpdateGraphicsInfo [] 64"},
      {"an empty named-rects list",
       [] {
         Message m(kGpuHostSideInterface_ReportNamedRectsId, 0);
         // An engaged optional around an empty list gets a list object of its own, so it reads
         // back as zero records and not as "none".
         std::optional<NamedRectsList> list = NamedRectsList{};
         SerializeGpuHostSideInterface_ReportNamedRects_Params(&m, list);
         return m;
       },
       true, "ReportNamedRects 0"},
      {"no named-rects list",
       [] {
         Message m(kGpuHostSideInterface_ReportNamedRectsId, 0);
         std::optional<NamedRectsList> list;
         SerializeGpuHostSideInterface_ReportNamedRects_Params(&m, list);
         // Checks the wire form as well: an absent list is a null pointer at +8, not an empty
         // object.
         EXPECT_EQ(Word64(m, 8), 0u);
         return m;
       },
       true, "ReportNamedRects none"},
  };
  for (const Case& c : cases) {
    Message m = c.write();
    ExpectValidation(c.name, m, GpuHostSideInterfaceInfo(), c.validated);
    HostSink sink;
    GpuHostSideInterfaceStub stub(&sink);
    ExpectDispatch(c.name, stub, m, sink.calls, c.call, c.ordinal);
    // Just one case has its contents compared in full; for the others the recorded line is enough.
    if (std::string(c.name) == "information with the hardware adapter's") {
      EXPECT_EQ(sink.last_texts.entries, std::vector<SixTextRecord>{six});
      EXPECT_EQ(sink.last_status, testing::SampleGpuFeatures().status);
    }
  }
}

// --- the state update interface -----------------------------------------------------------------

class StateSink : public StateUpdateInterfaceDefaults {
 public:
  void SetSize(Size size) override {
    calls.push_back("SetSize " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  void SetScaledRecord(ScaledRecordHolder holder) override {
    // The 1.0 fallback is supplied by this sink. The reader hands over a holder whose scale is
    // still absent, so a real implementation has to choose its own default.
    const IdEntryScale scale = holder.scale.value_or(IdEntryScale{1.0f, 1.0f});
    calls.push_back("SetScaledRecord " + std::to_string(scale.scale_x) + " " + std::to_string(scale.scale_y));
  }
  void SetTimes(int64_t first, int64_t second) override {
    calls.push_back("SetTimes " + std::to_string(first) + " " + std::to_string(second));
  }
  void SetOptionalValue(std::optional<uint64_t> value) override {
    calls.push_back(std::string("SetOptionalValue ") + (value ? std::to_string(*value) : "none"));
  }
  void QueryStateSync(QueryStateSyncCallback callback) override {
    calls.push_back("QueryStateSync");
    // Two different answers, so a mix-up of their order would be noticed.
    std::move(callback).Run(true, false);
  }
  void OnDefault(uint32_t ordinal) override { calls.push_back("default " + std::to_string(ordinal)); }
  std::vector<std::string> calls;
};

// A null pointer reads as the field's default here: 0x0 for the size and 0 for each time. Refusal
// is kept for a value that is present and wrong, such as a width of -1.
TEST(StateUpdateTest, SizesScalesTimesAndValuesReadWithTheirDefaults) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* name;
    std::function<Message()> write;
    std::string call;  // "" when the read fails
    uint32_t ordinal = 0;
  };
  const std::vector<Case> cases = {
      {"a size",
       [] {
         Message m(kStateUpdateInterface_SetSizeId, 0);
         Size size{3, 2};
         SerializeStateUpdateInterface_SetSize_Params(&m, size);
         return m;
       },
       "SetSize 3x2"},
      {"a size of width -1",
       [] {
         Message m(kStateUpdateInterface_SetSizeId, 0);
         Size size{-1, 2};
         // The writer does not check the sign, so no patch is needed; the reader refuses the width
         // and reports ordinal 2.
         SerializeStateUpdateInterface_SetSize_Params(&m, size);
         return m;
       },
       "", 2},
      {"no size",
       [] {
         Message m(kStateUpdateInterface_SetSizeId, 0);
         Size size{3, 2};
         SerializeStateUpdateInterface_SetSize_Params(&m, size);
         Put64(m, 8, 0);
         return m;
       },
       "SetSize 0x0"},
      {"a holder without its scale",
       [] {
         Message m(kStateUpdateInterface_SetScaledRecordId, 0);
         ScaledRecordHolder holder;
         SerializeStateUpdateInterface_SetScaledRecord_Params(&m, holder);
         // The holder itself is written even when its scale is absent, so the null sits one level
         // deeper than in the case without a size.
         EXPECT_NE(Word64(m, 8), 0u);
         return m;
       },
       "SetScaledRecord 1.000000 1.000000"},
      {"a holder with its scale",
       [] {
         Message m(kStateUpdateInterface_SetScaledRecordId, 0);
         ScaledRecordHolder holder{IdEntryScale{2.0f, 0.5f}};
         // std::to_string prints six decimals, and 2.0 and 0.5 are exact in binary, so the
         // expected text is stable.
         SerializeStateUpdateInterface_SetScaledRecord_Params(&m, holder);
         return m;
       },
       "SetScaledRecord 2.000000 0.500000"},
      {"no times",
       [] {
         Message m(kStateUpdateInterface_SetTimesId, 0);
         SerializeStateUpdateInterface_SetTimes_Params(&m, 5, 6);
         // Each time is behind a pointer of its own. The 5 and 6 stay in the payload, but with the
         // pointers cleared the reader returns 0 for both.
         Put64(m, 8, 0);
         Put64(m, 16, 0);
         return m;
       },
       "SetTimes 0 0"},
      {"no optional value",
       [] {
         Message m(kStateUpdateInterface_SetOptionalValueId, 0);
         SerializeStateUpdateInterface_SetOptionalValue_Params(&m, std::nullopt);
         return m;
       },
       "SetOptionalValue none"},
      {"a signal",
       [] {
         Message m(kStateUpdateInterface_RaiseSignalId, 0);
         SerializeStateUpdateInterface_RaiseSignal_Params(&m);
         return m;
       },
       "default 7"},
  };
  for (const Case& c : cases) {
    Message m = c.write();
    // Every case in this table passes validation, the negative width too, so that refusal belongs
    // to the reader.
    ExpectValidation(c.name, m, StateUpdateInterfaceInfo(), true);
    StateSink sink;
    StateUpdateInterfaceStub stub(&sink);
    ExpectDispatch(c.name, stub, m, sink.calls, c.call, c.ordinal);
  }
}

class StateUpdatePipeTest : public PipePairTest {};

TEST_F(StateUpdatePipeTest, TheQueryIsAnsweredOnlyThroughTheResponderForm) {
  StateSink sink;
  StateUpdateInterfaceStub stub(&sink);
  Message query(kStateUpdateInterface_QueryStateSyncId, 0);
  SerializeStateUpdateInterface_QueryStateSync_Params(&query);
  // QueryStateSync needs somewhere to send its answer, so plain Accept returns false and the sink
  // is not called. This runs before the stub is given to the callee's thread, so no other thread
  // uses it yet.
  EXPECT_FALSE(stub.Accept(&query));
  EXPECT_TRUE(sink.calls.empty());

  StartCallee(StateUpdateInterfaceInfo(), &stub);
  StartCaller(StateUpdateInterfaceInfo());
  // Both start as the opposite of what the sink answers, so the checks below fail if the reply
  // does not write them.
  bool answered = false, first = false, second = true;
  RunOn(caller_thread_, [&] {
    StateUpdateProxy proxy(caller_);
    answered = proxy.QueryStateSync(&first, &second);
  });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  // The reply can reach the caller while the callee's task is still finishing. An empty task run
  // on that thread makes sure the earlier one is done before sink.calls is read from here.
  RunOn(callee_thread_, [] {});
  EXPECT_EQ(sink.calls, std::vector<std::string>{"QueryStateSync"});
}

// --- the endpoint setup interface ---------------------------------------------------------------

class SetupSink : public EndpointSetupInterfaceDefaults {
 public:
  void SubmitSetupRecord(EndpointSetupRecord record) override {
    calls.push_back("SubmitSetupRecord " + std::to_string(record.first) + (record.flag ? " + " : " - ") +
                    std::to_string(record.second) + (record.receiver ? " receiver" : "") +
                    (record.remote.valid() ? " remote" : "") + (record.flags.f2 ? " f2" : ""));
    // The record holds the receiver as a plain handle, which nothing closes by itself, so the sink
    // must do it. The remote is an endpoint object and is left to its destructor.
    if (record.receiver) core::Close(record.receiver);
  }
  void ConnectEndpoints(InterfaceEndpoint receiver, InterfaceEndpoint first, InterfaceEndpoint second, int32_t mode,
                        SharedRegion region) override {
    // " endpoints" appears only when all three are valid, so the loss of any one changes the line.
    calls.push_back("ConnectEndpoints " + std::to_string(mode) +
                    (receiver.valid() && first.valid() && second.valid() ? " endpoints" : "") +
                    (region.valid() ? " region" : " no region"));
  }
  std::vector<std::string> calls;
};

TEST(EndpointSetupTest, ModesPastFourAndRecordsWithoutFlagsAreRefused) {
  testing::EnsureTestSetUp();
  // Collects the far ends of the pipes made by the cases. They stay open while the messages are
  // read and are closed at the end of the test.
  std::vector<IpcHandle> kept;
  const EndpointSetupRecord defaults;
  // The setup record case leaves these two fields alone, so its expected line, "-2 + 4", depends
  // on these defaults.
  EXPECT_TRUE(defaults.flag);
  EXPECT_EQ(defaults.second, 4);
  struct Case {
    const char* name;
    std::function<Message()> write;
    int32_t validation;  // 0 when the request validates, else the code
    std::string call;    // the call made when fed to the stub past validation ("" for a failed read)
  };
  const auto connect = [&kept](uint32_t mode, bool with_region) {
    return [&kept, mode, with_region] {
      Message m(kEndpointSetupInterface_ConnectEndpointsId, 0);
      InterfaceEndpoint receiver = testing::NewPipeEnd(&kept), first = testing::NewPipeEnd(&kept),
                        second = testing::NewPipeEnd(&kept);
      SharedRegion region = with_region ? SharedRegion::Create(64) : SharedRegion();
      // Written with mode 4, the highest accepted one, and patched below to the mode under test.
      // The region has a pointer at +32, which must be null when no region is given.
      SerializeEndpointSetupInterface_ConnectEndpoints_Params(&m, receiver, first, second, 4, region);
      if (!with_region) { EXPECT_EQ(Word64(m, 32), 0u); }
      Put32(m, 28, mode);
      return m;
    };
  };
  const auto submit = [&kept](bool without_flags) {
    return [&kept, without_flags] {
      Message m(kEndpointSetupInterface_SubmitSetupRecordId, 0);
      EndpointSetupRecord record;
      record.first = -2;
      // release() passes ownership of the handle to the record, whose receiver is a plain handle;
      // without it the temporary endpoint would close the pipe end at once.
      record.receiver = testing::NewPipeEnd(&kept).release();
      record.remote = testing::NewPipeEnd(&kept);
      record.flags.f2 = true;
      SerializeEndpointSetupInterface_SubmitSetupRecord_Params(&m, record);
      if (without_flags) {
        // The pointer at +8 leads to the record, and the record's own pointer to its flags is at
        // +32. Clearing it removes a required part, which the validator reports with code 8.
        const uint32_t at = 8 + static_cast<uint32_t>(Word64(m, 8));
        Put64(m, at + 32, 0);
      }
      return m;
    };
  };
  const std::vector<Case> cases = {
      {"mode 4 with a region", connect(4, true), 0, "ConnectEndpoints 4 endpoints region"},
      {"mode 0 without a region", connect(0, false), 0, "ConnectEndpoints 0 endpoints no region"},
      {"mode 5", connect(5, true), 16, ""},
      {"a setup record", submit(false), 0, "SubmitSetupRecord -2 + 4 receiver remote f2"},
      {"a setup record without its flags", submit(true), 8, ""},
  };
  for (const Case& c : cases) {
    Message m = c.write();
    {
      ReportWatch watch;
      // This watch lives in a block of its own, so the reports counted are the validator's and not
      // those the stub makes afterwards.
      const bool ok = ValidateMessageForInterface(&m, EndpointSetupInterfaceInfo());
      EXPECT_EQ(ok, c.validation == 0) << c.name;
      if (!ok) {
        ASSERT_EQ(watch.reports().size(), 1u) << c.name;
        EXPECT_EQ(watch.reports()[0].code, c.validation) << c.name;
      }
    }
    SetupSink sink;
    EndpointSetupInterfaceStub stub(&sink);
    ReportWatch watch;
    // The message goes to the stub even after a refusal. Mode 5 and the missing flags fail there
    // too, so the reader does not depend on the validator for them.
    EXPECT_EQ(stub.Accept(&m), !c.call.empty()) << c.name;
    EXPECT_EQ(sink.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call}) << c.name;
  }
  for (IpcHandle h : kept) core::Close(h);
}

// --- the small helpers of the GPU block ---------------------------------------------------------

TEST(GpuInterfaceValuesTest, ValueFlagArraysU64ArraysAndRemoteOrRecordValues) {
  // [null, {7, set}] over a vector of one entry: a fresh vector of two, the null element default.
  Message m(0, 0);
  // Built by hand: a pointer word, an array of two pointers (8 bytes of header and 2 * 8) and one
  // entry of 24 bytes, with its value at +8 and its flag at +16.
  const uint32_t field = m.Allocate(8);
  const uint32_t array = m.Allocate(24);
  // Byte size and element count of the array. The first element, at +8, is never linked and so
  // stays null.
  const uint32_t header[2] = {24, 2};
  std::memcpy(m.data() + array, header, 8);
  const uint32_t entry = m.Allocate(24);
  InitStructHeader(m.data() + entry, 24);
  const int64_t seven = 7;
  std::memcpy(m.data() + entry + 8, &seven, 8);
  m.data()[entry + 16] = 1;
  LinkPointer(&m, field, PayloadFragment{&m, array});
  LinkPointer(&m, array + 16, PayloadFragment{&m, entry});
  // One entry against two on the wire, so the reader starts from a new vector and {3, true} is
  // lost: the null element becomes {0, false}, not a copy of the old entry.
  std::vector<render::ValueFlagEntry> entries{{3, true}};
  ASSERT_TRUE(render::ReadValueFlagArray(PayloadReader(&m), field, &entries));
  EXPECT_EQ(entries, (std::vector<render::ValueFlagEntry>{{0, false}, {7, true}}));
  // With a vector of the wire's size, the null element keeps its entry.
  entries = {{5, true}, {1, false}};
  ASSERT_TRUE(render::ReadValueFlagArray(PayloadReader(&m), field, &entries));
  EXPECT_EQ(entries, (std::vector<render::ValueFlagEntry>{{5, true}, {7, true}}));

  Message values(0, 0);
  const uint32_t holder = values.Allocate(8);
  PayloadFragment f{&values};
  render::WriteU64Array({1, 0xFFFFFFFFFFFFFFFFull}, &f);
  // ReadScalarArray starts from the field that points to the array, not from the array itself, so
  // the array needs this holder word.
  LinkPointer(&values, holder, f);
  std::vector<uint64_t> back;
  ASSERT_TRUE(ReadScalarArray(PayloadReader(&values), holder, &back));
  EXPECT_EQ(back, (std::vector<uint64_t>{1, 0xFFFFFFFFFFFFFFFFull}));

  render::WordTextRecord record{1, 99, "text", 4};
  std::unique_ptr<render::RemoteOrRecord> value;
  // The text is moved out of the record passed in, as the check for an empty record.text shows, so
  // the caller must not expect its record to survive.
  render::MakeRemoteOrRecordWithRecord(&value, &record);
  ASSERT_NE(value, nullptr);
  // Tag 1 marks the record member; the remote pointer stays null while the record is held.
  EXPECT_EQ(value->tag, 1u);
  EXPECT_EQ(value->remote, nullptr);
  EXPECT_EQ(value->record->word, 99u);
  EXPECT_EQ(value->record->text, "text");
  EXPECT_EQ(value->record->last, 4u);
  EXPECT_TRUE(record.text.empty());
  render::WordTextRecord next{0, 5, "", 0};
  // Replaces the record inside an existing value: both the word and the text are overwritten, so
  // nothing of the first record remains.
  render::SetRemoteOrRecordRecord(value.get(), &next);
  EXPECT_EQ(value->record->word, 5u);
  EXPECT_TRUE(value->record->text.empty());
}

// --- the pixel buffer updater's generated stub ---------------------------------------------------

class UpdaterSink : public PixelBufferUpdaterInterface {
 public:
  void SetPixelBuffer(Size size, SharedRegion) override {
    calls.push_back("SetPixelBuffer " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  void DrawDamage(Rect damage, DrawDamageCallback) override {
    // The reply callback is dropped without being run, which is enough here because the test looks
    // at the recorded call alone.
    calls.push_back("DrawDamage " + std::to_string(damage.x) + " " + std::to_string(damage.width));
  }
  std::vector<std::string> calls;
};

TEST(PixelBufferUpdaterStubTest, NegativeSidesAreRefusedAndFarEdgesHeldToTheRange) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* name;
    std::function<Message()> write;
    std::string call;  // "" when the read fails
    uint32_t ordinal = 0;
  };
  const auto buffer = [](int32_t width, int32_t height) {
    return [width, height] {
      Message m(kPixelBufferUpdaterInterface_SetPixelBufferId, 0);
      Size size{width, height};
      SharedRegion region = SharedRegion::Create(64);
      // The writer takes a negative side as it is, so -1 reaches the reader, which refuses it with
      // ordinal 0.
      SerializePixelBufferUpdaterInterface_SetPixelBuffer_Params(&m, size, region);
      return m;
    };
  };
  const auto damage = [](Rect rect) {
    return [rect] {
      Message m(kPixelBufferUpdaterInterface_DrawDamageId, kMessageExpectsResponse);
      // The captured rect is const inside the lambda, so a copy is made for the writer.
      Rect written = rect;
      SerializePixelBufferUpdaterInterface_DrawDamage_Params(&m, written);
      return m;
    };
  };
  // A far edge past the 32-bit range is pulled back, not refused: x is 0x7fffff00, or 2147483392,
  // and a width of 512 would end beyond 2147483647, so the width becomes 2147483647 - 2147483392 =
  // 255.
  const std::vector<Case> cases = {
      {"a buffer", buffer(4, 2), "SetPixelBuffer 4x2"},
      {"a buffer of width -1", buffer(-1, 2), "", 0},
      {"a rect ending past the range", damage({0x7fffff00, 0, 0x200, 1}), "DrawDamage 2147483392 255"},
      {"a rect of width -1", damage({0, 0, -1, 1}), "", 1},
  };
  for (const Case& c : cases) {
    Message m = c.write();
    UpdaterSink sink;
    PixelBufferUpdaterInterfaceStub stub(&sink);
    // No validation step comes first in this test, so both refusals are the reader's own.
    ExpectDispatch(c.name, stub, m, sink.calls, c.call, c.ordinal);
  }
}

// --- the block's shared checks ------------------------------------------------------------------

TEST(GpuPayloadValidatorsTest, OneRefRequestsWantTheirPointerAndUnionArraysTheirElements) {
  testing::EnsureTestSetUp();
  // {16, 0; +8 null}: field 1 missing.
  uint64_t request[2] = {16, 0};
  {
    ValidationContext context(request, sizeof(request));
    // The validator is called directly on two words in memory. The first gives a struct size of
    // 16, so the header is sound and the null pointer is the one thing to report.
    EXPECT_FALSE(ValidateOneRefRequestC(request, &context));
    EXPECT_EQ(context.error(), 8);
    EXPECT_EQ(context.error_field(), 1);
  }
  // Two inline string unions, the second of size 0; then a count past 0xfffffff.
  struct Case {
    const char* name;
    uint32_t count;
    uint32_t second_size;
    bool ok;
    int32_t error;
  };
  // The limit keeps the array's byte size within 32 bits: 8 + 16 * 0x0fffffff is 0xfffffff8, while
  // one more element would need more than 32 bits. The count is reported with code 4, and a null
  // union inside the array with code 8.
  for (const Case& c : {Case{"two strings", 2, 16, true, 0}, Case{"a null element", 2, 0, false, 8},
                        Case{"a count past the limit", 0x10000000, 16, false, 4}}) {
    // Word 0 the array header, words 1-2 and 3-4 the unions, words 5 and 6 two empty strings.
    std::vector<uint64_t> words(7, 0);
    auto* w32 = reinterpret_cast<uint32_t*>(words.data());
    // The byte size always covers two unions, whatever the count says, so the large count is what
    // breaks the third case.
    w32[0] = 8 + 2 * 16;
    w32[1] = c.count;
    w32[2] = 16;
    // The first union's data pointer is at byte 16 and its string at byte 40, so the relative
    // distance is 24.
    words[2] = 40 - 16;
    w32[6] = c.second_size;
    // The second pointer, at byte 32, must reach byte 48, a distance of 16. With size 0 the union
    // is null and its pointer is left at 0.
    if (c.second_size) words[4] = 48 - 32;
    // Each string is an array header with a byte size of 8 and a count of 0, at bytes 40 and 48,
    // which together fill the 56-byte buffer.
    w32[10] = 8;
    w32[12] = 8;
    ValidationContext context(words.data(), words.size() * 8);
    EXPECT_EQ(ValidateInlineUnionArrayB(words.data(), &context, nullptr), c.ok) << c.name;
    EXPECT_EQ(context.error(), c.ok ? 0 : c.error) << c.name;
  }
}

// Seeds of the render fuzzer (fuzz/ipc/render_corpus/) for these interfaces: the selector bytes
// of render_input.h, then a payload the writers made. Run by hand with BRONTILE_WRITE_CORPUS set.
void WriteRenderSeed(const std::string& name, const InterfaceInfo* info, const Message& m) {
  // Finds the interface and the method by searching the tables, so the selector follows their
  // current order; seeds have to be written again when that order changes. A failed ASSERT leaves
  // this helper but not the test that called it, so the remaining seeds are still tried.
  const char* dir = std::getenv("BRONTILE_WRITE_CORPUS");
  ASSERT_TRUE(dir) << "BRONTILE_WRITE_CORPUS is not set";
  const auto& entries = testing::SmallInterfaceEntries();
  size_t interface = 0, method = 0;
  while (interface < entries.size() && entries[interface].info != info) ++interface;
  ASSERT_LT(interface, entries.size());
  while (method < info->method_count && info->methods[method].method_id != m.method_id()) ++method;
  ASSERT_LT(method, info->method_count);
  // The index shares its byte with the fixed upper bits, so it must stay below 32; index 3 gives
  // 0xE3. In the second byte the top bit marks a reply, so method 5 is written as 0x05 for a
  // request and 0x85 for its response.
  const uint8_t selector[2] = {static_cast<uint8_t>(0xE0 | interface),
                               static_cast<uint8_t>(method | (m.is_response() ? 0x80 : 0))};
  FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(selector, 1, 2, f);
  // The message header is left out, and so are attached handles; the file holds just the two
  // selector bytes and the payload.
  std::fwrite(m.payload(), 1, m.size() - kMessageHeaderSize, f);
  std::fclose(f);
}

// The DISABLED_ prefix makes GoogleTest skip this unless disabled tests are asked for. An ordinary
// run would fail at the missing environment variable.
TEST(RenderGpuCorpus, DISABLED_WriteSeeds) {
  testing::EnsureTestSetUp();
  {
    Message m(kGpuServiceInterface_EstablishChannelId, kMessageIsResponse);
    SerializeGpuServiceInterface_EstablishChannel_ResponseParams(&m, 0, testing::SampleGpuInfo("seed"),
                                                                 testing::SampleGpuFeatures(),
                                                                 {true, false, true, false, true, false});
    WriteRenderSeed("gpu-establish-channel-reply", GpuServiceInterfaceInfo(), m);
  }
  {
    Message m(kGpuHostSideInterface_ReportGraphicsInfoId, 0);
    SixTextRecordList texts{{SixTextRecord{"a", "b", "c", "d", "e", "f"}}};
    SerializeGpuHostSideInterface_ReportGraphicsInfo_Params(&m, testing::SampleGpuInfo("used"),
                                                            testing::SampleGpuFeatures(),
                                                            testing::SampleGpuInfo("hardware"), std::nullopt, texts);
    WriteRenderSeed("gpu-report-graphics-info", GpuHostSideInterfaceInfo(), m);
  }
  {
    Message m(kGpuServiceInterface_QueryModeValuesId, kMessageIsResponse);
    SerializeGpuServiceInterface_QueryModeValues_ResponseParams(&m, 3, {{0, 1}, {2, 5}, {4, 9}});
    WriteRenderSeed("gpu-mode-values-reply", GpuServiceInterfaceInfo(), m);
  }
  {
    Message m(kGpuServiceInterface_SetChoiceId, 0);
    // Produces a union with a tag and a size but a null data pointer, a form that is easy to
    // confuse with an empty union.
    SerializeGpuServiceInterface_SetChoice_Params(&m, TwoWayIntUnion::Second(gpu::kTwoWayNullValue));
    WriteRenderSeed("gpu-set-choice-null-value", GpuServiceInterfaceInfo(), m);
  }
  {
    Message m(kGpuServiceInterface_SubmitChoiceAndTextsId, 0);
    AddressBytes bytes{{1, 2}};
    SerializeGpuServiceInterface_SubmitChoiceAndTexts_Params(&m, TwoWayIntUnion::First(3), "text", bytes);
    WriteRenderSeed("gpu-choice-and-texts", GpuServiceInterfaceInfo(), m);
  }
  {
    Message m(kGpuServiceInterface_ConfigureSizedId, kMessageExpectsResponse);
    Size size{8, 6};
    SerializeGpuServiceInterface_ConfigureSized_Params(&m, 2, size, 16, 10, 1, uint64_t{4});
    WriteRenderSeed("gpu-configure-sized", GpuServiceInterfaceInfo(), m);
  }
  {
    Message m(kGpuServiceInterface_QueryNamedRectsId, kMessageIsResponse);
    NamedRectsRecord record;
    record.name = u"n";
    // The absent second element puts a null pointer inside the list, so the seed covers both kinds
    // of element.
    std::optional<NamedRectsList> list = NamedRectsList{{record, std::nullopt}};
    SerializeGpuServiceInterface_QueryNamedRects_ResponseParams(&m, list);
    WriteRenderSeed("gpu-named-rects-reply", GpuServiceInterfaceInfo(), m);
  }
  {
    Message m(kStateUpdateInterface_SetScaledRecordId, 0);
    ScaledRecordHolder holder{IdEntryScale{2.0f, 3.0f}};
    SerializeStateUpdateInterface_SetScaledRecord_Params(&m, holder);
    WriteRenderSeed("state-update-scaled-record", StateUpdateInterfaceInfo(), m);
  }
  {
    Message m(kEndpointSetupInterface_ConnectEndpointsId, 0);
    // Left empty because a seed stores payload bytes and could not carry real endpoints or a
    // region.
    InterfaceEndpoint receiver, first, second;
    SharedRegion region;
    SerializeEndpointSetupInterface_ConnectEndpoints_Params(&m, receiver, first, second, 4, region);
    WriteRenderSeed("endpoint-setup-connect-mode-4", EndpointSetupInterfaceInfo(), m);
  }
}

}  // namespace
}  // namespace ipc::bindings
