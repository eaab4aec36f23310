// The frame batch port across a process boundary (the child is second_block_frame_batch_child.cc):
// a batch of a frame submission, a bitmap in a shared region, a default stamp and an entry
// without item; batches refused with the method's ordinal; the client's report back. Beside it
// the batch readers' rules, draw-item payloads C and D, 128-bit element arrays, the fresh pipe of
// an endpoint, the GPU service connector's receiver-passing methods and the factory block's
// proxies.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/frame_batch_records.h"
#include "ipc/bindings/second_block/frame_port_values.h"
#include "ipc/bindings/tests/frame_batch_samples.h"
#include "ipc/bindings/tests/frame_input.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/mapping_checks.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

using testing::ProxyPipe;
using testing::ReportWatch;

// Offsets in these tests count from the start of the message, header included, so a params field
// is named as kPayload plus its place in the struct. The struct's own 8-byte header comes first,
// which puts the first field at kPayload + 8.
constexpr uint32_t kPayload = kMessageHeaderSize;

template <typename T>
T Get(const Message& m, uint64_t at) {
  return testing::WireGet<T>(m, at);
}
// Callers name T explicitly because it is the width of the wire field. A plain 0 would otherwise
// deduce int, while clearing a pointer field takes a uint64_t.
template <typename T>
void Set(Message* m, uint64_t at, T value) {
  testing::WirePut<T>(*m, at, value);
}
// Turns the pointer field at `field` into the message offset of its target, so calls can be
// nested. Arrays carry their byte size at +0, their count at +4 and their elements from +8, so
// Deref(m, Deref(m, field) + 8) is the first object of an array of pointers.
uint64_t Deref(const Message& m, uint64_t field) { return testing::Follow(m, field); }

// A received copy of `m`: its handles move along.
Message Received(Message* m) {
  // The handles are taken out of `m` one by one and handed to the new message, so after this call
  // only the copy can deliver them.
  std::vector<IpcHandle> handles;
  for (uint32_t i = 0; i < m->handle_count(); ++i) handles.push_back(m->TakeHandle(i));
  return Message(m->data(), m->size(), std::move(handles));
}

// Keeps the arguments of the latest call of each method. `calls` is shared by all four methods, so
// an unchanged count shows that a refused message reached none of them.
class BatchPortImpl : public FrameBatchPort {
 public:
  void SendValuePair(uint32_t first, uint32_t second) override { pair = {first, second}, ++calls; }
  void SendValueAndFlag(uint32_t value, bool flag) override { flagged = {value, flag}, ++calls; }
  void SubmitBatch(BatchEntryArray entries) override { batch = std::move(entries), ++calls; }
  void SendValueRegionKey(uint32_t value, SharedRegion region, OptionalStampKey key) override {
    region_value = value, this->region = std::move(region), this->key = key, ++calls;
  }
  std::pair<uint32_t, uint32_t> pair;
  std::pair<uint32_t, bool> flagged;
  BatchEntryArray batch;
  uint32_t region_value = 0;
  SharedRegion region;
  OptionalStampKey key;
  int calls = 0;
};

// Takes the next message off the pipe and delivers it the way a receiver does: validator first,
// then the stub, which the && skips for a message the validator refused. A false result does not
// tell which of the two refused. The pipe is one ordered stream, so calls must follow the order in
// which the child sends.
bool Serve(FrameBatchPortStub* stub, IpcHandle pipe) {
  Message m = testing::ReadWhenThere(pipe);
  EXPECT_TRUE(m.has_header());
  return FrameBatchPortMessageValidator(&m) && stub->Accept(&m);
}

void ExpectSampleSubmission(const FrameSubmission& got) {
  const FrameSubmission want = testing::SampleSubmission();
  EXPECT_EQ(got.id, want.id);
  EXPECT_TRUE(got.frame == want.frame);
  EXPECT_EQ(got.regions, want.regions);
  EXPECT_EQ(got.value, want.value);
}

