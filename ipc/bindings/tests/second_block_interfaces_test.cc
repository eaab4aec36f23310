// The second block's receiver, origin, URL, surface, control, lookup, factory and fixed-id
// interfaces with the payload records they carry: the dispatch rules of each (ids of the other
// kind refused, failed reads reported with the method's ordinal and nothing called), the rect
// rule, what the proxies and reply senders write, the records' limits, and the pattern across a
// real process boundary (the child is second_block_interfaces_child.cc).
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "graphics/canvas/image.h"
#include "ipc/bindings/render_records/state_record.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/frame_port_values.h"
#include "ipc/bindings/second_block/gpu_connector_values.h"
#include "render_common/renderer_settings.h"
#include "ipc/bindings/second_block/interface_values.h"
#include "ipc/bindings/second_block/payload_records.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace ipc::bindings {
namespace {

using shared_test::Get;
using shared_test::Linked;
using shared_test::Put;
using shared_test::Request;
using testing::ReportWatch;

// Offsets in these tests count from the start of the message, so this is where the first struct
// begins. A struct opens with 8 header bytes whose first 32-bit word is the struct's size, which
// puts its first field at kPayload + 8.
constexpr uint32_t kPayload = kMessageHeaderSize;

// A rect struct {x, y, width, height} linked from `field`.
void LinkRect(Message* m, uint64_t field, int32_t x, int32_t y, int32_t width, int32_t height) {
  // 24 bytes are the 8 header bytes plus four 32-bit numbers. The values go in unchecked, so a
  // test can also build a rect with a negative side, which the readers refuse.
  const uint32_t at = Linked(m, field, 24);
  Put(m, at + 8, x);
  Put(m, at + 12, y);
  Put(m, at + 16, width);
  Put(m, at + 20, height);
}

// A text16 struct of `units` units linked from `field`.
void LinkText16(Message* m, uint64_t field, uint32_t units) {
  // The text is two hops away: the field points to a 16-byte struct, and the pointer at +8 of that
  // struct leads to the array that holds the units.
  const uint32_t at = Linked(m, field, 16);
  // The space is rounded up to a multiple of 8, while the array header keeps the exact byte count.
  // With 3 units the header says 8 + 6 = 14 and the space is (14 + 7) / 8 * 8 = 16, so the next
  // allocation starts aligned.
  const uint32_t array = m->Allocate((8 + 2 * units + 7) / 8 * 8);
  Put<uint32_t>(m, array, 8 + 2 * units);
  Put<uint32_t>(m, array + 4, units);
  for (uint32_t i = 0; i < units; ++i) Put<char16_t>(m, array + 8 + 2 * i, u'a');
  // Linking comes last because it needs the offset of both ends. The stored pointer is relative to
  // the field that holds it, which is why the tests follow one as field offset plus field value.
  LinkPointer(m, at + 8, PayloadFragment{m, array});
}

using testing::ProxyPipe;

// --- surfaces -------------------------------------------------------------------------------------

class SurfaceImpl : public SurfaceInterface {
 public:
  void SetKindRecord(SurfaceKindRecord record) override { kind_record = record, ++calls; }
  void SetTitle(Text16Field title, int32_t kind) override { this->title = title, this->kind = kind, ++calls; }
  // The title, the kind and the call count go through SetTitle, so one delivery raises the count
  // by one and not by two. The rect list is replaced and not appended to, and its size tells which
  // method delivered last: 1 here, 3 after SetGeometry.
  void SetTitleAndBounds(Text16Field title, int32_t kind, SurfaceRect bounds) override {
    SetTitle(title, kind);
    rects = {bounds};
  }
  void Reset() override { ++calls; }
  // Only the presence of the record is kept. The owned record itself is released when the call
  // returns.
  void SetRecord(OwnedSurfaceRecord record) override { has_record = record != nullptr, ++calls; }
  void SetGeometry(SurfaceRect first, int32_t first_kind, SurfaceRect second, int32_t second_kind, SurfaceRect third,
                   bool visible) override {
    rects = {first, second, third};
    kinds = {first_kind, second_kind};
    this->visible = visible;
    ++calls;
  }
  void BindClient(UnboundReceiver, UnboundRemote) override { ++calls; }
  void BindObserver(UnboundReceiver, UnboundRemote) override { ++calls; }
  int calls = 0;
  // The starting values differ from what an absent field delivers. A null record pointer gives the
  // default record instead of {7, 7}, and a null owner turns has_record from true to false, so a
  // method that was never called can't pass for one that delivered defaults.
  SurfaceKindRecord kind_record{7, 7};
  Text16Field title = u"none";
  int32_t kind = -1;
  std::vector<SurfaceRect> rects;
  std::vector<int32_t> kinds;
  bool visible = false;
  bool has_record = true;
};

// The validator runs first, and a message it refuses never reaches the stub. Both refusals come
// back as the same false, so a test that cares which step refused has to look at the reports or
// call the stub directly.
bool DeliverSurface(SurfaceInterfaceStub* stub, Message* m) {
  return SurfaceInterfaceMessageValidator(m) && stub->Accept(m);
}

// A rect with a negative side fails the whole read, while one whose far edge leaves the 32-bit
// range is accepted with that side shortened. From x = 0x7ffffff0 there are 0x7fffffff -
// 0x7ffffff0 = 0xf units left, so a width of 0x100 arrives as 0xf. The position is never moved.
TEST(SurfaceInterfaceTest, RectsAreRefusedWhenNegativeAndSaturatedAtTheEdge) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* name;
    int32_t rect[4];  // width -2: no rect at all
    bool accepted;
    // Stays empty for the refused cases, where it isn't compared. The lowest 32-bit value is
    // spelled -0x7fffffff - 1 in the table because the literal 0x80000000 would be unsigned and
    // could not initialize a signed field inside braces.
    SurfaceRect delivered;
  } cases[] = {
      {"inside the range", {1, 2, 3, 4}, true, {1, 2, 3, 4}},
      {"far edge past the i32 range", {0x7ffffff0, 0, 0x100, 5}, true, {0x7ffffff0, 0, 0xf, 5}},
      {"negative origin, far edge below the range", {-0x7fffffff - 1, -5, 10, 0}, true, {-0x7fffffff - 1, -5, 10, 0}},
      {"absent", {0, 0, -2, 0}, true, {0, 0, 0, 0}},
      {"negative width", {0, 0, -1, 5}, false, {}},
      {"negative height", {0, 0, 5, -1}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The receiver, stub and watch are made anew for each case, so the count of 0 calls and the
    // single report can't be mixed up with those of an earlier case.
    SurfaceImpl impl;
    SurfaceInterfaceStub stub(&impl);
    ReportWatch watch;
    // 32 bytes hold the header, the title pointer at 8, the kind at 16 and the rect pointer at 24.
    // The title and kind are good in all cases, which leaves the rect as the one thing that can
    // fail the read.
    Message m = Request(kSurfaceInterface_SetTitleAndBoundsId, 32);
    LinkText16(&m, kPayload + 8, 2);
    Put<uint32_t>(&m, kPayload + 16, 4);
    // For the absent case the pointer keeps its 0. That is not an error for this field: the method
    // is called with a rect of four zeros.
    if (c.rect[2] != -2) LinkRect(&m, kPayload + 24, c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
    EXPECT_EQ(DeliverSurface(&stub, &m), c.accepted);
    if (c.accepted) {
      ASSERT_EQ(impl.rects.size(), 1u);
      EXPECT_EQ(impl.rects[0], c.delivered);
      EXPECT_EQ(impl.title, u"aa");
      EXPECT_EQ(impl.kind, 4);
      EXPECT_TRUE(watch.reports().empty());
    } else {
      EXPECT_EQ(impl.calls, 0);
      // The size has to be asserted before the report is indexed. A failed EXPECT would go on and
      // read an element that isn't there.
      ASSERT_EQ(watch.reports().size(), 1u);
      EXPECT_EQ(watch.reports()[0].code, 17);
      EXPECT_EQ(watch.reports()[0].ordinal, 2u);
      EXPECT_EQ(watch.reports()[0].interface_name, kSurfaceInterfaceName);
    }
  }
}

TEST(SurfaceInterfaceTest, DispatchReadsItsTableAndRefusesWhatItDoesNotKnow) {
  testing::EnsureTestSetUp();
  SurfaceImpl impl;
  SurfaceInterfaceStub stub(&impl);
  ReportWatch watch;
  // 5: rects at 8, 24 and 32, kinds at 16 and 20, in declaration order (rect, kind 16, rect 24,
  // kind 20, rect 32, bool).
  Message geometry = Request(kSurfaceInterface_SetGeometryId, 48);
  LinkRect(&geometry, kPayload + 8, 1, 1, 1, 1);
  Put<uint32_t>(&geometry, kPayload + 16, 1);
  Put<uint32_t>(&geometry, kPayload + 20, 2);
  LinkRect(&geometry, kPayload + 24, 2, 2, 2, 2);
  LinkRect(&geometry, kPayload + 32, 3, 3, 3, 3);
  // All eight bits are set, not just the lowest one, and the method must still receive a plain
  // true.
  Put<uint8_t>(&geometry, kPayload + 40, 0xFF);
  ASSERT_TRUE(DeliverSurface(&stub, &geometry));
  EXPECT_EQ(impl.rects, (std::vector<SurfaceRect>{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}));
  EXPECT_EQ(impl.kinds, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(impl.visible);
  // 0 with its record pointer 0: the fixed default record.
  Message kind_record = Request(kSurfaceInterface_SetKindRecordId, 16);
  ASSERT_TRUE(DeliverSurface(&stub, &kind_record));
  // The receiver started with {7, 7}, so equality here means the default record was delivered and
  // the field was not simply left alone.
  EXPECT_EQ(impl.kind_record, kDefaultSurfaceKindRecord);
  // 4 with its owned record absent: a null owner.
  Message record = Request(kSurfaceInterface_SetRecordId, 16);
  ASSERT_TRUE(DeliverSurface(&stub, &record));
  EXPECT_FALSE(impl.has_record);
  // Remembers the count after the three good deliveries. The two refusals that follow must leave
  // it unchanged.
  const int calls = impl.calls;
  // 1 with a kind it does not know: the read fails (ordinal 1); an id past 7 is unknown.
  Message unknown_kind = Request(kSurfaceInterface_SetTitleId, 24);
  Put<uint32_t>(&unknown_kind, kPayload + 16, 5);
  EXPECT_FALSE(DeliverSurface(&stub, &unknown_kind));
  Message past = Request(8, 8);
  // Goes to the stub without the validator in front, so the refusal is known to be the stub's own.
  // The lookup below likewise gives null for this id.
  EXPECT_FALSE(stub.Accept(&past));
  EXPECT_EQ(SurfaceInterfaceMethodInfo(past), nullptr);
  EXPECT_EQ(impl.calls, calls);
  // Two messages were refused but there is one report: the failed read is reported with its
  // method's ordinal, while the unknown id only returns false.
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 1u);
  // Ids 0 to 4 find their own methods' hashes, which differ from each other.
  const StableHashFunction hashes[] = {&SurfaceInterface_SetKindRecord_StableHash, &SurfaceInterface_SetTitle_StableHash,
                                       &SurfaceInterface_SetTitleAndBounds_StableHash, &SurfaceInterface_Reset_StableHash,
                                       &SurfaceInterface_SetRecord_StableHash};
  std::set<uint32_t> values;
  for (uint32_t id = 0; id < 5; ++id) {
    // Compares the address of the function, not the number it returns. The messages here carry an
    // id and no payload, so the lookup has to work from the header alone.
    EXPECT_EQ(SurfaceInterfaceMethodInfo(Message(id, 0)), hashes[id]);
    values.insert(hashes[id]());
  }
  // A set drops duplicates, so two methods with the same hash would leave fewer than five values.
  EXPECT_EQ(values.size(), 5u);
}

TEST(SurfacePeerInterfaceTest, ProxiesWriteTheirStructs) {
  ProxyPipe pipe(SurfacePeerInterfaceInfo());
  SurfacePeerInterfaceProxy proxy(pipe.endpoint);
  // 5 with a null owning pointer: the bool, and 0 at 16; nothing past the 24-byte struct.
  proxy.SetLink(true, nullptr);
  // The pipe hands back the raw message the proxy wrote, and the checks below look at its bytes
  // directly. A mistake shared by the writer and the reader would not show in a round trip, but it
  // does show here.
  Message link = pipe.Next();
  EXPECT_EQ(link.flags(), 0u);
  EXPECT_EQ(link.size(), kPayload + 24);
  EXPECT_EQ(Get<uint8_t>(link, kPayload + 8), 1);
  EXPECT_EQ(Get<uint64_t>(link, kPayload + 16), 0u);
  // With a record: {24, 0; +8 -> {16, 0; +8 -> URL struct}, +16 the four bools}.
  auto info = std::make_unique<SurfaceLinkInfo>();
  info->url = std::make_unique<net::Url>(net::Url::Parse("https://example.com/"));
  info->second = info->fourth = true;
  proxy.SetLink(false, std::move(info));
  Message with_info = pipe.Next();
  // Pointers count from their own field. The record is therefore at the field's offset, kPayload +
  // 16, plus the value stored there.
  const uint64_t record = kPayload + 16 + Get<uint64_t>(with_info, kPayload + 16);
  EXPECT_EQ(Get<uint32_t>(with_info, record), 24u);
  // The four bools share one byte, the first in the lowest bit. The second sets 0x02 and the
  // fourth 0x08, together 0x0a.
  EXPECT_EQ(Get<uint8_t>(with_info, record + 16), 0x0a);
  const uint64_t url_box = record + 8 + Get<uint64_t>(with_info, record + 8);
  EXPECT_EQ(Get<uint32_t>(with_info, url_box), 16u);
  EXPECT_NE(Get<uint64_t>(with_info, url_box + 8), 0u);
  // 3 expects a reply; its hash is tested before the others.
  proxy.CompareBounds({0, 0, 1, 1}, {0, 0, 2, 2}, base::BindOnce([](bool) {}));
  Message compare = pipe.Next();
  // The proxy marks the message as expecting a reply because the method takes a callback. SetLink
  // above has none and its flags are 0.
  EXPECT_EQ(compare.flags(), kMessageExpectsResponse);
  // The 24-byte struct holds its header and two rect pointers, and each rect adds 24 bytes: 8 of
  // header and four 32-bit numbers. That makes 72 bytes after the message header.
  EXPECT_EQ(compare.size(), kPayload + 24 + 2 * 24);
  EXPECT_EQ(SurfacePeerInterfaceMethodInfo(compare), &SurfacePeerInterface_CompareBounds_StableHash);
  EXPECT_EQ(SurfacePeerInterfaceMethodInfo(Message(8, 0)), nullptr);
  proxy.Detach();
  // A method without arguments still sends a struct, which consists of nothing but its 8 header
  // bytes.
  EXPECT_EQ(pipe.Next().size(), kPayload + 8);
}

TEST(SurfacePeerInterfaceTest, OptionalPairsAndEmbeddedMessages) {
  // A disengaged pair reserves nothing and leaves the field 0.
  Message m = Request(1, 16);
  // The size is noted so that the disengaged write can be shown to add no bytes. A struct with
  // zeros in it would read back as an engaged pair {0, 0}, which is a different value.
  const uint32_t before = m.size();
  WriteOptionalIntPair(std::nullopt, &m, kPayload + 8);
  EXPECT_EQ(m.size(), before);
  EXPECT_EQ(Get<uint64_t>(m, kPayload + 8), 0u);
  WriteOptionalIntPair(IntPair{3, -4}, &m, kPayload + 8);
  const uint64_t pair = kPayload + 8 + Get<uint64_t>(m, kPayload + 8);
  EXPECT_EQ(Get<int32_t>(m, pair + 8), 3);
  EXPECT_EQ(Get<int32_t>(m, pair + 12), -4);

  // A message inside a byte array: read through a copy; the received bytes stay as they were.
  testing::EnsureTestSetUp();
  // This is a complete message of its own, with its own header. Inside the callback below the
  // level is therefore found at kPayload + 8 again, counted from the start of the inner message
  // and not of the outer one.
  Message inner = Request(kControlChannelInterface_SetLevelId, 16);
  Put<uint32_t>(&inner, kPayload + 8, 77);
  Message outer = Request(2, 16);
  const uint32_t box = Linked(&outer, kPayload + 8, 16);
  // As with texts, the space is rounded up to 8 while the array header carries the exact size. The
  // reader has to see inner.size() bytes, without the padding.
  const uint32_t array = outer.Allocate((8 + inner.size() + 7) / 8 * 8);
  Put<uint32_t>(&outer, array, 8 + inner.size());
  Put<uint32_t>(&outer, array + 4, inner.size());
  std::memcpy(outer.data() + array + 8, inner.data(), inner.size());
  LinkPointer(&outer, box + 8, PayloadFragment{&outer, array});
  // A copy of the bytes, taken before the read. Comparing them afterwards shows that neither the
  // validator nor the callback, which both get a pointer to a message they could change, worked on
  // the received bytes themselves.
  const std::vector<uint8_t> received(outer.data(), outer.data() + outer.size());
  uint32_t level = 0;
  PayloadReader r(&outer);
  EXPECT_TRUE(ReadEmbeddedMessage(r, kPayload + 8, ControlChannelInterfaceMessageValidator, [&](Message* message) {
    level = PayloadReader(message).Get<uint32_t>(kPayload + 8);
    return true;
  }));
  EXPECT_EQ(level, 77u);
  EXPECT_EQ(std::vector<uint8_t>(outer.data(), outer.data() + outer.size()), received);
  // A failed validation of the inner message: false, and still nothing written.
  Put<uint32_t>(&outer, array + 8 + 12, 0x999);
  // Taken after the damage was done to the inner message, so the comparison below covers only what
  // the failing read might write. The callback there returns true, which leaves the validator as
  // the source of the false. The reader made earlier is used again because the damage changed
  // bytes in place and not the size.
  const std::vector<uint8_t> refused(outer.data(), outer.data() + outer.size());
  EXPECT_FALSE(ReadEmbeddedMessage(r, kPayload + 8, ControlChannelInterfaceMessageValidator,
                                   [](Message*) { return true; }));
  EXPECT_EQ(std::vector<uint8_t>(outer.data(), outer.data() + outer.size()), refused);
  // This offset lies past the 16-byte struct and is not its pointer field. The callback would
  // return true, so the false shows that the read stopped before reaching it.
  EXPECT_FALSE(ReadEmbeddedMessage(r, kPayload + 16 + 8, ControlChannelInterfaceMessageValidator,
                                   [](Message*) { return true; }));
}

// --- control channel, lookup, factories and fixed ids ------------------------------------------

class ControlImpl : public ControlChannelInterface {
 public:
  void SetLevel(uint32_t) override { ++calls; }
  void Flush() override { ++calls; }
  void Attach(UnboundRemote, UnboundReceiver) override { ++calls; }
  // Log is the one method that keeps its argument. The test for unreadable texts relies on the
  // count staying 0.
  void Log(std::string text) override { logged = text, ++calls; }
  void SetMask(uint32_t) override { ++calls; }
  int calls = 0;
  std::string logged;
};

// A painted value written as its 32-byte struct reads back through the render block's reader;
// kind 45's image goes as RGBA whatever order its pixels are kept in.
TEST(SurfacePeerInterfaceTest, PaintedValuesRoundTripThroughTheirReader) {
  // Two pixels, stored as blue, green, red, alpha. The first is blue 0x10, green 0x20, red 0x30
  // and opaque; the second has alpha 0x80, and its colors don't exceed that, as premultiplied
  // colors require.
  const uint8_t bgra[8] = {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0x80};
  graphics::ImageDescription description;
  description.color_info.color_type = graphics::kBgra8888ColorType;
  description.color_info.alpha_type = graphics::kPremulAlphaType;
  description.width = 2;
  description.height = 1;
  FloatPairRecord painted;
  painted.kind = render::kPaintedImageKind;
  // The last argument is the length of a row: 2 pixels of 4 bytes make 8, which is also the size
  // of the whole image since it is one row high.
  painted.image = graphics::MakeBitmapImageFromData(description, graphics::MakeSharedBytesCopy(bgra, 8), 8);
  ASSERT_TRUE(painted.image);
  painted.image_id = 0x1122334455667788ull;
  painted.scale = 2.5f;
  Message m = Request(1, 16);
  WriteFloatPairRecord(painted, &m, kPayload + 8);
  const uint64_t at = kPayload + 8 + Get<uint64_t>(m, kPayload + 8);
  EXPECT_EQ(Get<uint32_t>(m, at), 32u);
  EXPECT_EQ(Get<uint32_t>(m, at + 8), 45u);
  EXPECT_EQ(Get<float>(m, at + 12), 2.5f);
  const uint64_t pair = at + 16 + Get<uint64_t>(m, at + 16);
  EXPECT_EQ(Get<uint32_t>(m, pair), 16u);
  // The 64-bit id travels as two 32-bit halves, the low one first: 0x1122334455667788 is written
  // as 0x55667788 and then 0x11223344.
  EXPECT_EQ(Get<uint32_t>(m, pair + 8), 0x55667788u);
  EXPECT_EQ(Get<uint32_t>(m, pair + 12), 0x11223344u);
  const uint64_t image = at + 24 + Get<uint64_t>(m, at + 24);
  const uint64_t bytes = image + 16 + Get<uint64_t>(m, image + 16);
  // The array counts bytes and not pixels. In the output red and blue have changed places: 30 20
  // 10 ff in memory reads as the little-endian number 0xff102030, and 03 02 01 80 as 0x80010203.
  EXPECT_EQ(Get<uint32_t>(m, bytes + 4), 8u);
  EXPECT_EQ(Get<uint32_t>(m, bytes + 8), 0xff102030u);  // r g b a in memory
  EXPECT_EQ(Get<uint32_t>(m, bytes + 12), 0x80010203u);
  PayloadReader r(&m);
  render::PaintedValue back;
  // The writer's output goes through the reader that the receiving side uses, starting at the
  // struct and not at the field that points to it.
  ASSERT_TRUE(render::ReadPaintedValue(r, at, &back));
  EXPECT_EQ(back.kind, 45u);
  EXPECT_EQ(back.image_id, painted.image_id);
  EXPECT_EQ(back.scale, 2.5f);
  ASSERT_TRUE(back.image);
  EXPECT_EQ(back.image->width(), 2);
  EXPECT_EQ(back.image->height(), 1);

  // Another kind: the default scale, a zero pair and no image, whatever the value held.
  FloatPairRecord plain = painted;
  // The copy still has the scale 2.5, the id and the image. With a kind other than 45 the writer
  // must go by the kind alone and leave all three out.
  plain.kind = 3;
  Message p = Request(1, 16);
  WriteFloatPairRecord(plain, &p, kPayload + 8);
  const uint64_t plain_at = kPayload + 8 + Get<uint64_t>(p, kPayload + 8);
  EXPECT_EQ(Get<uint32_t>(p, plain_at + 8), 3u);
  EXPECT_EQ(Get<float>(p, plain_at + 12), render::kDefaultPaintedScale);
  const uint64_t plain_pair = plain_at + 16 + Get<uint64_t>(p, plain_at + 16);
  EXPECT_EQ(Get<uint64_t>(p, plain_pair + 8), 0u);
  EXPECT_EQ(Get<uint64_t>(p, plain_at + 24), 0u);
  // Kind 45 without an image travels with a null image, which its reader takes.
  FloatPairRecord bare;
  bare.kind = render::kPaintedImageKind;
  Message b = Request(1, 16);
  WriteFloatPairRecord(bare, &b, kPayload + 8);
  const uint64_t bare_at = kPayload + 8 + Get<uint64_t>(b, kPayload + 8);
  EXPECT_EQ(Get<uint64_t>(b, bare_at + 24), 0u);
  PayloadReader br(&b);
  // The value read into still holds the image of the first round trip. The check after this one
  // therefore also shows that the reader clears an old image when the pointer is null.
  EXPECT_TRUE(render::ReadPaintedValue(br, bare_at, &back));
  EXPECT_FALSE(back.image);
}

// The surface flags as a trace dictionary: the name first, then the six flags in order, each
// under its own key.
TEST(SurfacePeerInterfaceTest, FlagsTraceAsADictionaryInOrder) {
  // Flags 1 and 5 are set and the rest keep their defaults. One flag in the middle and one at the
  // end would reveal both a shifted and a reversed order.
  SurfaceFlagsRecord record;
  record.name = "main";
  record.flags[1] = true;
  record.flags[5] = true;
  tracing::proto::HeapBufferedMessage message;
  tracing::TraceArgWriter writer{message.get(), nullptr};
  WriteFlagsTrace(record, &writer);
  // If the bytes can't be decoded, the text becomes "refused", so the failure appears as a
  // readable mismatch instead of access to an empty optional.
  const std::string decoded = tracing::testing::DecodeRaw(message.SerializeAsArray()).value_or("refused");
  std::string expected = "11 {\n  10: \"name\"\n  6: \"main\"\n}\n";
  // The expected flags are written out again rather than taken from the record. False flags have
  // to appear too, as 0: leaving them out would shorten the text and fail the comparison.
  const bool flags[6] = {false, true, false, false, false, true};
  for (int i = 0; i < 6; ++i) {
    expected += std::string("11 {\n  10: \"") + kSurfaceFlagKeys[i] + "\"\n  2: " + (flags[i] ? "1" : "0") + "\n}\n";
  }
  EXPECT_EQ(decoded, expected);
}

TEST(ControlChannelInterfaceTest, AnUnreadableTextReportsItsOrdinal) {
  testing::EnsureTestSetUp();
  ControlImpl impl;
  ControlChannelInterfaceStub stub(&impl);
  ReportWatch watch;
  // The text's array claims more bytes than the message holds: the reader refuses it by itself.
  Message m = Request(kControlChannelInterface_LogId, 16);
  // Only the 8 header bytes are allocated, but the header claims 72 bytes with 64 characters
  // behind it. The array is also the last thing in the message, so following that claim would read
  // beyond its end.
  const uint32_t array = m.Allocate(8);
  Put<uint32_t>(&m, array, 8 + 64);
  Put<uint32_t>(&m, array + 4, 64);
  LinkPointer(&m, kPayload + 8, PayloadFragment{&m, array});
  // The validator is left out on purpose of this check: the stub's reader has to find the bad
  // length without help and report it, and Log must not run.
  EXPECT_FALSE(stub.Accept(&m));
  EXPECT_EQ(impl.calls, 0);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].code, 17);
  EXPECT_EQ(watch.reports()[0].ordinal, 3u);
  EXPECT_EQ(watch.reports()[0].interface_name, kControlChannelInterfaceName);
  Message past = Request(5, 8);
  EXPECT_FALSE(stub.Accept(&past));
}

