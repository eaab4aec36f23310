// The frame tree sink and its node tree, the display list writer with its mend, the host request,
// frame and query links, and the small shared writers and readers: what each writer puts at each
// offset, what the stubs and reply readers make of null and refused values, and the reports.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/display_list.h"
#include "ipc/bindings/second_block/shapes_and_pairs.h"
#include "ipc/bindings/tests/message_building.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/view_state_samples.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

using testing::CountReports;
using testing::Deref;
using testing::Get;
using testing::Linked;
using testing::P;
using testing::PipeEnd;
using testing::Put;
using testing::Request;

// --- frame tree sink ----------------------------------------------------------------------------

class TreeSink : public FrameTreeSinkDefaults {
 public:
  // Takes the whole list over and counts the call, so a test can tell a refused message (count
  // still 0) from an accepted one that carried an empty list.
  void SetFrameTree(FrameNodeList nodes) override { tree = std::move(nodes), ++trees; }
  // The policy record has no parameter name, so it is destroyed when the call returns. The flags
  // and the endpoint pair are moved into fields and stay readable after the stub is done.
  void CreateFrame(ViewTypedToken typed, FrameTokenVariant variant, int32_t v, std::unique_ptr<FrameOriginPolicyRecord>,
                   std::unique_ptr<NamedFlagsRecord> flags, bool f, FrameToken t,
                   std::unique_ptr<EndpointPairRecord> pair) override {
    typed_token = typed, token_variant = variant, value = v, named_flags = std::move(flags), flag = f, token = t;
    endpoints = std::move(pair);
  }
  FrameNodeList tree;
  int trees = 0;
  Token typed_token, token;
  FrameTokenVariant token_variant;
  int32_t value = 0;
  std::unique_ptr<NamedFlagsRecord> named_flags;
  bool flag = false;
  std::unique_ptr<EndpointPairRecord> endpoints;
};

// Pointer fields are checked in two ways here: Deref follows one to the offset of its target,
// while Get of the raw 64 bits shows that a field was left null.
TEST(FrameTreeSinkTest, TheNodeArrayWritesEmptyListsNullNodesAndEmptyTokenUnions) {
  PipeEnd pipe(FrameTreeSinkInfo());
  FrameTreeSinkProxy proxy(pipe.endpoint);
  proxy.SetFrameTree({});
  Message empty = pipe.Next();
  // An empty list still gets an array of its own, a bare 8-byte header with count 0. A null
  // pointer in this field would be a different message.
  const uint64_t empty_array = Deref(empty, P + 8);
  ASSERT_NE(empty_array, 0u);
  EXPECT_EQ(Get<uint32_t>(empty, empty_array), 8u);
  EXPECT_EQ(Get<uint32_t>(empty, empty_array + 4), 0u);

  proxy.SetFrameTree(testing::SampleFrameTree());
  Message sent = pipe.Next();
  const uint64_t roots = Deref(sent, P + 8);
  // 8 bytes of header plus two 8-byte pointers make 24. Element 0 therefore lies at +8 and element
  // 1 at +16, and a null root keeps its place in the count.
  EXPECT_EQ(Get<uint32_t>(sent, roots), 24u);
  EXPECT_EQ(Get<uint32_t>(sent, roots + 4), 2u);
  EXPECT_EQ(Get<uint64_t>(sent, roots + 16), 0u);  // the null root
  const uint64_t root = Deref(sent, roots + 8);
  // The node's token union lies inline at bytes 16 to 31, not behind a pointer. Its first word is
  // its size, 16 when it holds a token.
  EXPECT_EQ(Get<uint32_t>(sent, root), 80u);
  EXPECT_EQ(Get<uint32_t>(sent, root + 16), 16u);  // the engaged union's size
  EXPECT_EQ(Get<int32_t>(sent, root + 32), -5);
  EXPECT_EQ(Get<uint8_t>(sent, root + 36), 1);
  EXPECT_EQ(Get<uint64_t>(sent, root + 40), 0u);  // no policy record
  EXPECT_EQ(Get<uint64_t>(sent, root + 64), 0u);  // no endpoint pair
  const uint64_t children = Deref(sent, root + 72);
  EXPECT_EQ(Get<uint32_t>(sent, children + 4), 2u);
  EXPECT_EQ(Get<uint64_t>(sent, children + 16), 0u);
  const uint64_t child = Deref(sent, children + 8);
  // The child has no token variant, so all 16 bytes of its inline union must be zero, the size
  // word included. Leftover bytes here would make an absent token look present.
  for (uint64_t b = 16; b < 32; ++b) EXPECT_EQ(Get<uint8_t>(sent, child + b), 0) << b;
  // The validator runs on the same message before the stub does, so a layout the validator rejects
  // shows up here and not as a failed Accept.
  EXPECT_TRUE(FrameTreeSinkMessageValidator(&sent));
  TreeSink sink;
  FrameTreeSinkStub stub(&sink);
  ASSERT_TRUE(stub.Accept(&sent));
  EXPECT_TRUE(testing::SameFrameTree(sink.tree, testing::SampleFrameTree()));
  // Destroying the tree leaves the owner empty, children first.
  DestroyFrameNode(&sink.tree[0]);
  // The list keeps its length: the slot is still there and now holds null, since the function was
  // given the address of the owning pointer.
  EXPECT_EQ(sink.tree[0], nullptr);
}