// Pipe 0 carries the child's messages to this test and pipe 1 carries the report the other way.
// The Serve calls follow the child's sending order step by step; adding or moving a message on one
// side needs the same change on the other.
TEST(FrameBatchPortTest, BatchesCrossAProcessBoundaryAndTheReportGoesBack) {
  testing::EnsureTestSetUp();
  base::Process child;
  IpcHandle pipes[2] = {0, 0};
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_FRAME_BATCH_CHILD_PATH, 2, pipes, &child));
  // The watch has to exist before the first message is served, so that it can show both that the
  // good batch raised no report and that the two bad ones raised one each.
  ReportWatch watch;
  BatchPortImpl impl;
  FrameBatchPortStub stub(&impl);

  // The sample batch: submission, bitmap, default stamp, no item, null entry.
  ASSERT_TRUE(Serve(&stub, pipes[0]));
  ASSERT_EQ(impl.batch.size(), 5u);
  ASSERT_NE(impl.batch[0], nullptr);
  EXPECT_EQ(impl.batch[0]->value, 10u);
  ASSERT_NE(impl.batch[0]->item, nullptr);
  // The tag is the index of the variant's alternative: 0 a submission, 1 a stamp, 2 a bitmap. It
  // is asserted before each std::get, which would throw on another alternative.
  ASSERT_EQ(BatchItemTag(*impl.batch[0]->item), 0);
  ASSERT_NE(std::get<0>(*impl.batch[0]->item), nullptr);
  ExpectSampleSubmission(*std::get<0>(*impl.batch[0]->item));
  ASSERT_NE(impl.batch[1], nullptr);
  ASSERT_EQ(BatchItemTag(*impl.batch[1]->item), 2);
  const graphics::Bitmap& bitmap = std::get<2>(*impl.batch[1]->item);
  graphics::PixelView view;
  ASSERT_TRUE(graphics::PeekBitmapPixels(bitmap, &view));
  EXPECT_EQ(bitmap.width(), 4);
  EXPECT_EQ(bitmap.height(), 2);
  // Four pixels of 4 bytes make a row of 16 bytes, and two rows make the 32 bytes compared below.
  EXPECT_EQ(bitmap.row_bytes(), 16u);
  const graphics::Bitmap sent = testing::SampleBitmap();
  EXPECT_EQ(std::memcmp(view.pixels, sent.pixels(), 32), 0);
  // The pixels are the producer's memory, mapped here for reading only.
  EXPECT_EQ(testing::MappingPermissions(view.pixels).substr(0, 3), "r--");
  // The permission text is backed by an actual write attempt, which must end in SIGSEGV.
  EXPECT_EQ(testing::SignalOfWriteAt(view.pixels), SIGSEGV);
  ASSERT_NE(impl.batch[2], nullptr);
  ASSERT_EQ(BatchItemTag(*impl.batch[2]->item), 1);
  // These are the values a stamp has when none is given: the number is -1, not 0.
  EXPECT_EQ(std::get<1>(*impl.batch[2]->item), (BatchStamp{{0, 0}, -1, false}));
  ASSERT_NE(impl.batch[3], nullptr);
  EXPECT_EQ(impl.batch[3]->value, 13u);
  // Two kinds of absence must stay apart: entry 3 exists and has a value but no item, while entry
  // 4 is itself null.
  EXPECT_EQ(impl.batch[3]->item, nullptr);
  EXPECT_EQ(impl.batch[4], nullptr);
  EXPECT_TRUE(watch.reports().empty());

  // A zero second sequence number, then an item of tag 3: both refused as method 2, nothing called.
  const int calls = impl.calls;
  EXPECT_FALSE(Serve(&stub, pipes[0]));
  EXPECT_FALSE(Serve(&stub, pipes[0]));
  EXPECT_EQ(impl.calls, calls);
  // The reports are copied once, after both refusals, so the size check and the loop see the same
  // list.
  const std::vector<BadMessageReport> reports = watch.reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const BadMessageReport& report : reports) {
    // The same number appears as e17 in the names of the refused batches' seeds at the end of this
    // file.
    EXPECT_EQ(report.code, 17);
    EXPECT_EQ(report.ordinal, 2u);
    EXPECT_FALSE(report.is_response);
    EXPECT_EQ(report.interface_name, kFrameBatchPortName);
  }

  // The region with its key, then the two value messages.
  ASSERT_TRUE(Serve(&stub, pipes[0]));
  EXPECT_EQ(impl.region_value, 20u);
  ASSERT_TRUE(impl.region.valid());
  uint8_t* bytes = impl.region.Map();
  ASSERT_NE(bytes, nullptr);
  // The child wrote this byte, the last of the region's 64, before sending, so finding it here
  // shows that the memory is shared over its whole length.
  EXPECT_EQ(bytes[63], 0x63);
  SharedRegion::Unmap(bytes);
  EXPECT_EQ(impl.key, (StampKey{21, 22}));
  ASSERT_TRUE(Serve(&stub, pipes[0]));
  EXPECT_EQ(impl.flagged, (std::pair<uint32_t, bool>{30, true}));
  ASSERT_TRUE(Serve(&stub, pipes[0]));
  EXPECT_EQ(impl.pair, (std::pair<uint32_t, uint32_t>{40, 41}));

  // The report back; the child checks it and exits 0.
  {
    // The endpoint is given pipes[1], which is why only pipes[0] is closed by hand at the end.
    std::shared_ptr<Endpoint> endpoint = Endpoint::Create(pipes[1], FrameBatchPortClientInfo(), nullptr);
    testing::SampleReport report = testing::MakeSampleReport();
    FrameBatchPortClientProxy(endpoint).ReportBatch(std::move(report.returned), std::move(report.reports),
                                                    std::move(report.released));
    int code = -1;
    // The wait is inside the endpoint's scope, so this end of the pipe stays open until the child
    // has read the report and exited.
    ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
    // Besides its verdict on the report, the child's code can tell of an earlier stop: 2 when the
    // IPC core did not start, 5 when one of its sends failed.
    EXPECT_EQ(code, 0);
  }
  core::Close(pipes[0]);
}

// --- the batch readers --------------------------------------------------------------------------

// A batch of `entries` behind the pointer field at `*field`.
Message WrittenBatch(BatchEntryArray entries, uint64_t* field) {
  // The method id is arbitrary, since these messages go straight to the readers and never through
  // a stub.
  Message m(1, 0);
  *field = m.Allocate(8);
  WriteBatchEntryArray(entries, &m, *field);
  return m;
}