class LookupImpl : public TextLookupInterface {
 public:
  // These methods answer before they return. The reply is therefore already in the pipe when
  // AcceptWithResponder comes back, and the test can read it without waiting.
  void LookUpText(Text16Field, LookUpTextCallback callback) override { std::move(callback).Run(1); }
  void CurrentValue(CurrentValueCallback callback) override { std::move(callback).Run(2); }
  void CountFor(uint32_t key, CountForCallback callback) override { std::move(callback).Run(key); }
  void HandlesFor(uint32_t, HandlesForCallback callback) override { std::move(callback).Run({}); }
  void HandleFor(Text16Field, HandleForCallback callback) override { std::move(callback).Run(HandleItem(), 4); }
  void Resolve(Text16Field text, PackedValue packed, Text16Field hint, uint32_t flags, Text16Field scope,
               ResolveCallback callback) override {
    this->packed = packed;
    texts = {text, hint, scope};
    this->flags = flags;
    std::move(callback).Run(nullptr);
  }
  // Starts engaged, so that a request without a packed value has to change it. If the stub skipped
  // the argument, the 5 would stay and the comparison with a disengaged value would fail.
  PackedValue packed = 5;
  std::vector<Text16Field> texts;
  uint32_t flags = 0;
};

TEST(TextLookupInterfaceTest, RepliesAndPackedValuesOnTheWire) {
  testing::EnsureTestSetUp();
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  // The endpoint is made from one end of the pipe and used only to send replies. The test reads
  // the other end itself, which lets it look at the raw reply.
  std::shared_ptr<Endpoint> responder = Endpoint::Create(near, TextLookupInterfaceInfo(), nullptr);
  LookupImpl impl;
  TextLookupInterfaceStub stub(&impl);
  // 3 answered with an empty list: the reply struct points to an array {8, 0}; flags 6 for a
  // synchronous request, its ids copied.
  Message request = Request(kTextLookupInterface_HandlesForId, 16, kMessageExpectsResponse | kMessageIsSync);
  // The two ids are arbitrary but have different digits throughout the request id, so a reply that
  // cut, swapped or forgot part of it would be noticed. Without the request id a caller could not
  // match the reply to its request.
  request.set_request_id(0x0102030405060708ull);
  request.set_trace_id(0x44);
  ASSERT_TRUE(TextLookupInterfaceMessageValidator(&request));
  ASSERT_TRUE(stub.AcceptWithResponder(&request, responder));
  Message reply;
  ASSERT_EQ(Message::ReadFrom(far, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.flags(), kMessageIsResponse | kMessageIsSync);
  EXPECT_EQ(reply.request_id(), 0x0102030405060708ull);
  EXPECT_EQ(reply.trace_id(), 0x44u);
  EXPECT_EQ(Get<uint32_t>(reply, kPayload), 16u);
  // An empty list is not a null pointer. The field leads to an array that is only its header, with
  // the size 8 and the count 0, and the reply validator below accepts it.
  const uint64_t array = kPayload + 8 + Get<uint64_t>(reply, kPayload + 8);
  EXPECT_EQ(Get<uint32_t>(reply, array), 8u);
  EXPECT_EQ(Get<uint32_t>(reply, array + 4), 0u);
  EXPECT_TRUE(TextLookupInterfaceReplyValidator(&reply));

  // 5: the packed value's three parts; absent it is disengaged. The reply without a record
  // leaves the field 0.
  for (bool present : {true, false}) {
    // 48 bytes: text at 8, packed value at 16, hint at 24, flags at 32 and scope at 40. The hint
    // is never linked, and its null pointer arrives as an empty text in both passes.
    Message resolve = Request(kTextLookupInterface_ResolveId, 48, kMessageExpectsResponse);
    LinkText16(&resolve, kPayload + 8, 1);
    if (present) {
      const uint32_t packed = Linked(&resolve, kPayload + 16, 16);
      Put<uint16_t>(&resolve, packed + 8, 0x1234);
      Put<uint8_t>(&resolve, packed + 10, 0x56);
      Put<uint8_t>(&resolve, packed + 11, 0x78);
    }
    Put<uint32_t>(&resolve, kPayload + 32, 9);
    LinkText16(&resolve, kPayload + 40, 3);
    ASSERT_TRUE(TextLookupInterfaceMessageValidator(&resolve));
    ASSERT_TRUE(stub.AcceptWithResponder(&resolve, responder));
    // The parts combine from the lowest bits up: 0x1234 in bits 0 to 15, 0x56 in bits 16 to 23 and
    // 0x78 in bits 24 to 31, giving 0x78561234. The absent pass runs second, when the receiver
    // holds that value, so it has to be replaced by a disengaged one.
    EXPECT_EQ(impl.packed, present ? PackedValue(0x78561234u) : std::nullopt);
    EXPECT_EQ(impl.texts, (std::vector<Text16Field>{u"a", u"", u"aaa"}));
    EXPECT_EQ(impl.flags, 9u);
    Message answer;
    ASSERT_EQ(Message::ReadFrom(far, &answer, nullptr), core::kOk);
    EXPECT_EQ(Get<uint64_t>(answer, kPayload + 8), 0u);
  }
  // An id past 5 is unknown to both sides.
  Message past = Request(6, 8, kMessageExpectsResponse);
  EXPECT_FALSE(stub.AcceptWithResponder(&past, responder));
  EXPECT_EQ(TextLookupInterfaceMethodInfo(past), nullptr);
  const std::pair<uint32_t, StableHashFunction> hashes[] = {{0, &TextLookupInterface_LookUpText_StableHash},
                                                            {1, &TextLookupInterface_CurrentValue_StableHash},
                                                            {3, &TextLookupInterface_HandlesFor_StableHash},
                                                            {5, &TextLookupInterface_Resolve_StableHash}};
  for (const auto& [id, hash] : hashes) EXPECT_EQ(TextLookupInterfaceMethodInfo(Message(id, 0)), hash);
  // The test drops its reference to the endpoint and then closes the far end, the only one it
  // still holds as a plain handle. The near end was given to the endpoint.
  responder.reset();
  core::Close(far);
}

TEST(TextLookupInterfaceTest, TheResultRecordStaysAfterAFailedNestedRead) {
  Message m = Request(1, 16);
  // 40 bytes: two numbers at 8 and 12, a text pointer at 16, a third number at 24 and the pointer
  // of the optional value at 32. The text and the optional stay null, which reads as an empty text
  // and a disengaged value.
  const uint32_t record = Linked(&m, kPayload + 8, 40);
  Put<int32_t>(&m, record + 8, 11);
  Put<int32_t>(&m, record + 12, 12);
  Put<int32_t>(&m, record + 24, 13);
  PayloadReader r(&m);
  LookupResultSlot slot = std::make_unique<LookupResultRecord>();
  // Engages the optional in the record that is there before the read. The expected result has it
  // disengaged, so nothing of the old record may be carried over.
  slot->value = 1;
  ASSERT_TRUE(ReadLookupResultSlot(r, kPayload + 8, &slot));
  EXPECT_EQ(*slot, (LookupResultRecord{11, u"", 12, 13, std::nullopt}));
  // Its optional value's pointer leads past the message: false, with the record installed.
  Put<uint64_t>(&m, record + 32, 0x800);
  // Kept to compare addresses, and never followed, since the read may free the record it belongs
  // to. The slot must hold a different record afterwards, even though the read returned false.
  LookupResultRecord* before = slot.get();
  EXPECT_FALSE(ReadLookupResultSlot(r, kPayload + 8, &slot));
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(slot.get(), before);
  // The first number comes before the broken pointer in the struct and is already filled in. A
  // caller must go by the return value: a slot that isn't null does not mean the record is
  // complete.
  EXPECT_EQ(slot->first, 11);
}

class FactoryImpl : public ObjectFactoryInterface {
 public:
  void CreateFirst(IntPairTextRecord, UnboundReceiver, UnboundRemote, CreateFirstCallback callback) override {
    std::move(callback).Run(true);
  }
  void CreateSecond(OwnedSurfaceRecord, UnboundReceiver, UnboundRemote, CreateSecondCallback callback) override {
    std::move(callback).Run(true);
  }
  void CreateThird(OwnedUrlTextEntry, UnboundReceiver, UnboundRemote, CreateThirdCallback callback) override {
    std::move(callback).Run(true);
  }
  // Unlike the other three this method takes no remote, so its struct has a receiver but nothing
  // to read at the place where the others keep one.
  void CreateDetached(IntPairTextRecord record, UnboundReceiver receiver, CreateDetachedCallback callback) override {
    this->record = record;
    got_receiver = receiver.is_valid();
    std::move(callback).Run(true);
  }
  // These values are not the defaults of the record, which makes a delivered default visible.
  IntPairTextRecord record{9, 9, "x"};
  bool got_receiver = false;
};

TEST(ObjectFactoryInterfaceTest, TheDetachedCreationNeverReadsARemote) {
  testing::EnsureTestSetUp();
  FactoryImpl impl;
  ObjectFactoryInterfaceStub stub(&impl);
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  Message m = Request(kObjectFactoryInterface_CreateDetachedId, 24, kMessageExpectsResponse);
  // Appending gives the handle to the message and returns its index, and the index is what the
  // struct carries. From here on the test must not close this end; only the other end is closed
  // below.
  Put<uint32_t>(&m, kPayload + 16, m.AppendHandle(a));
  // Where the others keep their remote: an index no handle has.
  Put<uint32_t>(&m, kPayload + 20, 0x12345678);
  ASSERT_TRUE(ObjectFactoryInterfaceMessageValidator(&m));
  // There is no responder, yet the dispatch succeeds: the callback the receiver gets can be run
  // all the same.
  EXPECT_TRUE(stub.AcceptWithResponder(&m, nullptr));
  // If the stub had tried to read the index at +20, the read would have failed as it does for the
  // creation below and this method would never have been called.
  EXPECT_TRUE(impl.got_receiver);
  // A null record: the destination keeps the defaults it started with.
  EXPECT_EQ(impl.record, IntPairTextRecord{});
  // The others read theirs: the same index fails the read of 0 (ordinal 0).
  ReportWatch watch;
  Message first = Request(kObjectFactoryInterface_CreateFirstId, 32, kMessageExpectsResponse);
  Put<uint32_t>(&first, kPayload + 16, 0xFFFFFFFF);
  Put<uint32_t>(&first, kPayload + 20, 0x12345678);
  EXPECT_FALSE(stub.AcceptWithResponder(&first, nullptr));
  // The watch was made after the detached creation, so this single report belongs to the first
  // creation alone.
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 0u);
  core::Close(b);
}