// Two separate refusals go through one stub. The first breaks a message the proxy wrote correctly,
// the second sends a tree that is well formed except for its depth.
TEST(FrameTreeSinkTest, ANodeWithoutItsTypedTokenOrNestedTooDeepIsRefused) {
  PipeEnd pipe(FrameTreeSinkInfo());
  FrameTreeSinkProxy proxy(pipe.endpoint);
  proxy.SetFrameTree(testing::SampleFrameTree());
  Message sent = pipe.Next();
  // The inner Deref gives the root array, and +8 is its first element, so this is the first root's
  // struct.
  const uint64_t root = Deref(sent, Deref(sent, P + 8) + 8);
  // Zeroing the pointer at +8 removes the root's typed token. Unlike the policy record or the
  // endpoint pair, which may be null, this field is required.
  Put<uint64_t>(&sent, root + 8, 0);
  testing::ReportWatch watch;
  TreeSink sink;
  FrameTreeSinkStub stub(&sink);
  EXPECT_FALSE(stub.Accept(&sent));
  // The list must be refused before the handler runs. A partly read tree must not reach the sink.
  EXPECT_EQ(sink.trees, 0);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 13u);

  FrameNodeList deep;
  // The slot walks down the tree: each pass fills the null slot it points at, appends one null
  // child and moves to that. The address stays valid because each node is on the heap and its
  // child list gets no second element.
  std::unique_ptr<FrameNodeRecord>* slot = &deep.emplace_back();
  // The bounds are inclusive at both ends, so this builds kMaxFrameNodeDepth + 2 nodes. With a
  // limit of 3 it would run for depths 0 to 4 and make five nodes, the last with one null child.
  for (int depth = 0; depth <= kMaxFrameNodeDepth + 1; ++depth) {
    *slot = std::make_unique<FrameNodeRecord>();
    (*slot)->typed_token = {1, 1};
    slot = &(*slot)->children.emplace_back();
  }
  proxy.SetFrameTree(std::move(deep));
  Message too_deep = pipe.Next();
  EXPECT_FALSE(stub.Accept(&too_deep));
}

// The parameters use the same offsets as a node in the tree, from the typed token at +8 to the
// endpoint pair at +64. Without the children pointer at +72 the size is 80 - 8 = 72.
TEST(FrameTreeSinkTest, TheFrameCreationMessageLaysOutANodeWithoutChildren) {
  PipeEnd pipe(FrameTreeSinkInfo());
  FrameTreeSinkProxy proxy(pipe.endpoint);
  auto flags = std::make_unique<NamedFlagsRecord>();
  flags->name = "created";
  proxy.CreateFrame({5, 6}, std::nullopt, 77, nullptr, std::move(flags), true, {0, 0}, nullptr);
  Message sent = pipe.Next();
  EXPECT_EQ(sent.method_id(), kFrameTreeSink_CreateFrameId);
  EXPECT_EQ(Get<uint32_t>(sent, P), 72u);
  // The typed token is two steps away: the field points to a wrapper struct, whose pointer at +8
  // leads to the token itself. The token's first half, 5, is at +8 there.
  const uint64_t wrapper = Deref(sent, P + 8);
  EXPECT_EQ(Get<uint64_t>(sent, Deref(sent, wrapper + 8) + 8), 5u);
  // std::nullopt for the variant leaves the inline union at 16 to 31 all zero, just as in a child
  // node without one.
  for (uint64_t b = 16; b < 32; ++b) EXPECT_EQ(Get<uint8_t>(sent, P + b), 0) << b;
  EXPECT_EQ(Get<int32_t>(sent, P + 32), 77);
  EXPECT_EQ(Get<uint8_t>(sent, P + 36), 1);
  EXPECT_NE(Get<uint64_t>(sent, P + 48), 0u);
  EXPECT_NE(Get<uint64_t>(sent, P + 56), 0u);  // the plain token is always written
  EXPECT_EQ(Get<uint64_t>(sent, P + 64), 0u);
  TreeSink sink;
  FrameTreeSinkStub stub(&sink);
  ASSERT_TRUE(stub.Accept(&sent));
  EXPECT_EQ(sink.typed_token, (Token{5, 6}));
  EXPECT_EQ(sink.token_variant, std::nullopt);
  ASSERT_NE(sink.named_flags, nullptr);
  EXPECT_EQ(sink.named_flags->name, "created");
  EXPECT_EQ(sink.token, (Token{0, 0}));
  EXPECT_EQ(sink.endpoints, nullptr);
}

// The record's last member decides presence. The same 1, 2, 3 give a null pointer with false and a
// struct with true.
TEST(FrameTreeSinkTest, TheOptionalTripleIsNullWhenAbsent) {
  PipeEnd pipe(OptionalTripleSinkInfo());
  OptionalTripleSinkProxy proxy(pipe.endpoint);
  proxy.SetTriple(OptionalTripleRecord{1, 2, 3, false});
  Message absent = pipe.Next();
  EXPECT_EQ(Get<uint64_t>(absent, P + 8), 0u);
  proxy.SetTriple(OptionalTripleRecord{1, 2, 3, true});
  Message present = pipe.Next();
  const uint64_t at = Deref(present, P + 8);
  // The header and three 32-bit values take 8 + 12 = 20 bytes, rounded up to 24. The values lie at
  // 8, 12 and 16, so the third is read at +16.
  EXPECT_EQ(Get<uint32_t>(present, at), 24u);
  EXPECT_EQ(Get<int32_t>(present, at + 16), 3);
}

