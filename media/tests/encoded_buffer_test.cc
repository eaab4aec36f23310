/*
 * Exercises encoded buffers, their decrypt configurations, the buffer queue and the decode trace.
 * Buffers are built through the different factories to separate end of stream from data that
 * happens to be empty. The queue tests push buffers with chosen timestamps and sizes, then watch
 * the byte count, the in-order count and the span change independently. The trace test works on
 * process-wide state, the sink and the category flags, and has to put both back before it
 * finishes.
 */
#include "media/base/encoded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "media/base/media_helpers.h"
#include "media/base/media_trace.h"

namespace media {
namespace {

MediaTime Us(int64_t us) { return MediaTime::Microseconds(us); }

// Builds a buffer of `size` filler bytes. MediaTime::kMinUs acts as a marker for "no timestamp"
// and is turned into NoTime() here. The timestamp has to be set explicitly in that case too, since
// a fresh copy starts at 0, which is a valid time.
EncodedBufferRef TimedBuffer(int64_t timestamp_us, size_t size) {
  std::vector<uint8_t> bytes(size, 0xab);
  EncodedBufferRef buffer = EncodedMediaBuffer::CopyToBuffer(bytes.data(), bytes.size());
  buffer->set_timestamp(timestamp_us == MediaTime::kMinUs ? MediaTime::NoTime() : Us(timestamp_us));
  return buffer;
}

// A null pointer with size 0 given to CopyFrom is a second way to get an end-of-stream buffer, and
// both kinds print as "EOS" whether or not the verbose form is asked for.
TEST(EncodedBufferTest, EndOfStream) {
  for (const EncodedBufferRef& buffer :
       {EncodedMediaBuffer::CreateEndOfStream(), EncodedMediaBuffer::CopyFrom(nullptr, 0)}) {
    EXPECT_TRUE(buffer->end_of_stream());
    EXPECT_EQ(buffer->size(), 0u);
    EXPECT_EQ(buffer->Describe(false), "EOS");
    EXPECT_EQ(buffer->Describe(true), "EOS");
  }
  // Each end-of-stream buffer is a new object.
  EXPECT_NE(EncodedMediaBuffer::CreateEndOfStream(), EncodedMediaBuffer::CreateEndOfStream());
}

TEST(EncodedBufferTest, CopiesAndAllocations) {
  const uint8_t bytes[] = {1, 2, 3};
  EncodedBufferRef copy = EncodedMediaBuffer::CopyFrom(bytes, sizeof(bytes));
  ASSERT_FALSE(copy->end_of_stream());
  // A different address with equal bytes proves a real copy, so the buffer does not depend on the
  // caller's array staying alive.
  EXPECT_NE(copy->data(), bytes);
  EXPECT_EQ(std::memcmp(copy->data(), bytes, 3), 0);
  EXPECT_EQ(copy->timestamp(), Us(0));
  EXPECT_FALSE(copy->is_key_frame());

  // A zero-byte copy of real data is a buffer, not end of stream.
  EXPECT_FALSE(EncodedMediaBuffer::CopyToBuffer(bytes, 0)->end_of_stream());
  EncodedBufferRef allocated = EncodedMediaBuffer::Allocate(16);
  EXPECT_EQ(allocated->size(), 16u);
  EXPECT_FALSE(allocated->end_of_stream());
}

// Backs a buffer with bytes it owns itself. The vector is never resized after construction, so the
// pointer from bytes() stays valid for as long as this object lives.
class VectorMemory : public EncodedBufferMemory {
 public:
  explicit VectorMemory(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const uint8_t* bytes() const override { return bytes_.data(); }
  size_t size() const override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// The memory kind must not influence the end-of-stream flag: each of the three kinds reports its
// two bytes and exposes them unchanged.
TEST(EncodedBufferTest, MemoryOwnedElsewhereIsNotEndOfStream) {
  for (auto kind : {EncodedMediaBuffer::MemoryKind::kReadOnlyMapping,
                    EncodedMediaBuffer::MemoryKind::kWritableMapping,
                    EncodedMediaBuffer::MemoryKind::kExternal}) {
    EncodedBufferRef buffer = EncodedMediaBuffer::FromMemory(
        std::make_unique<VectorMemory>(std::vector<uint8_t>{9, 8}), kind);
    EXPECT_FALSE(buffer->end_of_stream());
    EXPECT_EQ(buffer->size(), 2u);
    EXPECT_EQ(buffer->data()[0], 9);
  }
}

// The two factories differ on null. CopyFrom accepts it with size 0 and dies only when a size is
// claimed, while CopyToBuffer dies on null even with size 0.
TEST(EncodedBufferDeathTest, NullDataWithSize) {
  EXPECT_DEATH(EncodedMediaBuffer::CopyFrom(nullptr, 4), "non-zero size");
  EXPECT_DEATH(EncodedMediaBuffer::CopyToBuffer(nullptr, 0), "null data");
}

TEST(EncodedBufferTest, Descriptions) {
  EncodedBufferRef buffer = TimedBuffer(1000, 5);
  buffer->set_duration(Us(20));
  buffer->set_is_key_frame(true);
  EXPECT_EQ(buffer->Describe(false),
            "{timestamp=1000 duration=20 size=5 is_key_frame=1 encrypted=0}");
  buffer->set_discard_padding({Us(3), Us(4)});
  // The explicit length 2 fixes how many bytes the key id has. Key id and iv are printed as hex,
  // so these two bytes show up as '01ff' and the single iv byte as '10'.
  buffer->set_decrypt_config(CreateCbcsDecryptRecord(std::string("\x01\xff", 2), "\x10",
                                                     {{1, 2}, {3, 4}}, EncryptionPattern{1, 9}));
  EXPECT_EQ(buffer->Describe(true),
            "{timestamp=1000 duration=20 size=5 is_key_frame=1 encrypted=1 has_side_data=0 "
            "discard_padding (us)=(3, 4) decrypt_config=key_id:'01ff' iv:'10' scheme:CBCS "
            "pattern:1:9 subsamples:[(1, 2)(3, 4)]}");
}

TEST(EncodedBufferTest, DecryptConfigClone) {
  auto cenc = CreateCencDecryptRecord("key", "iv", {{10, 20}});
  auto copy = CloneSampleDecryptConfig(*cenc);
  EXPECT_EQ(*copy, *cenc);
  EXPECT_EQ(copy->scheme, EncryptionScheme::kCenc);
  EXPECT_FALSE(copy->pattern.has_value());
  auto cbcs = CreateCbcsDecryptRecord("k", "i", {}, std::nullopt);
  EXPECT_EQ(cbcs->scheme, EncryptionScheme::kCbcs);
  // Takes the owner by reference and leaves it null, which the next check relies on.
  DestroySampleDecryptConfig(cbcs);
  EXPECT_EQ(cbcs, nullptr);
}

TEST(EncodedBufferTest, SchemeNames) {
  EXPECT_EQ(EncryptionSchemeName(EncryptionScheme::kUnencrypted), "Unencrypted");
  EXPECT_EQ(EncryptionSchemeName(EncryptionScheme::kCenc), "CENC");
  EXPECT_EQ(EncryptionSchemeName(EncryptionScheme::kCbcs), "CBCS");
  std::ostringstream out;
  // 7 matches none of the named schemes, so the stream operator has to fall back to a fixed text
  // instead of printing a number.
  out << static_cast<EncryptionScheme>(7);
  EXPECT_EQ(out.str(), "Unknown");
  EXPECT_EQ(out.str().size(), 7u);
}

// The queue counts every buffer but measures its span only over those whose timestamps do not go
// backwards. Pushing 10, 5, 20 with sizes 1, 2, 4 gives three buffers and 7 bytes, yet only 10 and
// 20 are in order, so the span is 20 - 10 = 10.
TEST(EncodedBufferQueueTest, OutOfOrderBuffersStayOutOfTheSpan) {
  EncodedBufferQueue queue;
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.earliest_valid_timestamp().is_no_time());
  queue.Push(TimedBuffer(10, 1));
  EXPECT_EQ(queue.Span(), Us(0));  // one in-order buffer
  queue.Push(TimedBuffer(5, 2));
  queue.Push(TimedBuffer(20, 4));
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.in_order_size(), 2u);
  EXPECT_EQ(queue.data_size(), 7u);
  EXPECT_EQ(queue.Span(), Us(10));