class RemoteBindImpl : public RemoteBindInterface {
 public:
  // Keeps the version and lets the remote go, which closes its end when the parameter is destroyed
  // at the latest.
  void BindRemote(UnboundRemote remote) override { version = remote.version; }
  uint32_t version = 0;
};

TEST(FixedIdInterfaceTest, OnlyTheirOwnIdsAreKnown) {
  ProxyPipe pipe(RemoteBindInterfaceInfo());
  RemoteBindInterfaceProxy proxy(pipe.endpoint);
  UnboundRemote remote, unused_remote;
  UnboundReceiver receiver;
  ASSERT_TRUE(CreateMessagePipe(&remote, &receiver));
  // Has to be set before the remote is moved into the proxy. The version travels with the handle
  // and comes out at the receiving stub.
  remote.version = 6;
  proxy.BindRemote(std::move(remote));
  // The proxy took the handle out of the caller's remote. Ownership follows the message from there
  // to the stub and on to the receiver.
  EXPECT_FALSE(remote.is_valid());
  Message bind = pipe.Next();
  EXPECT_EQ(bind.method_id(), kRemoteBindInterface_BindRemoteId);
  EXPECT_EQ(bind.flags(), 0u);
  EXPECT_EQ(Get<uint32_t>(bind, kPayload), 16u);
  EXPECT_EQ(RemoteBindInterfaceMethodInfo(bind), &RemoteBindInterface_BindRemote_StableHash);
  RemoteBindImpl impl;
  RemoteBindInterfaceStub stub(&impl);
  ASSERT_TRUE(RemoteBindInterfaceMessageValidator(&bind));
  ASSERT_TRUE(stub.Accept(&bind));
  EXPECT_EQ(impl.version, 6u);
  // Small numbers, which are ordinary ids for other interfaces, are as foreign here as the id of
  // another fixed-id interface. The failing id is added to the output because the loop has no
  // trace of its own.
  for (uint32_t id : {0u, 1u, 0x5c70d209u, kNumberedRecordInterface_PutRecordId}) {
    Message other = Request(id, 16);
    EXPECT_FALSE(stub.Accept(&other)) << id;
    EXPECT_EQ(RemoteBindInterfaceMethodInfo(other), nullptr) << id;
  }
  EXPECT_EQ(NumberedRecordInterfaceMethodInfo(Message(kNumberedRecordInterface_PutRecordId, 0)), &NumberedRecordInterface_PutRecord_StableHash);
  EXPECT_NE(NumberedRecordInterfaceMethodInfo(Message(kNumberedRecordInterface_PutNumberId, 0)), nullptr);
  EXPECT_EQ(NumberedRecordInterfaceMethodInfo(Message(0, 0)), nullptr);
}