// --- display list -------------------------------------------------------------------------------

DisplayInfoRecord Display(int64_t id, const char* label) {
  // Builds a display whose parts all survive a round trip, so a list of these can be compared
  // whole after reading. The id and label are what tells two of them apart.
  DisplayInfoRecord display;
  display.id = id;
  display.label = label;
  display.scale = 2.0f;
  display.bounds = {0, 0, 1920, 1080};
  display.work_area = {0, 32, 1920, 1048};
  // The null second space checks that a missing colour space keeps its position in the array.
  display.color_spaces.color_spaces = {graphics::GetSharedSrgbColorSpace(), nullptr};
  // 16 is the largest format that is kept as it is, so these three come back unchanged. A 17 would
  // be written as 0 and break the equality checks.
  display.color_spaces.buffer_formats = {0, 11, 16};
  display.color_spaces.levels = {1, 2, 3, 4, 5, 6, 7, 8};
  display.touch_support = 2;
  display.detected = true;
  return display;
}

// The mend drops later repeats of an id, keeping first occurrences in order, and replaces a
// current id that no display has with the first display's id. What was written is checked by
// reading it back.
TEST(DisplayListTest, RepeatedIdsAndAMissingCurrentDisplayAreMendedWithOneReport) {
  struct Case {
    const char* name;
    std::vector<int64_t> ids;
    int64_t current;
    size_t reports;
    std::vector<int64_t> written;
    int64_t written_current;
  };
  // In {3, 1, 3, 2, 1} the second 3 and the second 1 go, leaving {3, 1, 2}. With {5, 5, 6} and
  // current 4 both mends happen but one report is made. An empty list has no first display to fall
  // back on, so current 4 is reported and still written as 4.
  const Case cases[] = {
      {"consistent", {3, 1, 2}, 1, 0, {3, 1, 2}, 1},
      {"a repeated id", {3, 1, 3, 2, 1}, 2, 1, {3, 1, 2}, 2},
      {"no current display", {7, 8}, 9, 1, {7, 8}, 7},
      {"both", {5, 5, 6}, 4, 1, {5, 6}, 5},
      {"empty", {}, 4, 1, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayListRecord list;
    for (int64_t id : c.ids) list.displays.push_back(Display(id, "d"));
    list.current_id = c.current;
    list.pair = {3, -3};
    Message m(1, 0);
    // The fragment starts with just its message. The serializer sets its offset to where the
    // struct was placed, and the reader below starts from that offset.
    PayloadFragment f{&m};
    EXPECT_EQ(CountReports([&] { SerializeDisplayList(list, &f); }), c.reports);
    DisplayListRecord read;
    ASSERT_TRUE(ReadDisplayList(PayloadReader(&m), f.offset, &read));
    std::vector<int64_t> ids;
    for (const auto& display : read.displays) ids.push_back(display.id);
    EXPECT_EQ(ids, c.written);
    EXPECT_EQ(read.current_id, c.written_current);
    // The pair has no part in the mend and must come through each case untouched.
    EXPECT_EQ(read.pair, (std::pair<int32_t, int32_t>{3, -3}));
  }
}

TEST(DisplayListTest, ADisplayReadsBackEqualAndPixelFormatsPast16AreWrittenAsZero) {
  DisplayListRecord list;
  list.displays = {Display(10, "internal"), Display(11, "external")};
  list.current_id = 11;
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeDisplayList(list, &f);
  // The list's field at +8 leads to the display array, whose first element at +8 leads to the
  // display struct.
  const uint64_t info = Deref(m, Deref(m, f.offset + 8) + 8);
  EXPECT_EQ(Get<uint32_t>(m, info), 72u);
  EXPECT_EQ(Get<uint8_t>(m, info + 28), 0x04);
  EXPECT_EQ(Get<uint16_t>(m, info + 30), 2);
  EXPECT_EQ(Get<int64_t>(m, info + 64), 10);
  const uint64_t spaces = Deref(m, info + 16);
  const uint64_t space_array = Deref(m, spaces + 8);
  EXPECT_EQ(Get<uint32_t>(m, space_array + 4), 2u);
  EXPECT_EQ(Get<uint64_t>(m, space_array + 16), 0u);  // the display without its second space
  // Element 0 is a struct of its own, and its pointer at +8 leads to the serialized colour space
  // as a byte array. The count at +4 is therefore a length in bytes.
  const uint64_t bytes = Deref(m, Deref(m, space_array + 8) + 8);
  EXPECT_EQ(Get<uint32_t>(m, bytes + 4), graphics::kSerializedColorSpaceSize);
  DisplayListRecord read;
  ASSERT_TRUE(ReadDisplayList(PayloadReader(&m), f.offset, &read));
  // Comparing the whole lists also covers what is not read by offset here, such as the second
  // display and the null colour space coming back as null.
  EXPECT_EQ(read, list);

  // Every member of the 72-byte display struct at its own offset: each one distinct, so a member
  // written in another's place shows.
  DisplayInfoRecord all = Display(77, "every member");
  all.scale = 1.25f;
  all.color_depth = 30;
  all.depth_per_component = 10;
  all.monochrome = true;
  all.refresh_rate = 59.94f;
  all.bounds = {-1920, 5, 1920, 1200};
  all.work_area = {-1920, 37, 1920, 1168};
  all.rotation = 270;
  // 0xbeef needs all 16 bits of its field, so a write that kept one byte or ran into the flag byte
  // at 28 would show.
  all.touch_support = 0xbeef;
  all.internal = false;
  all.detected = true;
  all.accelerometer = false;
  all.color_spaces.sdr_white_level = 203.0f;
  all.color_spaces.hdr_max_luminance = 1000.5f;
  DisplayListRecord single;
  single.displays = {all};
  single.current_id = 77;
  single.pair = {-7, 9};
  Message one(1, 0);
  PayloadFragment o{&one};
  SerializeDisplayList(single, &o);
  // The header, the array pointer at 8, the current id at 16 and the pair pointer at 24 make up 32
  // bytes.
  EXPECT_EQ(Get<uint32_t>(one, o.offset), 32u);
  EXPECT_EQ(Get<int64_t>(one, o.offset + 16), 77);
  const uint64_t pair = Deref(one, o.offset + 24);
  EXPECT_EQ(Get<uint32_t>(one, pair), 16u);
  EXPECT_EQ(Get<int32_t>(one, pair + 8), -7);
  EXPECT_EQ(Get<int32_t>(one, pair + 12), 9);
  const uint64_t d = Deref(one, Deref(one, o.offset + 8) + 8);
  // The checks that follow account for the whole struct: the fields run from the scale at 8 to the
  // id at 64, which ends at 72. The pointers to the colour spaces, rectangles and label are at 16,
  // 40, 48 and 56.
  EXPECT_EQ(Get<uint32_t>(one, d), 72u);
  // In a struct header the second word is 0 here, whereas in an array header it holds the element
  // count.
  EXPECT_EQ(Get<uint32_t>(one, d + 4), 0u);
  EXPECT_EQ(Get<float>(one, d + 8), 1.25f);
  EXPECT_EQ(Get<int32_t>(one, d + 12), 30);
  EXPECT_EQ(Get<int32_t>(one, d + 24), 10);
  EXPECT_EQ(Get<uint8_t>(one, d + 28), 0x01 | 0x04) << "monochrome at bit 0, detected at bit 2";
  EXPECT_EQ(Get<uint8_t>(one, d + 29), 0);
  EXPECT_EQ(Get<uint16_t>(one, d + 30), 0xbeef);
  // Exact float comparison is right here, since the value is copied bit for bit with no arithmetic
  // in between.
  EXPECT_EQ(Get<float>(one, d + 32), 59.94f);
  EXPECT_EQ(Get<int32_t>(one, d + 36), 270);
  const struct {
    uint64_t field;
    RectValue rect;
  } rects[] = {{40, all.bounds}, {48, all.work_area}};
  for (const auto& r : rects) {
    const uint64_t rect = Deref(one, d + r.field);
    EXPECT_EQ(Get<uint32_t>(one, rect), 24u);
    EXPECT_EQ(Get<int32_t>(one, rect + 8), r.rect.x);
    EXPECT_EQ(Get<int32_t>(one, rect + 12), r.rect.y);
    EXPECT_EQ(Get<int32_t>(one, rect + 16), r.rect.width);
    EXPECT_EQ(Get<int32_t>(one, rect + 20), r.rect.height);
  }
  const uint64_t label = Deref(one, d + 56);
  // The count is 12, the characters of the label without a terminating zero, and the text starts
  // right after the 8-byte header.
  EXPECT_EQ(Get<uint32_t>(one, label + 4), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.data() + label + 8), 12), "every member");
  EXPECT_EQ(Get<int64_t>(one, d + 64), 77);
  // Its colour spaces: the formats mapped, the eight levels in their own struct, the last two
  // values at 32 and 36.
  const uint64_t c = Deref(one, d + 16);
  // Three pointers at 8, 16 and 24 follow the header, then two floats at 32 and 36, which gives
  // 40.
  EXPECT_EQ(Get<uint32_t>(one, c), 40u);
  const uint64_t format_array = Deref(one, c + 16);
  // The size word holds the exact 20 bytes and is not rounded up to a multiple of 8. Format i lies
  // at 8 + 4 * i, so the 11 is at +12.
  EXPECT_EQ(Get<uint32_t>(one, format_array), 4u * 3 + 8);
  EXPECT_EQ(Get<uint32_t>(one, format_array + 4), 3u);
  EXPECT_EQ(Get<uint32_t>(one, format_array + 12), 11u);
  const uint64_t levels = Deref(one, c + 24);
  EXPECT_EQ(Get<uint32_t>(one, levels), 40u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Get<float>(one, levels + 8 + 4 * i), static_cast<float>(i + 1)) << i;
  EXPECT_EQ(Get<float>(one, c + 32), 203.0f);
  EXPECT_EQ(Get<float>(one, c + 36), 1000.5f);
  DisplayListRecord back;
  ASSERT_TRUE(ReadDisplayList(PayloadReader(&one), o.offset, &back));
  EXPECT_EQ(back, single);
  // The other three flags, alone.
  all.monochrome = all.detected = false;
  // These two make 0x0a where the earlier pair made 0x05, so the two sets share no bit and
  // together fill the low four.
  all.internal = all.accelerometer = true;
  single.displays = {all};
  Message flags(1, 0);
  PayloadFragment fl{&flags};
  SerializeDisplayList(single, &fl);
  EXPECT_EQ(Get<uint8_t>(flags, Deref(flags, Deref(flags, fl.offset + 8) + 8) + 28), 0x02 | 0x08);

  DisplayColorSpacesRecord formats;
  formats.buffer_formats = {17, 11};
  Message odd(1, 0);
  PayloadFragment g{&odd};
  // 17 is past the last known format, so it is reported and written as 0. It is replaced, not
  // dropped: the array keeps two elements (8 + 2 * 4 = 16) and 11 stays second.
  EXPECT_EQ(CountReports([&] { SerializeDisplayColorSpaces(formats, &g); }), 1u);
  const uint64_t array = Deref(odd, g.offset + 16);
  EXPECT_EQ(Get<uint32_t>(odd, array), 16u);
  EXPECT_EQ(Get<uint32_t>(odd, array + 8), 0u);
  EXPECT_EQ(Get<uint32_t>(odd, array + 12), 11u);
  // No formats: the array {8, 0}.
  Message none(1, 0);
  PayloadFragment h{&none};
  SerializeDisplayColorSpaces(DisplayColorSpacesRecord{}, &h);
  const uint64_t empty = Deref(none, h.offset + 16);
  EXPECT_EQ(Get<uint32_t>(none, empty), 8u);
  EXPECT_EQ(Get<uint32_t>(none, empty + 4), 0u);
}