// Each case writes one entry, damages its item's bytes where `corrupt` is set, and reads the batch
// back. A null pointer under a known tag is accepted and gives a default stamp or a null
// submission; an unknown tag or a wrong union size fails the read.
TEST(FrameBatchRecordsTest, ItemsReadByTheirTag) {
  struct Case {
    const char* name;
    std::unique_ptr<BatchItem> (*item)();
    // `union_at` is where the item's union starts: its size at +0, its tag at +4, the pointer to
    // its struct at +8. A null function leaves the bytes as written.
    std::function<void(Message*, uint64_t union_at)> corrupt;
    bool reads;
    std::function<void(const BatchEntry&)> check;
  };
  const auto stamp = [] { return std::make_unique<BatchItem>(BatchStamp{{1, 2}, 3, true}); };
  const std::vector<Case> cases = {
      {"stamp with its struct", stamp, nullptr, true,
       [](const BatchEntry& e) { EXPECT_EQ(std::get<1>(*e.item), (BatchStamp{{1, 2}, 3, true})); }},
      {"stamp without its struct", stamp, [](Message* m, uint64_t u) { Set<uint64_t>(m, u + 8, 0); }, true,
       [](const BatchEntry& e) { EXPECT_EQ(std::get<1>(*e.item), (BatchStamp{{0, 0}, -1, false})); }},
      {"tag 3", stamp, [](Message* m, uint64_t u) { Set<uint32_t>(m, u + 4, 3); }, false, nullptr},
      {"union of size 8", stamp, [](Message* m, uint64_t u) { Set<uint32_t>(m, u, 8); }, false, nullptr},
      {"no item", [] { return std::unique_ptr<BatchItem>(); }, nullptr, true,
       [](const BatchEntry& e) { EXPECT_EQ(e.item, nullptr); }},
      {"submission without its struct",
       [] { return std::make_unique<BatchItem>(std::make_unique<FrameSubmission>(testing::SampleSubmission())); },
       [](Message* m, uint64_t u) { Set<uint64_t>(m, u + 8, 0); }, true,
       [](const BatchEntry& e) { EXPECT_EQ(std::get<0>(*e.item), nullptr); }},
      {"bitmap without pixels", [] { return std::make_unique<BatchItem>(graphics::Bitmap()); }, nullptr, true,
       [](const BatchEntry& e) { EXPECT_EQ(std::get<2>(*e.item).pixels(), nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchEntryArray entries;
    entries.push_back(testing::Entry(9, c.item()));
    uint64_t field = 0;
    Message m = WrittenBatch(std::move(entries), &field);
    // From the field to the array, then through slot 0 at +8 to the entry. The union lies inside
    // the entry, 16 bytes in, so it is reached by adding 16 and not through another pointer.
    const uint64_t entry = Deref(m, Deref(m, field) + 8);
    if (c.corrupt) c.corrupt(&m, entry + 16);
    // Starting with three slots shows that the reader sets the size from the wire: one must be
    // left.
    BatchEntryArray read(3);
    EXPECT_EQ(ReadBatchEntryArray(PayloadReader(&m), field, &read), c.reads);
    // The entry is in its slot whatever the verdict.
    ASSERT_EQ(read.size(), 1u);
    ASSERT_NE(read[0], nullptr);
    EXPECT_EQ(read[0]->value, 9u);
    if (c.check) c.check(*read[0]);
  }
  // A null array: an empty batch.
  Message empty(1, 0);
  const uint64_t field = empty.Allocate(8);
  // The two slots put in beforehand must be gone after the read; success alone would not show that
  // a null array clears the output.
  BatchEntryArray read(2);
  ASSERT_TRUE(ReadBatchEntryArray(PayloadReader(&empty), field, &read));
  EXPECT_TRUE(read.empty());
}

// Either sequence number being zero refuses the submission. The token counts as missing only when
// both its halves are zero, so {0, 4} is still accepted while {0, 0} is not.
TEST(FrameBatchRecordsTest, SubmissionIdsNeedBothSequenceNumbersAndAToken) {
  const struct {
    SequencedTokenId id;
    bool reads;
  } cases[] = {
      {{1, 2, {3, 4}}, true}, {{0, 2, {3, 4}}, false}, {{1, 0, {3, 4}}, false},
      {{1, 2, {0, 0}}, false}, {{1, 2, {0, 4}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.id.first) + " " + ::testing::PrintToString(c.id.second));
    FrameSubmission submission = testing::SampleSubmission();
    submission.id = c.id;
    // The record is written straight into a message, with no batch around it, and fragment.offset
    // then tells the reader where it starts.
    Message m(1, 0);
    PayloadFragment fragment{&m};
    WriteFrameSubmissionRecord(submission, &fragment);
    std::unique_ptr<FrameSubmission> read;
    EXPECT_EQ(ReadFrameSubmissionRecord(PayloadReader(&m), fragment.offset, &read), c.reads);
    ASSERT_NE(read, nullptr);  // stored for the caller's cleanup either way
    if (c.reads) {
      EXPECT_EQ(read->id, c.id);
      EXPECT_TRUE(read->frame == submission.frame);
    }
  }
  // Without its id struct the id is zero: refused. Without its region list the list is disengaged.
  FrameSubmission submission = testing::SampleSubmission();
  submission.regions.reset();
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteFrameSubmissionRecord(submission, &fragment);
  // A disengaged list goes out as a null pointer at +24 and not as an empty array, which is how
  // the reader can give back a list without a value.
  EXPECT_EQ(Get<uint64_t>(m, fragment.offset + 24), 0u);
  std::unique_ptr<FrameSubmission> read;
  ASSERT_TRUE(ReadFrameSubmissionRecord(PayloadReader(&m), fragment.offset, &read));
  EXPECT_FALSE(read->regions.has_value());
  // Clears the pointer to the id struct, at +8. The rest of the record is the one just read with
  // success, so the missing id is the sole cause of the refusal.
  Set<uint64_t>(&m, fragment.offset + 8, 0);
  EXPECT_FALSE(ReadFrameSubmissionRecord(PayloadReader(&m), fragment.offset, &read));
}

TEST(FrameBatchPortClientTest, ReportBatchWritesItsThreeListsWithEmptySlotsAsNull) {
  testing::EnsureTestSetUp();
  ProxyPipe pipe(FrameBatchPortClientInfo());
  testing::SampleReport sample = testing::MakeSampleReport();
  // A null report beside the real one gives the middle list an empty slot too.
  sample.reports.push_back(nullptr);
  FrameBatchPortClientProxy(pipe.endpoint)
      .ReportBatch(std::move(sample.returned), std::move(sample.reports), std::move(sample.released));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kFrameBatchPortClient_ReportBatchId);
  EXPECT_EQ(m.flags(), 0u);
  // The struct's 8-byte header and three 8-byte list pointers: 8 + 3 * 8 = 32.
  EXPECT_EQ(Get<uint32_t>(m, kPayload), 32u);
  const uint64_t returned = Deref(m, kPayload + 8);
  // The count includes the null slot. Slots are 8 bytes each, so slot 0 is at +8 and slot 1 at
  // +16.
  EXPECT_EQ(Get<uint32_t>(m, returned + 4), 2u);
  EXPECT_NE(Get<uint64_t>(m, returned + 8), 0u);
  EXPECT_EQ(Get<uint64_t>(m, returned + 16), 0u);  // the empty slot
  const uint64_t reports = Deref(m, kPayload + 16);
  EXPECT_EQ(Get<uint32_t>(m, reports + 4), 2u);
  EXPECT_EQ(Get<uint64_t>(m, reports + 16), 0u);  // the null report writes nothing
  const uint64_t report = Deref(m, reports + 8);
  EXPECT_EQ(Get<uint32_t>(m, report + 8), 2u);
  EXPECT_EQ(Get<uint8_t>(m, report + 12), 1);
  // The map: keys in order, one timing each.
  const uint64_t map = Deref(m, report + 24);
  // A map is two parallel arrays, keys behind the pointer at +8 and values behind the one at +16.
  // A key belongs to the value at the same index, so both arrays must have the same count, here 2.
  const uint64_t keys = Deref(m, map + 8);
  // The 8-byte array header and two 4-byte keys, 5 and 9, which are read next at +8 and +12.
  EXPECT_EQ(Get<uint32_t>(m, keys), 16u);
  EXPECT_EQ(Get<uint32_t>(m, keys + 8), 5u);
  EXPECT_EQ(Get<uint32_t>(m, keys + 12), 9u);
  EXPECT_EQ(Get<uint32_t>(m, Deref(m, map + 16) + 4), 2u);

  // The bytes checked above now go through the validator and the stub, so the wire form and the
  // lists a client receives are tested on the same message.
  struct Client : FrameBatchPortClient {
    void ReportBatch(SinkEntryLists r, SinkReportRecords p, SinkEntryLists s) override {
      returned = std::move(r), reports = std::move(p), released = std::move(s);
    }
    SinkEntryLists returned, released;
    SinkReportRecords reports;
  } client;
  FrameBatchPortClientStub stub(&client);
  ASSERT_TRUE(FrameBatchPortClientMessageValidator(&m));
  ASSERT_TRUE(stub.Accept(&m));
  const testing::SampleReport want = testing::MakeSampleReport();
  ASSERT_EQ(client.returned.size(), 2u);
  EXPECT_EQ(client.returned[1], nullptr);
  EXPECT_EQ(client.returned[0]->entries[0].kind, -1);
  ASSERT_EQ(client.reports.size(), 2u);
  EXPECT_EQ(client.reports[1], nullptr);
  EXPECT_EQ(client.reports[0]->timing, want.reports[0]->timing);
  EXPECT_EQ(client.reports[0]->timings, want.reports[0]->timings);
  ASSERT_EQ(client.released.size(), 1u);
  EXPECT_EQ(client.released[0]->id, 3u);
  EXPECT_TRUE(client.released[0]->entries.empty());
}

// --- draw items C and D, 128-bit elements, the endpoint pipe ----------------------------------

void AddItemC(DrawPass* pass) {
  // Kind 2 goes with payload_c and kind 3 with payload_d. Only `second` is set here, so `first`
  // stays disengaged until a test fills it.
  DrawItem& item = pass->AddItem(2);
  pass->payload_c(item).second = FrameElement{4, {1, 2}, {0, 0, 3, 3}};
  item.rect = {1, 2, 3, 4};
  item.flags[0] = item.flags[2] = true;
}
void AddItemD(DrawPass* pass) {
  DrawItem& item = pass->AddItem(3);
  item.rect = {5, 6, 7, 8};
  DrawPayloadD& d = pass->payload_d(item);
  d.id = 8;
  d.offset = {-1, 2};
  // Differs from second_mode below, so a reader or writer that mixed up the two fields would fail
  // the comparison.
  d.mode = 2;
  d.first_pair = {1, 2};
  d.second_pair = {3, 4};
  d.quad[0] = 0.5f;
  d.quad[3] = 1.5f;
  d.nested = {7, 99};
  d.clip_rect = FrameRectI{1, 1, 2, 2};
  d.second_mode = 1;
  d.tail_flag = true;
  d.tail_bytes[0] = 0xaa;
  d.tail_bytes[1] = 0x55;
}
// A pass of one item.
DrawPass OnePass(void (*add)(DrawPass*)) {
  DrawPass pass;
  pass.output_rect = {0, 0, 1, 1};
  add(&pass);
  return pass;
}
// The payload D of a pass's first item.
DrawPayloadD& D(DrawPass& pass) { return pass.payload_d(pass.items[0]); }

// The pass's first item written into a fresh message; `*payload` is its payload's offset.
Message WrittenItem(const DrawPass& pass, uint64_t* payload) {
  Message m(1, 0);
  PayloadFragment fragment{&m};
  // After the write, fragment.offset is the item's start; the pointer to its payload is 16 bytes
  // further.
  WriteDrawItemRecord(pass, pass.items[0], &fragment);
  *payload = Deref(m, fragment.offset + 16);
  return m;
}

// The frame readers read draw items inside passes: the pass written and read back.
bool ReadsBack(const DrawPass& pass, std::unique_ptr<DrawPass>* out) {
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteDrawPassRecord(&pass, &fragment);
  // The && matters: *out is looked at only when the read succeeded.
  return ReadDrawPassRecord(PayloadReader(&m), fragment.offset, out) && (*out)->items.size() == pass.items.size();
}

TEST(DrawItemPayloadTest, PayloadsCAndDReadBackEqual) {
  for (const DrawPass& pass : {OnePass(AddItemC), OnePass(AddItemD)}) {
    std::unique_ptr<DrawPass> read;
    ASSERT_TRUE(ReadsBack(pass, &read));
    EXPECT_TRUE(*read == pass);
  }
  // C with its optional first element: still equal; D without its rect: 0 at +72, read disengaged.
  DrawPass c = OnePass(AddItemC);
  c.payload_c(c.items[0]).first = FrameElement{1, {}, {}};
  std::unique_ptr<DrawPass> read;
  ASSERT_TRUE(ReadsBack(c, &read));
  EXPECT_TRUE(*read == c);
  DrawPass d = OnePass(AddItemD);
  D(d).clip_rect.reset();
  uint64_t p = 0;
  Message m = WrittenItem(d, &p);
  // The last field of payload D is the 8-byte pointer at +88, so the struct ends at 96.
  EXPECT_EQ(Get<uint32_t>(m, p), 96u);
  EXPECT_EQ(Get<uint64_t>(m, p + 72), 0u);
  ASSERT_TRUE(ReadsBack(d, &read));
  EXPECT_FALSE(D(*read).clip_rect.has_value());
  // The fixed arrays: {24, 4} floats and {10, 2} bytes.
  const uint64_t quad = Deref(m, p + 56);
  EXPECT_EQ(Get<uint32_t>(m, quad), 24u);
  EXPECT_EQ(Get<uint32_t>(m, quad + 4), 4u);
  // Two pointers deep: the one at +88 leads to the tail struct, whose pointer at +16 leads to the
  // bytes. The array size is 8 + 2 = 10, and the second byte is at +9.
  const uint64_t bytes = Deref(m, Deref(m, p + 88) + 16);
  EXPECT_EQ(Get<uint32_t>(m, bytes), 10u);
  EXPECT_EQ(Get<uint32_t>(m, bytes + 4), 2u);
  EXPECT_EQ(Get<uint8_t>(m, bytes + 9), 0x55);
}

TEST(DrawItemPayloadTest, PayloadDFlagsMoveToTheirWireBitsAndBadModesAreReported) {
  // Native bit -> wire bit.
  const int wire_bit_of_native[6] = {1, 2, 0, 3, 5, 4};
  for (int native = 0; native < 6; ++native) {
    DrawPass d = OnePass(AddItemD);
    D(d).packed_flags = static_cast<uint8_t>(1 << native);
    uint64_t p = 0;
    Message m = WrittenItem(d, &p);
    // Native bit 2 alone is 4 and must go out as wire bit 0, which is 1; native bit 4 alone is 16
    // and goes out as bit 5, which is 32. The raw byte is checked because the same mistake in
    // writer and reader would cancel out in a round trip.
    EXPECT_EQ(Get<uint8_t>(m, p + 24), 1 << wire_bit_of_native[native]) << native;
    std::unique_ptr<DrawPass> read;
    ASSERT_TRUE(ReadsBack(d, &read));
    EXPECT_EQ(D(*read).packed_flags, D(d).packed_flags);
  }
  // Mode 3 of the two-bit field and a second mode of 5: one report each, written as 0.
  DrawPass d = OnePass(AddItemD);
  D(d).mode = 3;
  D(d).second_mode = 5;
  // The counter may already stand above zero from earlier writes in this process, so the test
  // compares the difference.
  const uint64_t before = UnexpectedFrameValueReports();
  uint64_t p = 0;
  ::testing::internal::CaptureStderr();
  Message m = WrittenItem(d, &p);
  ::testing::internal::GetCapturedStderr();
  // The write goes on after a bad value: one report for each of the two fields, and both still
  // appear in the message, as zeros at +28 and +80.
  EXPECT_EQ(UnexpectedFrameValueReports(), before + 2);
  EXPECT_EQ(Get<uint32_t>(m, p + 28), 0u);
  EXPECT_EQ(Get<uint32_t>(m, p + 80), 0u);
}

// Items compare by their payloads wherever the pass holds them; an item naming no payload of its
// kind ends the write.
TEST(DrawItemPayloadTest, ItemsCompareByTheirPayloadsAndAMissingOneEndsTheWrite) {
  // The items are D, then two of kind A with ids 1 and 2, which use slots 0 and 1 of the A
  // payloads.
  DrawPass first = OnePass(AddItemD);
  first.payload_a(first.AddItem(0)).id = 1;
  first.payload_a(first.AddItem(0)).id = 2;
  DrawPass second = first;
  std::swap(second.payloads_a()[0], second.payloads_a()[1]);
  // Swapping the payloads and then the indexes cancels out. In `second`, slot 0 holds id 2 and
  // item 1 names slot 1, which holds id 1, so each item still leads to the same content by another
  // index.
  std::swap(second.items[1].payload, second.items[2].payload);
  EXPECT_TRUE(first == second);
  second.payload_a(second.items[2]).id = 3;
  EXPECT_FALSE(first == second);
  // Item 0 is of kind 3 and item 1 of kind 0, and items of different kinds are never the same.
  EXPECT_FALSE(first.SameItem(0, first, 1));

  // Two A payloads exist, at indexes 0 and 1, so 2 is the first index past the end.
  first.items[2].payload = 2;
  // A pass holding such an item does not even equal itself, as there is no payload to compare.
  EXPECT_FALSE(first == first);
  Message m(1, 0);
  PayloadFragment fragment{&m};
  // The death test runs the write in a process of its own, so the test itself goes on after the
  // write has ended that process.
  EXPECT_DEATH(WriteDrawPassRecord(&first, &fragment), "names payload 2 of 2");
}

TEST(DrawItemPayloadTest, ReadersRefuseBadPayloads) {
  const struct {
    const char* name;
    // Gets the offset of payload D, from which each case reaches its field. The two fixed arrays,
    // four floats and two tail bytes, must be present with exactly those counts; a null pointer or
    // a smaller count refuses the whole pass.
    std::function<void(Message*, uint64_t payload)> corrupt;
  } cases[] = {
      {"mode 3", [](Message* m, uint64_t p) { Set<uint32_t>(m, p + 28, 3); }},
      {"second mode 3", [](Message* m, uint64_t p) { Set<uint32_t>(m, p + 80, 3); }},
      {"three floats", [](Message* m, uint64_t p) { Set<uint32_t>(m, Deref(*m, p + 56) + 4, 3); }},
      {"no float array", [](Message* m, uint64_t p) { Set<uint64_t>(m, p + 56, 0); }},
      {"one tail byte", [](Message* m, uint64_t p) { Set<uint32_t>(m, Deref(*m, Deref(*m, p + 88) + 16) + 4, 1); }},
      {"no tail", [](Message* m, uint64_t p) { Set<uint64_t>(m, p + 88, 0); }},
      {"kind 4", [](Message* m, uint64_t p) { Set<uint32_t>(m, p - 24 + 8, 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pass and message are built anew for each case, so that one case's damage cannot cause the
    // next one's refusal.
    auto pass = std::make_unique<DrawPass>(OnePass(AddItemD));
    Message m(1, 0);
    PayloadFragment fragment{&m};
    WriteDrawPassRecord(pass.get(), &fragment);
    // The pass's item list is behind the pointer at +96, and slot 0 of that array leads to the
    // item.
    const uint64_t item = Deref(m, Deref(m, fragment.offset + 96) + 8);
    const uint64_t payload = Deref(m, item + 16);
    // The "kind 4" case depends on this: it steps back 24 bytes from the payload to the item and
    // then 8 forward to the item's kind.
    ASSERT_EQ(payload, item + 24);  // the payload follows its item
    c.corrupt(&m, payload);
    std::unique_ptr<DrawPass> read;
    EXPECT_FALSE(ReadDrawPassRecord(PayloadReader(&m), fragment.offset, &read));
  }
}

TEST(WideElementArrayTest, TheVectorTakesTheWireCountAndNullElementsStayZero) {
  Message m(1, 0);
  const uint64_t field = m.Allocate(8);
  PayloadFragment fragment{&m};
  WriteWideElementArray({{1, 2}, {3, 4}, {5, 6}}, &fragment);
  // The array was written as a fragment of its own; until this link is made the field does not
  // lead to it.
  LinkPointer(&m, static_cast<uint32_t>(field), fragment);
  const uint64_t array = Deref(m, field);
  Set<uint64_t>(&m, array + 16, 0);  // element 1 null
  // Five slots of {9, 9} test two things at once: the size must shrink to the wire's three, and
  // the null element must be overwritten with zeros and not keep its old value.
  std::vector<FrameToken> read(5, FrameToken{9, 9});
  ASSERT_TRUE(ReadWideElementArray(PayloadReader(&m), field, &read));
  EXPECT_EQ(read, (std::vector<FrameToken>{{1, 2}, {0, 0}, {5, 6}}));
  // A short element fails.
  Set<uint32_t>(&m, Deref(m, array + 24), 16);
  EXPECT_FALSE(ReadWideElementArray(PayloadReader(&m), field, &read));
}

// Global because the closer installed below captures nothing and has no other way to hand its
// record to the test.
std::vector<IpcHandle> g_closed;

TEST(CreatePipeForEndpointTest, TheSlotTakesOneEndAndItsOldHandleIsClosed) {
  testing::EnsureTestSetUp();
  IpcHandle old_near = 0, old_far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &old_near, &old_far), core::kOk);
  g_closed.clear();
  // The replacement still closes what it is given, so the handle behaves as usual, and it leaves
  // zero handles out of the record.
  SetPendingHandleCloserForTesting([](IpcHandle h) {
    if (h != 0) g_closed.push_back(h);
    core::Close(h);
  });
  // The slot starts with a live handle, which must be closed when the slot takes the new pipe's
  // end.
  IpcHandle slot = old_near;
  UnboundReceiver receiver;
  EXPECT_EQ(CreatePipeForEndpoint(&slot, &receiver), &receiver);
  EXPECT_EQ(g_closed, std::vector<IpcHandle>{old_near});
  ASSERT_NE(slot, 0u);
  ASSERT_TRUE(receiver.is_valid());
  // The two ends are one pipe.
  Message sent(7, 0);
  // Gives the message an empty params struct, 8 bytes of header and no fields.
  InitStructHeader(sent.data() + sent.Allocate(8), 8);
  ASSERT_TRUE(sent.WriteTo(slot));
  EXPECT_EQ(testing::ReadWhenThere(receiver.handle).method_id(), 7u);
  receiver.reset();
  // The closer is set for the whole process, so it must be taken out before the test returns or
  // later tests would run with it.
  SetPendingHandleCloserForTesting(nullptr);
  core::Close(slot);
  // old_near was closed when its slot was refilled, so of the old pipe only this end is left to
  // close.
  core::Close(old_far);
}

// --- the GPU service connector's receivers; the factory block's proxies -------------------------

TEST(GpuServiceConnectorTest, TheReceiverPassingMethodsMoveTheirPipeThrough) {
  class Connector : public GpuServiceConnector {
   public:
    void PassReceiverFirst(UnboundReceiver r) override { got[0] = std::move(r); }
    void PassReceiverSecond(UnboundReceiver r) override { got[1] = std::move(r); }
    void PassReceiverThird(UnboundReceiver r) override { got[2] = std::move(r); }
    void SetUpGpuChannel(SetUpGpuChannelCallback) override {}
    UnboundReceiver got[3];
  } connector;
  ProxyPipe pipe(GpuServiceConnectorInfo());
  GpuServiceConnectorProxy proxy(pipe.endpoint);
  GpuServiceConnectorStub stub(&connector);
  // `ids` and `hashes` run in parallel: index i stands for the same method in both, in the proxy
  // calls below and in connector.got.
  const uint32_t ids[3] = {kGpuServiceConnector_PassReceiverFirstId, kGpuServiceConnector_PassReceiverSecondId, kGpuServiceConnector_PassReceiverThirdId};
  const StableHashFunction hashes[3] = {&GpuServiceConnector_PassReceiverFirst_StableHash,
                                        &GpuServiceConnector_PassReceiverSecond_StableHash,
                                        &GpuServiceConnector_PassReceiverThird_StableHash};
  IpcHandle far_ends[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    IpcHandle near = 0;
    // The near end travels through the connector and the far end stays with the test, so a ping
    // written to far_ends[i] can come out only at the receiver that was delivered.
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far_ends[i]), core::kOk);
    UnboundReceiver receiver(near);
    if (i == 0) proxy.PassReceiverFirst(std::move(receiver));
    if (i == 1) proxy.PassReceiverSecond(std::move(receiver));
    if (i == 2) proxy.PassReceiverThird(std::move(receiver));
    Message m = pipe.Next();
    EXPECT_EQ(m.method_id(), ids[i]);
    EXPECT_EQ(m.flags(), 0u);
    // The params struct has its 8-byte header and a 4-byte handle index at +8, filled up to 16
    // bytes.
    EXPECT_EQ(m.size(), kPayload + 16);
    EXPECT_EQ(m.handle_count(), 1u);
    // The wire holds an index into the message's handle list and not the handle itself; 0 is the
    // one attached handle.
    EXPECT_EQ(Get<uint32_t>(m, kPayload + 8), 0u);
    EXPECT_EQ(GpuServiceConnectorMethodInfo(m), hashes[i]);
    ASSERT_TRUE(GpuServiceConnectorMessageValidator(&m));
    // Delivered without a responder; the with-responder path refuses it.
    Message copy = Received(&m);
    ASSERT_TRUE(stub.Accept(&copy));
    ASSERT_TRUE(connector.got[i].is_valid());
    // The pipe still connects the two ends.
    Message ping(40 + i, 0);
    InitStructHeader(ping.data() + ping.Allocate(8), 8);
    ASSERT_TRUE(ping.WriteTo(far_ends[i]));
    EXPECT_EQ(testing::ReadWhenThere(connector.got[i].handle).method_id(), 40u + i);
  }
  // A receiver-passing message without its handle is refused.
  Message bare(kGpuServiceConnector_PassReceiverFirstId, 0);
  InitStructHeader(bare.data() + bare.Allocate(16), 16);
  // This index stands for no handle, and the message carries none.
  Set<uint32_t>(&bare, kPayload + 8, 0xffffffff);
  // The test accepts a refusal by either the validator or the stub; what counts is that the
  // message does not get through both.
  EXPECT_FALSE(GpuServiceConnectorMessageValidator(&bare) && stub.Accept(&bare));
  Message with_responder(kGpuServiceConnector_PassReceiverSecondId, kMessageExpectsResponse);
  InitStructHeader(with_responder.data() + with_responder.Allocate(16), 16);
  EXPECT_FALSE(stub.AcceptWithResponder(&with_responder, nullptr));
  // The near ends are held by connector.got, so the test has only the far ends to close.
  for (IpcHandle h : far_ends) core::Close(h);
}

// Calls that take a callback go out with the expects-response flag and are delivered through
// AcceptWithResponder; PutRecord takes none, has flags 0 and goes through Accept. CreateDetached
// is checked on the wire only, the other two are also delivered to an implementation.
TEST(FactoryBlockProxiesTest, EachStoresItsEndpointAndWritesWhatItsStubReads) {
  ProxyPipe factory_pipe(ObjectFactoryInterfaceInfo());
  ObjectFactoryInterfaceProxy factory(factory_pipe.endpoint);
  EXPECT_EQ(factory.endpoint(), factory_pipe.endpoint.get());
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  factory.CreateDetached(IntPairTextRecord{3, 4, "five"}, UnboundReceiver(a), base::BindOnce([](bool) {}));
  Message detached = factory_pipe.Next();
  EXPECT_EQ(detached.method_id(), 3u);
  EXPECT_EQ(detached.flags(), kMessageExpectsResponse);
  // The one handle is the receiver's pipe end; the record travels as plain data.
  EXPECT_EQ(detached.handle_count(), 1u);

  ProxyPipe request_pipe(RequestReplyInterfaceInfo());
  RequestReplyInterfaceProxy request(request_pipe.endpoint);
  EXPECT_EQ(request.endpoint(), request_pipe.endpoint.get());
  request.Query("question", base::BindOnce([](std::string) {}));
  Message query = request_pipe.Next();
  EXPECT_EQ(query.method_id(), 2u);
  EXPECT_EQ(query.flags(), kMessageExpectsResponse);
  struct Requests : RequestReplyInterface {
    void Submit(OwnedUrlTextEntry, SubmitCallback) override {}
    void Status(StatusCallback) override {}
    void Query(std::string text, QueryCallback) override { asked = text; }
    void Cancel(CancelCallback) override {}
    std::string asked;
  } requests;
  RequestReplyInterfaceStub request_stub(&requests);
  ASSERT_TRUE(RequestReplyInterfaceMessageValidator(&query));
  // No responder is needed here, as Query above drops its callback without running it.
  ASSERT_TRUE(request_stub.AcceptWithResponder(&query, nullptr));
  EXPECT_EQ(requests.asked, "question");

  ProxyPipe numbered_pipe(NumberedRecordInterfaceInfo());
  NumberedRecordInterfaceProxy numbered(numbered_pipe.endpoint);
  EXPECT_EQ(numbered.endpoint(), numbered_pipe.endpoint.get());
  numbered.PutRecord(6, IntPairTextRecord{7, 8, "nine"});
  Message put = numbered_pipe.Next();
  EXPECT_EQ(put.method_id(), kNumberedRecordInterface_PutRecordId);
  EXPECT_EQ(put.flags(), 0u);
  struct Numbered : NumberedRecordInterface {
    void PutRecord(uint32_t n, IntPairTextRecord r) override { number = n, record = r; }
    void PutNumber(uint32_t) override {}
    uint32_t number = 0;
    IntPairTextRecord record;
  } numbered_impl;
  NumberedRecordInterfaceStub numbered_stub(&numbered_impl);
  ASSERT_TRUE(NumberedRecordInterfaceMessageValidator(&put));
  ASSERT_TRUE(numbered_stub.Accept(&put));
  EXPECT_EQ(numbered_impl.number, 6u);
  EXPECT_EQ(numbered_impl.record, (IntPairTextRecord{7, 8, "nine"}));
  // The other end, `a`, went into CreateDetached with its receiver.
  core::Close(b);
}

}  // namespace
}  // namespace ipc::bindings