class BinderImpl : public NamedReceiverBinder {
 public:
  // The name replaces "none", so that text still being there means the method was not called.
  void BindNamedReceiver(uint32_t, uint32_t, std::string name, UnboundReceiver) override { this->name = name; }
  std::string name = "none";
};

TEST(NamedReceiverBinderTest, AnotherIdIsRefusedAndTakesNothing) {
  testing::EnsureTestSetUp();
  BinderImpl impl;
  NamedReceiverBinderStub stub(&impl);
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  // The binder knows the id 0 and no other. The message is otherwise given a real handle, so the
  // test can see whether a refusal takes it.
  Message m = Request(1, 32);
  Put<uint32_t>(&m, kPayload + 24, m.AppendHandle(a));
  EXPECT_FALSE(stub.Accept(&m));
  EXPECT_EQ(NamedReceiverBinderMethodInfo(m), nullptr);
  EXPECT_EQ(impl.name, "none");
  // The handle is still the message's.
  EXPECT_EQ(m.TakeHandle(0), a);
  // Both ends are closed here because the refused dispatch left the handle in the message and the
  // test took it back. Had the stub consumed it, this close would hit a handle that no longer
  // belongs to the test.
  core::Close(a);
  core::Close(b);
  EXPECT_EQ(NamedReceiverBinderMethodInfo(Message(0, 0)), &NamedReceiverBinder_BindNamedReceiver_StableHash);
}