// --- host request link --------------------------------------------------------------------------

class HostRequests : public HostRequestLinkDefaults {
 public:
  // Each handler counts its call before storing anything, so a refusal can be checked by a count
  // that is still 0.
  void SetSize(FrameIntSize s) override { ++calls, size = s; }
  void SetScaledPair(OptionalScaledPair p) override { ++calls, pair = p; }
  // The callback runs inside the handler, so the reply has already been sent when
  // AcceptWithResponder returns and the tests can read it at once.
  void Navigate(FrameUrl u, NavigateCallback callback) override {
    ++calls, url = u;
    std::move(callback).Run();
  }
  void Request(FrameWrappedToken t, int32_t k, HostRequestRecord r, bool u, RequestCallback callback) override {
    ++calls, token = t, kind = k, record = r, urgent = u;
    std::move(callback).Run(true);
  }
  // Answers with the size as the stub delivered it, which makes a saturated width visible in the
  // reply too.
  void MeasureRect(FrameIntRect r, MeasureRectCallback callback) override {
    ++calls, rect = r;
    std::move(callback).Run(r.width, r.height);
  }
  int calls = 0;
  // The starting values differ from what a null field is read as. A size of {0, 0} after the call
  // thus proves that the handler ran with the default.
  FrameIntSize size{-1, -1};
  OptionalScaledPair pair;
  FrameUrl url = FrameUrl::Parse("https://unset.test/");
  FrameWrappedToken token;
  int32_t kind = -1;
  HostRequestRecord record;
  bool urgent = false;
  FrameIntRect rect;
};