namespace ipc::bindings {
namespace {

// BRONTILE_WRITE_FRAME_SEEDS=dir writes the batch port's seeds of the block's corpus (the corpus
// test reads them: <name>.<Interface>.<ordinal>.e<N>) and a frame with draw items C and D.
TEST(FrameBatchCorpusTest, DISABLED_WriteSeeds) {
  // The test is disabled by its name, so it needs GoogleTest's option for running disabled tests
  // as well as this variable. The directory must exist, since opening a stream does not create it.
  const char* out = std::getenv("BRONTILE_WRITE_FRAME_SEEDS");
  if (out == nullptr) GTEST_SKIP() << "BRONTILE_WRITE_FRAME_SEEDS is not set";
  // Only the payload is stored, without the message header. What the header would say about the
  // method must therefore come from the file name, so interface and ordinal there have to match
  // the message written.
  const auto write = [out](const std::string& name, const Message& m) {
    std::ofstream(std::string(out) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(m.payload()), m.size() - kMessageHeaderSize);
  };
  // No bitmap: corpus messages carry no handles.
  const auto batch = [](uint32_t second_sequence) {
    BatchEntryArray entries = testing::SampleBatch(second_sequence);
    // Slot 1 of the sample batch is the bitmap; a stamp takes its place and the other four entries
    // stay as they are.
    entries[1] = testing::Entry(11, std::make_unique<BatchItem>(BatchStamp{{1, 2}, 3, true}));
    Message m(kFrameBatchPort_SubmitBatchId, 0);
    SerializeFrameBatchPort_SubmitBatch_Params(&m, entries);
    return m;
  };
  write("batch.FrameBatchPort.2.e0", batch(2));
  write("zero-second-sequence.FrameBatchPort.2.e17", batch(0));
  Message tagged = batch(2);
  const uint64_t array = Deref(tagged, kPayload + 8);
  // The slot at array + 16 is slot 1, the stamp put in above. Its union starts 16 bytes into the
  // entry and its tag 4 bytes into the union, where 3 names no alternative.
  Set<uint32_t>(&tagged, Deref(tagged, array + 16) + 16 + 4, 3);
  write("tag-3.FrameBatchPort.2.e17", tagged);
  Message empty(kFrameBatchPort_SubmitBatchId, 0);
  BatchEntryArray none;
  // An empty batch is a message of its own kind to the reader and is accepted, as the e0 in its
  // name says.
  SerializeFrameBatchPort_SubmitBatch_Params(&empty, none);
  write("empty.FrameBatchPort.2.e0", empty);
  Message pair(kFrameBatchPort_SendValuePairId, 0);
  SerializeFrameBatchPort_SendValuePair_Params(&pair, 1, 2);
  write("values.FrameBatchPort.0.e0", pair);
  Message flag(kFrameBatchPort_SendValueAndFlagId, 0);
  SerializeFrameBatchPort_SendValueAndFlag_Params(&flag, 3, true);
  write("flag.FrameBatchPort.1.e0", flag);
  Message keyed(kFrameBatchPort_SendValueRegionKeyId, 0);
  // Left without a region, so the message has a key but no handle and can be kept as plain bytes.
  SharedRegion no_region;
  OptionalStampKey key = StampKey{4, 5};
  SerializeFrameBatchPort_SendValueRegionKey_Params(&keyed, 6, no_region, key);
  write("key-without-region.FrameBatchPort.3.e0", keyed);
  testing::SampleReport report = testing::MakeSampleReport();
  Message reported(kFrameBatchPortClient_ReportBatchId, 0);
  SerializeFrameBatchPortClient_ReportBatch_Params(&reported, report.returned, report.reports, report.released);
  write("report.FrameBatchPortClient.0.e0", reported);

  FrameRecord frame;
  auto pass = std::make_unique<DrawPass>();
  pass->id = 1;
  pass->output_rect = {0, 0, 4, 4};
  // Both items go into one pass, so the seed has two payload kinds following each other in a
  // single item list.
  AddItemC(pass.get());
  AddItemD(pass.get());
  frame.passes.push_back(std::move(pass));
  write("frame.ok.items_c_d", testing::RewrittenFrame(frame));
}

}  // namespace
}  // namespace ipc::bindings