// --- URL entries ----------------------------------------------------------------------------------

class UrlEntryImpl : public UrlEntryInterface {
 public:
  // The list is moved into the receiver because its elements are owned pointers, some of which can
  // be null. Whoever reads it has to test an element before following it.
  void AddEntries(UrlTextEntryList entries, int32_t kind, AddEntriesCallback callback) override {
    this->entries = std::move(entries);
    this->kind = kind;
    std::move(callback).Run(true);
  }
  void AddEntry(OwnedUrlTextEntry, AddEntryCallback callback) override { std::move(callback).Run(true); }
  void CountEntries(CountEntriesCallback callback) override { std::move(callback).Run(0); }
  void RemoveByText(std::string, RemoveByTextCallback callback) override { std::move(callback).Run(true); }
  void ReplaceEntries(UrlTextEntryList, ReplaceEntriesCallback callback) override { std::move(callback).Run(true); }
  void SetLimit(uint32_t, SetLimitCallback callback) override { std::move(callback).Run(true); }
  void Open(UrlValueField, OpenCallback callback) override { std::move(callback).Run(true); }
  void Forget(UrlValueField, ForgetCallback callback) override { std::move(callback).Run(true); }
  void Describe(std::string text, DescribeCallback callback) override { std::move(callback).Run(text); }
  void Clear(ClearCallback callback) override {
    ++clears;
    std::move(callback).Run(true);
  }
  void AddHolder(OwnedUrlTextEntryHolder holder, AddHolderCallback callback) override {
    ++holders;
    // The answer tells the sender whether a holder arrived, while the counter tells the test
    // whether the method ran at all.
    std::move(callback).Run(holder != nullptr);
  }
  UrlTextEntryList entries;
  int32_t kind = -1;
  int clears = 0, holders = 0;
};

TEST(UrlEntryInterfaceTest, NullElementsStayNullAndFailedHoldersAreFreed) {
  testing::EnsureTestSetUp();
  UrlEntryImpl impl;
  UrlEntryInterfaceStub stub(&impl);
  ReportWatch watch;
  // 0: three elements, the middle one null.
  Message add = Request(kUrlEntryInterface_AddEntriesId, 24, kMessageExpectsResponse);
  // The list is an array of pointers, 8 header bytes and 8 for each element. Element i sits at
  // array + 8 + 8 * i, and element 1 is never linked, so its pointer stays 0.
  const uint32_t array = add.Allocate(8 + 3 * 8);
  Put<uint32_t>(&add, array, 8 + 3 * 8);
  Put<uint32_t>(&add, array + 4, 3);
  LinkPointer(&add, kPayload + 8, PayloadFragment{&add, array});
  for (uint32_t i : {0u, 2u}) {
    // The entry has a URL pointer at 8, left null here, and its text at 16. The text array has a
    // size of 9, the header and one character, in 16 allocated bytes. The characters come from the
    // index: 'a' for 0 and 'c' for 2.
    const uint32_t entry = Linked(&add, array + 8 + 8 * i, 24);
    const uint32_t text = add.Allocate(16);
    Put<uint32_t>(&add, text, 9);
    Put<uint32_t>(&add, text + 4, 1);
    Put<char>(&add, text + 8, static_cast<char>('a' + i));
    LinkPointer(&add, entry + 16, PayloadFragment{&add, text});
  }
  Put<uint32_t>(&add, kPayload + 16, 3);
  ASSERT_TRUE(UrlEntryInterfaceMessageValidator(&add));
  ASSERT_TRUE(stub.AcceptWithResponder(&add, nullptr));
  // The null element keeps its place. Dropping it would move "c" to index 1 and break any caller
  // that relies on positions.
  ASSERT_EQ(impl.entries.size(), 3u);
  EXPECT_EQ(impl.entries[0]->text, "a");
  EXPECT_EQ(impl.entries[1], nullptr);
  EXPECT_EQ(impl.entries[2]->text, "c");
  EXPECT_EQ(impl.kind, 3);
  // A kind the converter refuses fails the read of 0.
  Message kind = Request(kUrlEntryInterface_AddEntriesId, 24, kMessageExpectsResponse);
  Put<uint32_t>(&kind, kPayload + 16, 4);
  // The highest kind sent before, 3, was accepted and 4 is not. The list in this message is null,
  // and the expected report names ordinal 0.
  EXPECT_FALSE(stub.AcceptWithResponder(&kind, nullptr));

  // 10: the holder's entry reads, its text does not (past the message): the holder built so far is
  // freed (asan sees it) and nothing is called.
  Message holder = Request(kUrlEntryInterface_AddHolderId, 16, kMessageExpectsResponse);
  // The holder has its entry pointer at 8 and its text pointer at 16. The entry is good and is
  // built first; the text pointer then leads 0x4000 bytes on, far beyond this small message, so
  // the read fails with a half-built holder in hand.
  const uint32_t h = Linked(&holder, kPayload + 8, 24);
  Linked(&holder, h + 8, 24);
  Put<uint64_t>(&holder, h + 16, 0x4000);
  EXPECT_FALSE(stub.AcceptWithResponder(&holder, nullptr));
  EXPECT_EQ(impl.holders, 0);
  // An id past 10 is unknown.
  Message past = Request(11, 8, kMessageExpectsResponse);
  EXPECT_FALSE(stub.AcceptWithResponder(&past, nullptr));
  const std::vector<BadMessageReport> reports = watch.reports();
  // Three messages were refused and two reports exist: the failed reads are reported in the order
  // they happened, and the unknown id 11 adds none.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_EQ(reports[1].ordinal, 10u);
  EXPECT_FALSE(reports[1].is_response);
}

TEST(UrlEntryInterfaceTest, TheOptionalOfATextPairIsEngagedOnlyWhenPresent) {
  struct Case {
    const char* name;
    const char* option;  // null: no pointer
    std::optional<std::string> read;
  } cases[] = {{"absent", nullptr, std::nullopt}, {"present and empty", "", ""}, {"present", "b", "b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = Request(1, 24);
    // Writes the characters behind what the message already holds and then links them. The message
    // is captured by reference, so the offsets passed in always belong to the message of the
    // current case.
    auto text = [&m](uint64_t field, const std::string& t) {
      PayloadFragment f{&m};
      SerializeStringAsByteArray(t, &f);
      LinkPointer(&m, static_cast<uint32_t>(field), f);
    };
    text(kPayload + 8, "a");
    if (c.option) text(kPayload + 16, c.option);
    PayloadReader r(&m);
    // Both members hold old values. An absent option therefore has to be cleared by the read, and
    // an empty one has to become "", which is engaged and not the same as absent.
    StringAndOptionalString pair{"old", "old"};
    ASSERT_TRUE(ReadStringAndOptionalString(r, kPayload, &pair));
    EXPECT_EQ(pair.text, "a");
    EXPECT_EQ(pair.option, c.read);
  }
}

// --- payload records ------------------------------------------------------------------------------

// An icon resource {40, 0} at byte 32 whose type has `units` units and whose sizes are `sizes`.
Message IconMessage(uint32_t units, std::vector<std::pair<int32_t, int32_t>> sizes) {
  // The message starts with no payload, so the first allocation lies directly behind the header,
  // at kPayload. That is where the tests read the record.
  Message m(1, 0);
  const uint32_t at = m.Allocate(40);
  // Allocating only reserves the bytes. The struct's size has to be written separately.
  InitStructHeader(m.data() + at, 40);
  // The type goes to +16 and the sizes to +24. The other two pointers of the 40-byte struct, at +8
  // and +32, stay null and read as an empty source and no purposes.
  LinkText16(&m, at + 16, units);
  const uint32_t array = m.Allocate(8 + 8 * static_cast<uint32_t>(sizes.size()));
  Put<uint32_t>(&m, array, 8 + 8 * static_cast<uint32_t>(sizes.size()));
  Put<uint32_t>(&m, array + 4, static_cast<uint32_t>(sizes.size()));
  LinkPointer(&m, at + 24, PayloadFragment{&m, array});
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    // Each size is a struct of its own, reached through a pointer in the array: 8 header bytes,
    // the width at +8 and the height at +12. Negative numbers are written as they are.
    const uint32_t size = Linked(&m, array + 8 + 8 * i, 16);
    Put(&m, size + 8, sizes[i].first);
    Put(&m, size + 12, sizes[i].second);
  }
  return m;
}