// A null size is accepted as {0, 0}, but a negative dimension refuses the message. A rectangle
// that would run past the 32-bit range is cut and accepted.
TEST(HostRequestLinkTest, SizesAndRectsAreRefusedWhenNegativeAndRectsSaturate) {
  testing::ReportWatch watch;
  HostRequests host;
  HostRequestLinkStub stub(&host);
  Message null_size = Request(kHostRequestLink_SetSizeId, 16);
  ASSERT_TRUE(stub.Accept(&null_size));
  EXPECT_EQ(host.size, (FrameIntSize{0, 0}));
  Message negative = Request(kHostRequestLink_SetSizeId, 16);
  // Linked adds a 16-byte struct, points the field at P + 8 to it and returns its offset. The -1
  // goes into the first value after that struct's header.
  Put<int32_t>(&negative, Linked(&negative, P + 8, 16) + 8, -1);
  EXPECT_FALSE(stub.Accept(&negative));
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 1u);

  PipeEnd pipe(HostRequestLinkInfo());
  Message measure = Request(kHostRequestLink_MeasureRectId, 16, kMessageExpectsResponse);
  const uint32_t rect = Linked(&measure, P + 8, 24);
  // 0x7ffffff0 + 0x20 would pass 0x7fffffff, so the width is cut to 0x7fffffff - 0x7ffffff0 = 0xf.
  // The position and the height stay as sent.
  Put<int32_t>(&measure, rect + 8, 0x7ffffff0);
  Put<int32_t>(&measure, rect + 16, 0x20);
  Put<int32_t>(&measure, rect + 20, 4);
  ASSERT_TRUE(stub.AcceptWithResponder(&measure, pipe.endpoint));
  EXPECT_EQ(host.rect, (FrameIntRect{0x7ffffff0, 0, 0xf, 4}));
  Message reply = pipe.Next();
  EXPECT_EQ(Get<int32_t>(reply, P + 8), 0xf);
  // The same message is edited in place and sent again, now with a negative height. Cutting does
  // not apply to this case: it is refused, and its report joins the one from the size.
  Put<int32_t>(&measure, rect + 20, -4);
  EXPECT_FALSE(stub.AcceptWithResponder(&measure, pipe.endpoint));
  ASSERT_EQ(watch.reports().size(), 2u);
  EXPECT_EQ(watch.reports()[1].ordinal, 8u);
}