  EXPECT_EQ(queue.Pop()->timestamp(), Us(10));  // leaves both rings
  EXPECT_EQ(queue.in_order_size(), 1u);
  // Popping follows arrival order, not time. Removing 5 takes its 2 bytes off the total but must
  // leave the in-order entry for 20 alone, so 4 bytes and a span of 0 remain.
  EXPECT_EQ(queue.Pop()->timestamp(), Us(5));  // never was in order
  EXPECT_EQ(queue.in_order_size(), 1u);
  EXPECT_EQ(queue.data_size(), 4u);
  EXPECT_EQ(queue.Span(), Us(0));
}

TEST(EncodedBufferQueueTest, UntimedBuffersAreCountedOnly) {
  EncodedBufferQueue queue;
  queue.Push(TimedBuffer(MediaTime::kMinUs, 3));
  EXPECT_EQ(queue.data_size(), 3u);
  EXPECT_EQ(queue.in_order_size(), 0u);
  EXPECT_TRUE(queue.earliest_valid_timestamp().is_no_time());
  // An untimed buffer at the front does not block the timeline: the first timed one behind it
  // supplies the earliest timestamp.
  queue.Push(TimedBuffer(7, 1));
  EXPECT_EQ(queue.earliest_valid_timestamp(), Us(7));
  queue.Clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.data_size(), 0u);
  EXPECT_TRUE(queue.earliest_valid_timestamp().is_no_time());
}

// The difference would be kMaxUs - 5 + 100, which is 95 past the largest value, so the span has to
// become infinite rather than wrap around.
TEST(EncodedBufferQueueTest, SpanSaturates) {
  EncodedBufferQueue queue;
  queue.Push(TimedBuffer(-100, 1));
  queue.Push(TimedBuffer(MediaTime::kMaxUs - 5, 1));
  EXPECT_EQ(queue.Span(), MediaTime::Infinite());
}

TEST(EncodedBufferQueueDeathTest, PopFromEmpty) {
  EncodedBufferQueue queue;
  EXPECT_DEATH(queue.Pop(), "empty buffer queue");
}

// The sink is installed as a plain function pointer and cannot capture anything, so the recording
// target is passed through this global. It must point to a live vector before any event is
// emitted.
std::vector<std::string>* g_trace_lines = nullptr;
void RecordTrace(const MediaTraceEvent& event) {
  g_trace_lines->push_back(
      std::string(event.phase == MediaTracePhase::kNestableAsyncBegin ? "B " : "E ") +
      std::string(event.name) + " " + std::string(event.arg_name) + "=" +
      std::string(event.arg_value));
}

TEST(DecodeTraceTest, EmitsOnlyWhenTheCategoryIsOn) {
  std::vector<std::string> lines;
  g_trace_lines = &lines;
  SetMediaTraceSink(&RecordTrace);
  EncodedBufferRef buffer = TimedBuffer(1, 1);

  // No category flag has been set yet, so this depends on the flags being 0 on entry. The trace
  // still counts as ended after End() although nothing reached the sink.
  DecodeTrace quiet;
  quiet.Begin("Decode", *buffer);
  quiet.End(MediaStatus());
  EXPECT_TRUE(quiet.ended());
  EXPECT_TRUE(lines.empty());

  // Bit 0 (1) and bit 3 (8) each switch the category on alone. Every pass records one begin and
  // one end line, which makes the four lines checked below.
  for (uint8_t flags : {uint8_t{1}, uint8_t{8}}) {
    SetMediaTraceCategoryFlags(flags);
    DecodeTrace trace;
    trace.Begin("Decode", *buffer);
    EXPECT_FALSE(trace.ended());
    trace.End(MakeDecoderStatus(4, "oops"));
  }
  SetMediaTraceCategoryFlags(2);  // neither bit 0 nor bit 3
  EXPECT_FALSE(IsMediaTraceCategoryOn());
  // Restoring comes before the ASSERT, which would leave the test early on failure. The sink must
  // be gone by the time `lines` is destroyed, because g_trace_lines still points to it.
  SetMediaTraceCategoryFlags(0);
  SetMediaTraceSink(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "B Decode buffer=" + buffer->Describe(true));
  EXPECT_EQ(lines[1], "E Decode status=DecoderStatus:4 oops");
}

}  // namespace
}  // namespace media