// A type may have up to 4096 units, so 4097 is the first length refused. A size of 0 by 0 is
// valid, but one negative side in one size fails the whole record, even when a good size came
// before it.
TEST(PayloadRecordsTest, IconTextsAndSizesHaveLimits) {
  struct Case {
    const char* name;
    uint32_t units;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    bool read;
  } cases[] = {
      {"4096 units", 4096, {{16, 16}}, true},
      {"4097 units", 4097, {{16, 16}}, false},
      {"a negative width", 1, {{16, 16}, {-1, 10}}, false},
      {"a negative height", 1, {{10, -1}}, false},
      {"sizes of 0", 0, {{0, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = IconMessage(c.units, c.sizes);
    PayloadReader r(&m);
    render_common::IconResourceRecord icon;
    // Shows whether the reader touches the text before it has checked the length. Checking first
    // means that an oversized text costs no copy.
    icon.type = u"kept";
    EXPECT_EQ(ReadIconResourceRecord(r, kPayload, &icon), c.read);
    // A refused text was never copied.
    if (c.units > kMaxRecordText16Units) { EXPECT_EQ(icon.type, u"kept"); }
    // After a failed read the record may be partly filled, so its contents are compared only for
    // the cases that succeed.
    if (c.read) {
      EXPECT_EQ(icon.type.size(), c.units);
      EXPECT_EQ(icon.sizes.size(), c.sizes.size());
      EXPECT_TRUE(icon.purposes.empty());
    }
  }
  // Written and read back.
  render_common::IconResourceRecord icon{"https://example.com/icon.png", u"image/png", {{48, 48}, {0, 0}}, {1, 2}};
  Message m(1, 0);
  // The fragment begins in a message without payload, so the writer's struct lands at kPayload,
  // where the reader below looks for it.
  PayloadFragment f{&m};
  WriteIconResourceRecord(icon, &f);
  PayloadReader r(&m);
  render_common::IconResourceRecord back;
  ASSERT_TRUE(ReadIconResourceRecord(r, kPayload, &back));
  EXPECT_TRUE(render_common::IconRecordsEqual(back, icon));
  EXPECT_EQ(back.purposes, icon.purposes);
}

TEST(PayloadRecordsTest, FourValuesOptionalsAndOverrides) {
  // The kind past 4 reads as 4; absent values are 0; the first pair derives its milliseconds.
  Message m(1, 0);
  // 48 bytes: the kind at 8, the flag at 12 and four pointers from 16 on. Each value has a 16-byte
  // struct of its own, so a null pointer can stand for an absent value. Here only the first is
  // linked.
  const uint32_t at = m.Allocate(48);
  InitStructHeader(m.data() + at, 48);
  Put<uint32_t>(&m, at + 8, 7);
  Put<uint8_t>(&m, at + 12, 0xFF);
  const uint32_t value = Linked(&m, at + 16, 16);
  Put<uint64_t>(&m, value + 8, 5000);
  PayloadReader r(&m);
  FourValueRecord four;
  ASSERT_TRUE(ReadFourValueRecord(r, at, &four));
  // An unknown kind is lowered to the last known one and does not fail the read, in contrast to
  // the surface kinds above, where an unknown number refuses the message.
  EXPECT_EQ(four.kind, 4u);
  EXPECT_TRUE(four.flag);
  EXPECT_EQ(four.values[0], 5000u);
  EXPECT_EQ(four.values[1], 0u);
  // The derived number is the value divided by 1000: 5000 gives 5.
  EXPECT_EQ(four.derived[0], 5u);

  // An override without metadata after one with it: the optional is disengaged again.
  render_common::UserAgentOverride with{"agent/1", render_common::UserAgentMetadata{}};
  with.metadata->pair_list_1 = {{"brand", "1"}};
  with.metadata->text_6 = "six";
  with.metadata->flag_2 = true;
  Message first(1, 0);
  PayloadFragment f1{&first};
  render_common::SerializeUserAgentOverride(with, &f1);
  // The same record receives both reads. After the first it holds metadata, which the second has
  // to remove and not merely leave unset.
  render_common::UserAgentOverride read;
  PayloadReader r1(&first);
  ASSERT_TRUE(render_common::ReadUserAgentOverride(r1, kPayload, &read));
  ASSERT_TRUE(read.metadata);
  EXPECT_TRUE(render_common::UserAgentOverridesEqual(read, with));
  Message second(1, 0);
  PayloadFragment f2{&second};
  render_common::SerializeUserAgentOverride(render_common::UserAgentOverride{"agent/2", std::nullopt}, &f2);
  PayloadReader r2(&second);
  ASSERT_TRUE(render_common::ReadUserAgentOverride(r2, kPayload, &read));
  EXPECT_EQ(read.user_agent, "agent/2");
  EXPECT_FALSE(read.metadata);

  // An optional 64-bit value: absent disengages, present engages.
  std::optional<uint64_t> optional = 3;
  Message box = Request(1, 16);
  PayloadReader rb(&box);
  ASSERT_TRUE(ReadOptionalUint64Field(rb, kPayload + 8, &optional));
  EXPECT_FALSE(optional);
}

TEST(PayloadRecordsTest, TheEntryRecordIsInstalledEvenWhenItFails) {
  // The struct is all zeros except for the three fields set below. Null pointers are accepted
  // throughout, so the record reads without a single nested struct.
  Message m = Request(1, 104);
  Put<uint32_t>(&m, kPayload + 64, 42);
  Put<uint8_t>(&m, kPayload + 68, 0x11);
  Put<uint16_t>(&m, kPayload + 70, 7);
  PayloadReader r(&m);
  // Starts as null. The reader makes the record itself and gives ownership to the caller through
  // this pointer.
  std::unique_ptr<IpcEntryRecord> record;
  ASSERT_TRUE(ReadIpcEntryRecord(r, kPayload, &record));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->number, 42u);
  // The byte 0x11 has bits 0 and 4 set. They are the first and the fifth flag, while bit 1 and
  // with it flags[1] is clear.
  EXPECT_TRUE(record->flags[0]);
  EXPECT_FALSE(record->flags[1]);
  EXPECT_TRUE(record->fifth_flag);
  EXPECT_EQ(record->short_number, 7);
  EXPECT_FALSE(record->record);
  // The pair array's pointer leads past the message: false, and what was read is there.
  Put<uint64_t>(&m, kPayload + 88, 0x10000);
  // The result alone says whether the record is complete. As with the lookup result, a failed read
  // leaves a record behind that holds the fields read so far.
  EXPECT_FALSE(ReadIpcEntryRecord(r, kPayload, &record));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->number, 42u);
}

// --- across processes -----------------------------------------------------------------------------

class OriginImpl : public OriginKeyedInterface {
 public:
  void GetCount(Text16Field, uint32_t, GetCountCallback callback) override { std::move(callback).Run(0); }
  void GetFlag(Text16Field, bool, GetFlagCallback callback) override { std::move(callback).Run(0); }
  void GetEntry(Text16Field, GetEntryCallback callback) override { std::move(callback).Run(0); }
  void GetSize(Text16Field, uint64_t, GetSizeCallback callback) override { std::move(callback).Run(0); }
  void GetForOrigin(OriginField, GetForOriginCallback callback) override {
    ++calls;
    std::move(callback).Run(0);
  }
  void SetPair(OriginField, Text16Field, Text16Field) override { ++calls; }
  // The removed origin starts as a real one, so an absent origin that arrives as a fresh opaque
  // one can be told from an argument that was never delivered.
  void Remove(OriginField origin, Text16Field key) override {
    ++calls;
    removed_origin = origin;
    removed_key = key;
  }
  void Touch(OriginField, Text16Field) override { ++calls; }
  void SetValue(OriginField, Text16Field, uint32_t) override { ++calls; }
  int calls = 0;
  net::Origin removed_origin = *net::Origin::FromSerialized("https://kept.example");
  Text16Field removed_key;
};

class LaunchImpl : public UrlLaunchInterface {
 public:
  // The bool and the remote are not kept. What is stored starts with values such as "kept", each
  // of which a launch with null fields has to overwrite: a URL with an empty text, a list with an
  // empty one, and an engaged optional with a disengaged one.
  void Launch(UrlValueField url, StringVector arguments, IntPairTextRecord record, std::optional<std::string> label,
              bool, UnboundRemote, std::optional<Token> token) override {
    launched = true;
    this->url = url;
    this->arguments = arguments;
    this->record = record;
    this->label = label;
    this->token = token;
  }
  bool launched = false;
  net::Url url = net::Url::Parse("https://kept.example/");
  StringVector arguments = {"kept"};
  IntPairTextRecord record{5, 5, "kept"};
  std::optional<std::string> label = "kept";
  std::optional<Token> token = Token{1, 1};
};

class NumberedImpl : public NumberedRecordInterface {
 public:
  // Counts and stores. The count must stay at 1 after the broken record, since a failed read may
  // not reach the receiver.
  void PutRecord(uint32_t, IntPairTextRecord record) override {
    ++calls;
    this->record = record;
  }
  void PutNumber(uint32_t) override { ++calls; }
  int calls = 0;
  IntPairTextRecord record{7, 7, "kept"};
};

// The next raw message on `pipe`, as an endpoint hands it over: validated, then to the stub's
// entry point for its flags (a request expecting no reply goes to Accept).
// A null validator hands the message to the stub unchecked: its reader checks bounds itself.
template <typename Stub>
bool Serve(Stub* stub, bool (*validator)(Message*), IpcHandle pipe) {
  // The child sends its requests one after another on the same pipe, so the calls to this helper
  // have to be made in the order the child sends. A call left out would hand each later stub the
  // wrong message.
  Message m = testing::ReadWhenThere(pipe);
  EXPECT_TRUE(m.has_header());
  if (validator && !validator(&m)) return false;
  // The message's own flags choose the entry point, not what the method is meant to do. A request
  // that lacks the flag for a reply therefore arrives at Accept, which has to refuse a method that
  // needs to answer. There is no responder, so answers given by the receivers go nowhere.
  return m.expects_response() ? stub->AcceptWithResponder(&m, nullptr) : stub->Accept(&m);
}

TEST(SecondBlockInterfacesCrossProcessTest, ThePatternAcrossAProcessBoundary) {
  testing::EnsureTestSetUp();
  base::Process child;
  // One pipe for each part of the test. They are used in the order 1, 2, 0, because the last part
  // ends with the child exiting.
  IpcHandle pipes[3] = {0, 0, 0};
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_INTERFACES_CHILD_PATH, 3, pipes, &child));

  // Slot 1: the child's raw requests.
  {
    ReportWatch watch;
    OriginImpl origins;
    OriginKeyedInterfaceStub origin_stub(&origins);
    // Id 4 expects a reply; sent without expecting one it is refused.
    EXPECT_FALSE(Serve(&origin_stub, OriginKeyedInterfaceMessageValidator, pipes[1]));
    // The refusal came before the receiver was called. It also adds nothing to the reports, of
    // which there is exactly one at the end of this block.
    EXPECT_EQ(origins.calls, 0);
    // Id 6 without its origin: a fresh default origin.
    EXPECT_TRUE(Serve(&origin_stub, OriginKeyedInterfaceMessageValidator, pipes[1]));
    EXPECT_TRUE(origins.removed_origin.opaque());
    EXPECT_EQ(origins.removed_key, u"k");
    // The launch with every nullable field null: empty URL, empty arguments, the record's defaults.
    LaunchImpl launch;
    UrlLaunchInterfaceStub launch_stub(&launch);
    EXPECT_TRUE(Serve(&launch_stub, UrlLaunchInterfaceMessageValidator, pipes[1]));
    EXPECT_TRUE(launch.launched);
    EXPECT_TRUE(launch.url.text().empty());
    EXPECT_TRUE(launch.arguments.empty());
    EXPECT_EQ(launch.record, IntPairTextRecord{});
    EXPECT_FALSE(launch.label);
    EXPECT_FALSE(launch.token);
    // The fixed-id interface: a null record gives the default; a broken one fails ordinal 0.
    NumberedImpl numbered;
    NumberedRecordInterfaceStub numbered_stub(&numbered);
    EXPECT_TRUE(Serve(&numbered_stub, NumberedRecordInterfaceMessageValidator, pipes[1]));
    EXPECT_EQ(numbered.record, IntPairTextRecord{});
    EXPECT_FALSE(Serve(&numbered_stub, static_cast<bool (*)(Message*)>(nullptr), pipes[1]));
    // The count is still that of the good message. The broken one was given to the stub without a
    // validator, so its own reader had to find the fault and produce the report checked below.
    EXPECT_EQ(numbered.calls, 1);
    // URL entry id 9 with an 8-byte struct dispatches at once.
    UrlEntryImpl entries;
    UrlEntryInterfaceStub entry_stub(&entries);
    EXPECT_TRUE(Serve(&entry_stub, UrlEntryInterfaceMessageValidator, pipes[1]));
    EXPECT_EQ(entries.clears, 1);
    const std::vector<BadMessageReport> reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 17);
    EXPECT_EQ(reports[0].ordinal, 0u);
    EXPECT_EQ(reports[0].interface_name, kNumberedRecordInterfaceName);
  }

  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  // Declared outside the blocks because both endpoints have to live until they are released on the
  // thread they were created for, at the end of the test.
  std::shared_ptr<Endpoint> lookup, origins;
  // Slot 2: a reply whose callback was reset is read and dropped; the next one still arrives.
  {
    ReportWatch watch;
    base::WaitableEvent answered;
    int32_t second = 0;
    testing::RunOn(thread, [&] {
      origins = Endpoint::Create(pipes[2], OriginKeyedInterfaceInfo(), thread.task_runner());
      origins->Start(nullptr);
      OriginKeyedInterfaceProxy proxy(origins);
      // An empty callback still makes a request that expects a reply. When the answer comes the
      // endpoint has to consume it, or it would stand in the way of the second one.
      proxy.GetCount(u"a", 1, OriginKeyedInterface::GetCountCallback());
      proxy.GetCount(u"b", 2, base::BindOnce(
                                  [](int32_t* out, base::WaitableEvent* done, int32_t value) {
                                    *out = value;
                                    done->Signal();
                                  },
                                  &second, &answered));
    });
    // The test waits here while the reply is handled on the other thread. The wait also keeps the
    // two local variables alive, since the callback holds plain pointers to them.
    answered.Wait();
    EXPECT_EQ(second, 3);
    EXPECT_TRUE(watch.reports().empty());
  }

  // Slot 0: synchronous lookups.
  int32_t value = 0, current = 0;
  // The first list starts with two elements, so finding it empty shows that the call replaced its
  // contents. The second starts empty and has to receive three.
  HandleItemList empty(2), items;
  LookupResultSlot result;
  HandleItem item;
  int32_t status = 0;
  bool got[6] = {};
  // These calls return their results through pointers and block the calling thread until the reply
  // is there. The variables are captured by reference and read right after this statement, so it
  // may not return before the work is done.
  testing::RunOn(thread, [&] {
    lookup = Endpoint::Create(pipes[0], TextLookupInterfaceInfo(), thread.task_runner());
    lookup->Start(nullptr);
    TextLookupInterfaceProxy proxy(lookup);
    got[0] = proxy.LookUpText(u"four", &value);
    got[1] = proxy.CurrentValue(&current);
    got[2] = proxy.HandlesFor(0, &empty);
    got[3] = proxy.HandlesFor(3, &items);
    got[4] = proxy.Resolve(u"name", std::nullopt, u"", 6, u"scope", &result);
    got[5] = proxy.HandleFor(u"h", &item, &status);
  });
  for (bool g : got) EXPECT_TRUE(g);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(current, 41);
  EXPECT_TRUE(empty.empty());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[0].has_handle());
  EXPECT_TRUE(items[1].has_handle());
  EXPECT_FALSE(items[2].has_handle());
  // The record is followed in the next check, so a null result has to stop the test here.
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(*result, (LookupResultRecord{5, u"name", 6, 9, std::nullopt}));
  EXPECT_TRUE(item.has_handle());
  EXPECT_EQ(status, 3);

  // The child ends inside CountFor(99) without answering: false, the output as it was.
  uint32_t count = 1234;
  // Starts as true, the opposite of what is expected, so the false must come from the call. The
  // output has a value of its own for the same reason.
  bool counted = true;
  testing::RunOn(thread, [&] {
    TextLookupInterfaceProxy proxy(lookup);
    counted = proxy.CountFor(99, &count);
  });
  EXPECT_FALSE(counted);
  EXPECT_EQ(count, 1234u);
  int code = -1;
  // The wait has a limit, so a child that hangs fails the test instead of blocking it.
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  // An exit code of 0 separates a child that ended as planned in the middle of the request from
  // one that crashed there.
  EXPECT_EQ(code, 0);
  // The endpoints are released on their own thread while it is still running. Left to the end of
  // the scope, they would be destroyed on the test's thread instead.
  testing::RunOn(thread, [&] {
    lookup.reset();
    origins.reset();
  });
  // This pipe was read by hand and never given to an endpoint, so nobody else closes it.
  core::Close(pipes[1]);
}