// A reply has to carry the request id of its request, since that is how the caller finds the
// waiting callback. The sync flag and the trace id are carried over as well.
TEST(HostRequestLinkTest, TheNavigateReplyCarriesTheRequestsIdsAndAnEmptyStruct) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "synchronous" : "asynchronous");
    PipeEnd pipe(HostRequestLinkInfo());
    HostRequests host;
    HostRequestLinkStub stub(&host);
    Message request = Request(kHostRequestLink_NavigateId, 16, kMessageExpectsResponse | (sync ? kMessageIsSync : 0));
    request.set_request_id(0x1122334455667788ull);
    request.set_trace_id(0x99);
    ASSERT_TRUE(stub.AcceptWithResponder(&request, pipe.endpoint));
    // The url field was left null and is read as an empty url, replacing the preset one.
    EXPECT_TRUE(host.url.text().empty());
    Message reply = pipe.Next();
    EXPECT_EQ(reply.method_id(), kHostRequestLink_NavigateId);
    // A synchronous request adds 4 to the reply's flags, turning 2 into 6.
    EXPECT_EQ(reply.flags(), sync ? 6u : 2u);
    EXPECT_EQ(reply.request_id(), 0x1122334455667788ull);
    EXPECT_EQ(reply.trace_id(), 0x99u);
    // Navigate answers with no values, yet the payload is not empty: it holds a struct that is
    // just its 8-byte header.
    EXPECT_EQ(reply.size(), kMessageHeaderSize + 8);
    EXPECT_EQ(Get<uint32_t>(reply, P), 8u);
  }
  Message hash(kHostRequestLink_NavigateId, 0);
  EXPECT_EQ(HostRequestLinkMethodInfo(hash), &HostRequestLink_Navigate_StableHash);
}