// --- frame sink port ------------------------------------------------------------------------------

class FrameSinkPortImpl : public FrameSinkPort {
 public:
  void SetPortFlag(bool) override {}
  void SignalFirst() override {}
  void SignalSecond() override {}
  void SubmitFrame(FrameSubmitId id, SubmittedFrame frame, OptionalRegionList regions, uint64_t value) override {
    // The frame and the regions are moved, since a frame owns its passes through unique pointers
    // and can't be copied.
    this->id = id, this->frame = std::move(frame), this->regions = std::move(regions), this->value = value, ++calls;
  }
  void SendStamp(SubmittedStamp) override {}
  void SendSharedRegion(PlatformHandleHolder holder, RegionIdentifier identifier) override {
    // The holder is asked whether it has a handle and is then dropped. had_handle starts as true,
    // so an empty holder has to change it.
    had_handle = holder.has_handle(), this->identifier = identifier, ++calls;
  }
  void SendSharedRegionId(RegionIdentifier) override {}
  void SetPortValue(int32_t) override {}
  FrameSubmitId id;
  SubmittedFrame frame;
  OptionalRegionList regions;
  uint64_t value = 0;
  bool had_handle = true;
  RegionIdentifier identifier{};
  int calls = 0;
};

// Makes the smallest frame that this test sends successfully: its reader refuses one without
// passes. Sending moves the frame away, so each use and each comparison builds a new one.
SubmittedFrame OnePassFrame() {
  SubmittedFrame frame;
  auto pass = std::make_unique<DrawPass>();
  pass->id = 3;
  pass->output_rect = {0, 0, 8, 8};
  frame.passes.push_back(std::move(pass));
  return frame;
}

TEST(FrameSinkPortTest, ProxiesWriteTheirStructsAndTheStubReadsThem) {
  ProxyPipe pipe(FrameSinkPortInfo());
  FrameSinkPortProxy proxy(pipe.endpoint);
  FrameSinkPortImpl impl;
  FrameSinkPortStub stub(&impl);
  // Without a region list: 0 at +24, the u64 at +32.
  proxy.SubmitFrame({1, 2, {3, 4}}, OnePassFrame(), std::nullopt, 0x1234);
  Message submit = pipe.Next();
  EXPECT_EQ(submit.method_id(), kFrameSinkPort_SubmitFrameId);
  EXPECT_EQ(submit.flags(), 0u);
  // The struct has its header, the pointers to the id, the frame and the regions at 8, 16 and 24,
  // and the 64-bit value at 32, which makes 40 bytes.
  EXPECT_EQ(Get<uint32_t>(submit, kPayload), 40u);
  EXPECT_EQ(Get<uint64_t>(submit, kPayload + 24), 0u);
  EXPECT_EQ(Get<uint64_t>(submit, kPayload + 32), 0x1234u);
  ASSERT_TRUE(stub.Accept(&submit));
  EXPECT_EQ(impl.id, (FrameSubmitId{1, 2, {3, 4}}));
  EXPECT_TRUE(impl.frame == OnePassFrame());
  EXPECT_FALSE(impl.regions.has_value());
  // With one, it reads back engaged.
  proxy.SubmitFrame({1, 2, {3, 4}}, OnePassFrame(), RegionList{5, 6, {0, 0, 1, 1}, kIdentityFrameTransform, {}}, 1);
  Message with_regions = pipe.Next();
  EXPECT_NE(Get<uint64_t>(with_regions, kPayload + 24), 0u);
  // The receiver's regions were disengaged by the message before, so an engaged list has to come
  // from this one.
  ASSERT_TRUE(stub.Accept(&with_regions));
  ASSERT_TRUE(impl.regions.has_value());
  EXPECT_EQ(impl.regions->first, 5u);

  // An empty holder: 0 at +8, +16 still points to the 16 identifier bytes.
  RegionIdentifier identifier;
  // The bytes run from 1 to 16, all different and none of them 0, so a shifted or shortened copy
  // does not compare equal.
  for (uint8_t i = 0; i < 16; ++i) identifier[i] = i + 1;
  proxy.SendSharedRegion(PlatformHandleHolder(), identifier);
  Message region = pipe.Next();
  EXPECT_EQ(region.handle_count(), 0u);
  EXPECT_EQ(Get<uint64_t>(region, kPayload + 8), 0u);
  // Two hops, as for texts: the field leads to a struct, and the pointer at +8 of that struct
  // leads to the byte array. The array's size is 8 + 16 = 24, and its last byte, index 15, holds
  // 16.
  const uint64_t id_struct = kPayload + 16 + Get<uint64_t>(region, kPayload + 16);
  const uint64_t bytes = id_struct + 8 + Get<uint64_t>(region, id_struct + 8);
  EXPECT_EQ(Get<uint32_t>(region, bytes), 24u);
  EXPECT_EQ(Get<uint32_t>(region, bytes + 4), 16u);
  EXPECT_EQ(Get<uint8_t>(region, bytes + 8 + 15), 16);
  ASSERT_TRUE(stub.Accept(&region));
  EXPECT_FALSE(impl.had_handle);
  EXPECT_EQ(impl.identifier, identifier);

  // A submitted frame that its reader refuses (no passes) is refused by the stub, nothing called.
  const int calls = impl.calls;
  proxy.SubmitFrame({1, 2, {3, 4}}, SubmittedFrame(), std::nullopt, 0);
  Message empty = pipe.Next();
  // The proxy wrote the empty frame without complaint. Refusing it falls to the reader on the
  // receiving side.
  EXPECT_FALSE(stub.Accept(&empty));
  EXPECT_EQ(impl.calls, calls);
}

TEST(FrameSinkPortClientTest, AnEmptyEntryListIsAnEmptyArray) {
  ProxyPipe pipe(FrameSinkPortClientInfo());
  FrameSinkPortClientProxy proxy(pipe.endpoint);
  proxy.ReturnEntries({});
  Message entries = pipe.Next();
  EXPECT_EQ(entries.method_id(), kFrameSinkPortClient_ReturnEntriesId);
  // A list with no entries is written as an array of just its header, 8 bytes with the count 0.
  // The field itself is not null, which would mean an absent list.
  const uint64_t array = kPayload + 8 + Get<uint64_t>(entries, kPayload + 8);
  EXPECT_EQ(Get<uint32_t>(entries, array), 8u);
  EXPECT_EQ(Get<uint32_t>(entries, array + 4), 0u);
  EXPECT_EQ(FrameSinkPortClientMethodInfo(entries), &FrameSinkPortClient_ReturnEntries_StableHash);
}

// --- GPU service connector ----------------------------------------------------------------------

TEST(GpuServiceConnectorTest, TheChannelReplyCarriesTheRecordsAcrossProcesses) {
  testing::EnsureTestSetUp();
  base::Process child;
  IpcHandle pipe = 0;
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_GPU_CONNECTOR_CHILD_PATH, 1, &pipe, &child));
  base::Thread thread("connector caller");
  ASSERT_TRUE(thread.Start());
  std::shared_ptr<Endpoint> endpoint;
  // Connects the two threads: the reply is handled on the caller thread, and the test goes on only
  // after it. The variables below may be read once the wait is over.
  base::WaitableEvent replied;
  uint32_t value = 0;
  IpcHandle channel = 0;
  gpu::GpuInfoRecord info;
  gpu::GpuFeatureInfoRecord features;
  ConnectorCapabilityFlags flags{};
  ::testing::internal::CaptureStderr();
  testing::RunOn(thread, [&] {
    endpoint = Endpoint::Create(pipe, GpuServiceConnectorInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    GpuServiceConnectorProxy proxy(endpoint);
    // The callback captures the test's locals by reference. That works because the test waits for
    // the reply before it reads them or leaves their scope.
    proxy.SetUpGpuChannel(base::BindOnce([&](uint32_t v, IpcHandle h, ConnectorGpuInfo i, ConnectorFeatureInfo f,
                                             ConnectorCapabilityFlags c) {
      value = v, channel = h, info = std::move(i), features = std::move(f), flags = c;
      // Has to be the last step. Signaling before the assignments would let the test read the
      // records while they are still being filled.
      replied.Signal();
    }));
  });
  replied.Wait();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(value, 77u);
  EXPECT_NE(channel, 0u);
  // The check above doesn't end the test on failure, so a missing channel has to be tested for
  // again. A received handle belongs to this process, which must close it.
  if (channel != 0) core::Close(channel);
  EXPECT_EQ(info.gl_renderer, "child renderer");
  EXPECT_EQ(info.primary_device.vendor_id, 0x10deu);
  ASSERT_EQ(info.other_devices.size(), 2u);
  EXPECT_EQ(info.other_devices[1].vendor_id, 0x8086u);
  EXPECT_EQ(features.status[0], static_cast<gpu::GpuFeatureStatus>(5));  // sent 6, written as 5
  EXPECT_EQ(features.status[1], gpu::kGpuFeatureStatusBlocklisted);
  EXPECT_EQ(features.enabled_workaround_ids, (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(features.disabled_extensions, "ext_a ext_b");
  EXPECT_EQ(flags, (ConnectorCapabilityFlags{true, false, true, false, false, true}));
  // Released on the thread that runs the endpoint, and before the wait for the child, which has no
  // time limit.
  testing::RunOn(thread, [&] { endpoint.reset(); });
  child.WaitForExit(nullptr);
}

TEST(GpuServiceConnectorTest, TheFeatureWriterReportsAnOutOfRangeStatusOnce) {
  gpu::GpuFeatureInfoRecord features;
  // One past the highest status that can be written. Writing lowers it to 5 and logs the fault, so
  // the record stays readable on the other side.
  features.status[4] = static_cast<gpu::GpuFeatureStatus>(6);
  Message m(1, 0);
  // Only a pointer field, without a struct around it. The writer takes the field's offset and
  // appends the record behind it.
  const uint32_t field = m.Allocate(8);
  ::testing::internal::CaptureStderr();
  WriteConnectorFeatureInfo(features, &m, field);
  const std::string log = ::testing::internal::GetCapturedStderr();
  size_t reports = 0;
  // Counts how often the word occurs by searching on from one position past the last match. Zero
  // would mean a silent correction, and more than one that the same status was reported
  // repeatedly.
  for (size_t at = log.find("NOTREACHED"); at != std::string::npos; at = log.find("NOTREACHED", at + 1)) ++reports;
  EXPECT_EQ(reports, 1u);
  gpu::GpuFeatureInfoRecord read;
  ASSERT_TRUE(ReadConnectorFeatureInfo(PayloadReader(&m), field, &read));
  EXPECT_EQ(read.status[4], static_cast<gpu::GpuFeatureStatus>(5));
  // A null pointer leaves the default record.
  Message empty(1, 0);
  const uint32_t null_field = empty.Allocate(8);
  gpu::GpuInfoRecord info;
  // The pointer was never written and is null. Reading succeeds and gives a default record, with
  // no renderer name and no further devices.
  ASSERT_TRUE(ReadConnectorGpuInfo(PayloadReader(&empty), null_field, &info));
  EXPECT_TRUE(info.gl_renderer.empty());
  EXPECT_TRUE(info.other_devices.empty());
}

TEST(GpuServiceConnectorTest, TheChannelRequestNeedsAResponderAndSelfAssignmentChangesNothing) {
  class Connector : public GpuServiceConnector {
   public:
    void PassReceiverFirst(UnboundReceiver) override { ++calls; }
    void PassReceiverSecond(UnboundReceiver) override { ++calls; }
    void PassReceiverThird(UnboundReceiver) override { ++calls; }
    void SetUpGpuChannel(SetUpGpuChannelCallback) override { ++calls; }
    int calls = 0;
  } connector;
  GpuServiceConnectorStub stub(&connector);
  // Built by hand with an 8-byte struct, since the method takes no arguments. The flag for a reply
  // is set, so the message itself is well formed and only the entry point used below is wrong for
  // it.
  Message setup(kGpuServiceConnector_SetUpGpuChannelId, kMessageExpectsResponse);
  const uint32_t at = setup.Allocate(8);
  InitStructHeader(setup.data() + at, 8);
  // Accept has no responder to offer, and the method can't be called without a way to answer. The
  // request is refused before the connector sees it, although its id is known, as the lookup below
  // shows.
  EXPECT_FALSE(stub.Accept(&setup));
  EXPECT_EQ(connector.calls, 0);
  EXPECT_EQ(GpuServiceConnectorMethodInfo(setup), &GpuServiceConnector_SetUpGpuChannel_StableHash);

  gpu::GpuInfoRecord record;
  record.gl_renderer = "r";
  record.other_devices.resize(3);
  record.other_devices[2].vendor_id = 9;
  // Source and target are the same object. An assignment that emptied the target's list before
  // copying would lose the three devices, so the text, the count and the last device are all
  // checked afterwards.
  CopyAssignGpuInfoRecord(&record, record);
  EXPECT_EQ(record.gl_renderer, "r");
  ASSERT_EQ(record.other_devices.size(), 3u);
  EXPECT_EQ(record.other_devices[2].vendor_id, 9u);
}

}  // namespace
}  // namespace ipc::bindings