TEST(HostRequestLinkTest, TheRequestRefusesAZeroTokenAndAnUnknownKind) {
  struct Case {
    const char* name;
    bool wrapper;
    uint64_t high;
    int32_t kind;
    bool accepted;
  };
  // A token is refused when both halves are zero. With high 9 and the low half left at 0 it is
  // accepted, and a null wrapper means no token at all. Kind 3 is accepted and 4 is not.
  const Case cases[] = {
      {"no token", false, 0, 2, true},
      {"token", true, 9, 3, true},
      {"zero token", true, 0, 2, false},
      {"unknown kind", false, 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ReportWatch watch;
    PipeEnd pipe(HostRequestLinkInfo());
    HostRequests host;
    HostRequestLinkStub stub(&host);
    // The 32 bytes are the header, the token pointer at 8, the kind at 16, the urgent byte at 20
    // and the record pointer at 24.
    Message m = Request(kHostRequestLink_RequestId, 32, kMessageExpectsResponse);
    if (c.wrapper) {
      const uint32_t wrapper = Linked(&m, P + 8, 16);
      Put<uint64_t>(&m, Linked(&m, wrapper + 8, 24) + 8, c.high);
    }
    Put<int32_t>(&m, P + 16, c.kind);
    Put<uint8_t>(&m, P + 20, 1);
    const uint32_t record = Linked(&m, P + 24, 24);
    Put<int32_t>(&m, record + 8, 41);
    // The text is appended to the message first and then linked into the record at +16, because
    // its offset is not known until it has been written.
    PayloadFragment text{&m};
    SerializeStringAsByteArray("why", &text);
    LinkPointer(&m, record + 16, text);
    EXPECT_EQ(stub.AcceptWithResponder(&m, pipe.endpoint), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(host.calls, 0);
      ASSERT_EQ(watch.reports().size(), 1u);
      EXPECT_EQ(watch.reports()[0].ordinal, 7u);
      continue;
    }
    EXPECT_EQ(host.token.has_value(), c.wrapper);
    EXPECT_EQ(host.kind, c.kind);
    EXPECT_EQ(host.record, (HostRequestRecord{41, "why"}));
    EXPECT_TRUE(host.urgent);
  }
}

// The pair struct carries three values. The fourth member of the record, 1 in the last check, is
// not set in the message: the reader adds it to mark the pair as present.
TEST(HostRequestLinkTest, TheScaledPairIsAbsentWhenNullAndMarkedWhenRead) {
  HostRequests host;
  HostRequestLinkStub stub(&host);
  Message null_pair = Request(kHostRequestLink_SetScaledPairId, 16);
  ASSERT_TRUE(stub.Accept(&null_pair));
  EXPECT_EQ(host.pair, std::nullopt);
  Message pair = Request(kHostRequestLink_SetScaledPairId, 16);
  const uint32_t at = Linked(&pair, P + 8, 24);
  Put<int32_t>(&pair, at + 8, 3);
  Put<int32_t>(&pair, at + 12, 4);
  Put<float>(&pair, at + 16, 0.5f);
  ASSERT_TRUE(stub.Accept(&pair));
  EXPECT_EQ(host.pair, (ScaledPairRecord{3, 4, 0.5f, 1}));
}

// --- frame link and query link ------------------------------------------------------------------

TEST(FrameLinkTest, TheScriptMessageWithoutATokenWritesNoTokenStructs) {
  PipeEnd pipe(FrameLinkInfo());
  FrameLinkProxy proxy(pipe.endpoint);
  render_common::TransferableValueMessage without;
  proxy.PostScriptMessage(std::nullopt, "x", "y", std::move(without));
  Message sent = pipe.Next();
  EXPECT_EQ(sent.method_id(), kFrameLink_PostScriptMessageId);
  EXPECT_EQ(Get<uint32_t>(sent, P), 40u);
  EXPECT_EQ(Get<uint64_t>(sent, P + 8), 0u);
  EXPECT_EQ(Deref(sent, P + 16), P + 40);  // the first text follows the params at once
  render_common::TransferableValueMessage with;
  proxy.PostScriptMessage(Token{1, 2}, "x", "y", std::move(with));
  Message tokened = pipe.Next();
  const uint64_t wrapper = Deref(tokened, P + 8);
  EXPECT_EQ(wrapper, P + 40);
  EXPECT_EQ(Get<uint32_t>(tokened, wrapper), 16u);
  const uint64_t token = Deref(tokened, wrapper + 8);
  EXPECT_EQ(Get<uint32_t>(tokened, token), 24u);
  EXPECT_EQ(Get<uint64_t>(tokened, token + 16), 2u);

  proxy.SetNamedFlags(nullptr);
  Message flags = pipe.Next();
  EXPECT_EQ(Get<uint32_t>(flags, P), 16u);
  EXPECT_EQ(Get<uint64_t>(flags, P + 8), 0u);
}

// The readers are called directly on hand-built payloads, so the method id 0 plays no part. Each
// output is filled with other values first, to show that a null pointer overwrites them and does
// not leave them as they were.
TEST(FrameLinkTest, RepliesWithNullPointersReadAsTheirDefaults) {
  Message scaled = Request(0, 16);
  FrameLink_RequestScaled_ResponseParams record;
  record.record.scale = 7;
  PayloadReader scaled_reader(&scaled);
  ASSERT_TRUE(ReadFrameLink_RequestScaled_ResponseParams(scaled_reader, &record));
  // The default scale is 1.0, not 0, so a reader that merely zeroed the record would fail here.
  EXPECT_EQ(record.record.scale, 1.0f);
  EXPECT_TRUE(record.record.list.empty());
  EXPECT_EQ(record.record.count, 0);

  Message times = Request(0, 32);
  FrameLink_RequestTimes_ResponseParams values;
  values.first = values.second = 5;
  PayloadReader times_reader(&times);
  ASSERT_TRUE(ReadFrameLink_RequestTimes_ResponseParams(times_reader, &values));
  EXPECT_EQ(values.first, 0);
  EXPECT_EQ(values.second, 0);

  Message state = Request(0, 24);
  FrameLink_RequestState_ResponseParams text;
  text.text = "left";
  PayloadReader state_reader(&state);
  ASSERT_TRUE(ReadFrameLink_RequestState_ResponseParams(state_reader, &text));
  EXPECT_EQ(text.text, "");

  // A scaled record with a negative count is refused.
  Message negative = Request(0, 16);
  // The count lies at +28 of the 40-byte scaled record.
  Put<int32_t>(&negative, Linked(&negative, P + 8, 40) + 28, -1);
  PayloadReader negative_reader(&negative);
  EXPECT_FALSE(ReadFrameLink_RequestScaled_ResponseParams(negative_reader, &record));
}

// The endpoint lives on its own thread while the test plays the other side by hand on the raw pipe
// handle. It reads the request and writes a reply whose record pointer is null.
TEST(FrameLinkTest, TheScaledRecordForwarderRunsTheCallbackWithTheEmptyRecordForNull) {
  testing::EnsureTestSetUp();
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  base::Thread thread("frame link caller");
  ASSERT_TRUE(thread.Start());
  std::shared_ptr<Endpoint> endpoint;
  base::WaitableEvent answered;
  ScaledRecord received;
  received.scale = 7;
  received.count = 9;
  // The endpoint is created, started and used on the thread whose task runner it was given, and it
  // is released there as well.
  testing::RunOn(thread, [&] {
    endpoint = Endpoint::Create(near, FrameLinkInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    FrameLinkProxy proxy(endpoint);
    proxy.RequestScaled(base::BindOnce([&](FrameLinkScaledRecord record) {
      received = std::move(record);
      answered.Signal();
    }));
  });
  Message request = testing::ReadWhenThere(far);
  ASSERT_TRUE(request.expects_response());
  // The reply repeats the request's method id and, below, its request id. Without the matching
  // request id the pending callback would not be found and the wait would not end.
  Message reply = Request(request.method_id(), 16, kMessageIsResponse);
  reply.set_request_id(request.request_id());
  ASSERT_TRUE(reply.WriteTo(far));
  // The record is filled on the other thread, so it must not be read before this wait returns.
  answered.Wait();
  EXPECT_EQ(received.scale, 1.0f);
  EXPECT_EQ(received.count, 0);
  EXPECT_TRUE(received.list.empty());
  // The endpoint goes first, on its own thread, and the test's end of the pipe is closed after
  // that.
  testing::RunOn(thread, [&] { endpoint.reset(); });
  core::Close(far);
}

// Each interface's lookup gives a function for its own ids and null for an id of the other
// interface, as the last two checks show.
TEST(FrameLinkTest, TheMethodInfoKnowsExactlyTheInterfacesIdsAndTheGivenHashes) {
  struct Case {
    StableHashFunction (*info)(const Message&);
    uint32_t id;
    StableHashFunction hash;  // null: any
  };
  const Case known[] = {
      {FrameLinkMethodInfo, kFrameLink_RequestStateId, &FrameLink_RequestState_StableHash},
      {FrameLinkMethodInfo, kFrameLink_RequestTimesId, &FrameLink_RequestTimes_StableHash},
      {FrameLinkMethodInfo, kFrameLink_BindRemoteAndEndpointId, nullptr},
      {FrameLinkMethodInfo, kFrameLink_Ordinal43Id, nullptr},
      {QueryLinkMethodInfo, kQueryLink_QueryId, &QueryLink_Query_StableHash},
      {QueryLinkMethodInfo, kQueryLink_Ordinal11Id, nullptr},
  };
  for (const Case& c : known) {
    // A message with an id and no payload is enough, since the lookup needs nothing else from it.
    StableHashFunction f = c.info(Message(c.id, 0));
    ASSERT_NE(f, nullptr) << std::hex << c.id;
    if (c.hash != nullptr) { EXPECT_EQ(f, c.hash); }
  }
  EXPECT_EQ(FrameLinkMethodInfo(Message(kQueryLink_QueryId, 0)), nullptr);
  EXPECT_EQ(QueryLinkMethodInfo(Message(kFrameLink_RequestStateId, 0)), nullptr);
}

// --- shared writers and readers -----------------------------------------------------------------

TEST(SharedWritersTest, OutOfRangeKindsAreReportedAndWrittenAsTheirFallbacks) {
  struct Case {
    int32_t kind;
    int32_t written;
    size_t reports;
  };
  // 0 to 4 is the valid range. 4 is thus both a regular kind, written without a report, and the
  // value that 9 and -1 turn into with one.
  for (const Case& c : {Case{0, 0, 0}, Case{3, 3, 0}, Case{4, 4, 0}, Case{9, 4, 1}, Case{-1, 4, 1}}) {
    SCOPED_TRACE(c.kind);
    ShapeRecord shape;
    shape.kind = c.kind;
    Message m(1, 0);
    PayloadFragment f{&m};
    EXPECT_EQ(CountReports([&] { SerializeShapeRecord(shape, &f); }), c.reports);
    EXPECT_EQ(Get<int32_t>(m, f.offset + 8), c.written);
  }
  for (const Case& c : {Case{2, 2, 0}, Case{5, 0, 1}}) {
    RegionStyleRecord style;
    style.kind = c.kind;
    // With the link set, its pointer at +56 must be filled in, while the optional parts left unset
    // stay null at +16 and +40.
    style.link = RegionLink{1, 2, {3, 4}};
    Message m(1, 0);
    PayloadFragment f{&m};
    EXPECT_EQ(CountReports([&] { SerializeRegionStyleRecord(style, &f); }), c.reports);
    EXPECT_EQ(Get<int32_t>(m, f.offset + 80), c.written);
    EXPECT_EQ(Get<uint64_t>(m, f.offset + 16), 0u);  // no offset pair
    EXPECT_EQ(Get<uint64_t>(m, f.offset + 40), 0u);  // no opaque flag
    EXPECT_NE(Get<uint64_t>(m, f.offset + 56), 0u);
  }
  // A null flag set leaves the caller's field 0.
  Message m(1, 0);
  // An 8-byte slot stands in for a pointer field of some struct. Nothing is written for the null
  // set, so the fragment has no target and linking it leaves the slot null.
  const uint32_t field = m.Allocate(8);
  PayloadFragment f{&m};
  SerializeFlagSet(nullptr, &f);
  LinkPointer(&m, field, f);
  EXPECT_EQ(Get<uint64_t>(m, field), 0u);
}

// A null array pointer and an array of null elements mean different things: the first clears the
// list, the second gives a list with that many null entries.
TEST(SharedReadersTest, ANullBlobArrayEmptiesTheListAndTheViewKindIsChecked) {
  BlobEntryList blobs;
  // The list starts with one real entry and one null one, so the clearing is visible and has to
  // cope with both.
  blobs.push_back(std::make_unique<render_common::BlobEntryRecord>("id", "type", 3, UnboundRemote()));
  blobs.push_back(nullptr);
  Message m(1, 0);
  const uint32_t field = m.Allocate(8);
  ASSERT_TRUE(ReadBlobHandleArrayOrClear(PayloadReader(&m), field, &blobs));
  EXPECT_TRUE(blobs.empty());
  // An array of two null entries gives two null entries.
  const uint32_t array = m.Allocate(24);
  Put<uint32_t>(&m, array, 24);
  Put<uint32_t>(&m, array + 4, 2);
  LinkPointer(&m, field, PayloadFragment{&m, array});
  ASSERT_TRUE(ReadBlobHandleArrayOrClear(PayloadReader(&m), field, &blobs));
  EXPECT_EQ(blobs.size(), 2u);

  // 0 and 4 are the ends of the accepted range, with 5 and -3 outside it. The output is compared
  // just for accepted values, so nothing is promised about it after a refusal.
  for (const auto& [value, accepted] : std::vector<std::pair<int32_t, bool>>{{0, true}, {4, true}, {5, false}, {-3, false}}) {
    int32_t out = -1;
    EXPECT_EQ(ReadPickledViewEnumValue(value, &out), accepted) << value;
    if (accepted) { EXPECT_EQ(out, value); }
  }
}

}  // namespace
}  // namespace ipc::bindings
