// A video stream configuration and an encoded buffer's metadata through their wire forms: what the
// writer lays out, what the readers accept and refuse, and what they leave in their destinations.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/validation_context.h"
#include "media/ipc/stream_config_payload.h"
#include "media/ipc/tests/frame_payload_test_support.h"

namespace media {
namespace {

using ::ipc::bindings::kMessageHeaderSize;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;
using ::ipc::bindings::testing::WireGet;
using ::ipc::bindings::testing::WirePut;
using testing::Target;

// The first struct written to an empty message lies directly behind the header. Positions below
// count from the start of the message, so a field at 24 in the top struct is kTop + 24.
constexpr uint64_t kTop = kMessageHeaderSize;

// Neighbouring values differ on purpose, such as a coded height of 368 against a visible 360, so
// that swapped fields show up. The level is not a constructor argument and is set afterwards.
VideoStreamConfig SampleConfig() {
  VideoStreamConfig config(VideoCodec::kH264, VideoCodecProfile::kH264High, AlphaMode::kIsOpaque,
                           MakeBt709ColorDescription(), {270, true}, {640, 368}, {0, 0, 640, 360},
                           {640, 360}, {1, 2, 3}, EncryptionScheme::kCenc);
  config.set_level(41);
  return config;
}

Message Write(const VideoStreamConfig& config) {
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeVideoStreamConfig(config, &f);
  // The other tests patch fields relative to kTop and rely on this position. It is an EXPECT
  // because an ASSERT does not compile in a function that returns a value.
  EXPECT_EQ(f.offset, static_cast<int64_t>(kTop));
  return m;
}

int32_t Validate(bool (*validator)(const void*, ::ipc::bindings::ValidationContext*), Message& m) {
  ::ipc::bindings::ValidationContext context(m.data(), m.size(), m.handle_count(),
                                             m.associated_count());
  // The header counts as claimed already, so the first struct the validator claims may start right
  // at the payload. The result is the context's error code, 0 when nothing was refused.
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  validator(m.payload(), &context);
  return context.error();
}

TEST(StreamConfigPayloadTest, WriterLayout) {
  VideoStreamConfig config = SampleConfig();
  Message m = Write(config);
  EXPECT_EQ(Validate(&::ipc::bindings::ValidateVideoStreamConfigPayload, m), 0);
  // An 8-byte struct header and 80 bytes of fields; the last one, the HDR pointer at 80, ends at
  // 88.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 88u);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 8), 1);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 12), 3);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 16), 41u);
  EXPECT_EQ(WireGet<uint8_t>(m, kTop + 20) & 1, 0);  // alpha mode 1: the bit is clear
  const uint64_t transform = Target(m, kTop + 24);
  // The rotation is stored as a number of quarter turns: 270 / 90 = 3.
  EXPECT_EQ(WireGet<uint32_t>(m, transform + 8), 3u);  // 270 degrees
  EXPECT_EQ(WireGet<uint8_t>(m, transform + 12) & 1, 1);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 64), 1);
  const uint64_t color = Target(m, kTop + 72);
  EXPECT_EQ(WireGet<int32_t>(m, color + 8), 1);   // BT.709 primaries
  EXPECT_EQ(WireGet<int32_t>(m, color + 20), 1);  // limited range
  EXPECT_EQ(WireGet<uint64_t>(m, kTop + 80), 0u);  // no HDR metadata
  VideoStreamConfig read;
  ASSERT_TRUE(ReadVideoStreamConfig(PayloadReader(&m), kTop, &read));
  // The description is one comparison over many fields; the level, colour and HDR metadata are
  // compared on their own as well.
  EXPECT_EQ(read.Describe(), config.Describe());
  EXPECT_EQ(read.level(), 41u);
  EXPECT_EQ(read.color(), config.color());
  EXPECT_FALSE(read.hdr_metadata());

  // Alpha mode 0 sets the bit; empty extra data is {8, 0}, never null; HDR metadata is written.
  VideoStreamConfig alpha(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile0, AlphaMode::kHasAlpha,
                          MakeBt709ColorDescription(), {}, {64, 64}, {0, 0, 64, 64}, {64, 64}, {},
                          EncryptionScheme::kUnencrypted);
  HdrMetadata hdr;
  // Setting one part of the metadata is enough for its pointer to be written.
  hdr.content_light_level = HdrContentLightLevel{1000, 400};
  alpha.set_hdr_metadata(hdr);
  Message a = Write(alpha);
  EXPECT_EQ(WireGet<uint8_t>(a, kTop + 20) & 1, 1);
  const uint64_t extra = Target(a, kTop + 56);
  ASSERT_NE(extra, 0u);
  EXPECT_EQ(WireGet<uint32_t>(a, extra), 8u);
  EXPECT_EQ(WireGet<uint32_t>(a, extra + 4), 0u);
  EXPECT_NE(Target(a, kTop + 80), 0u);
  VideoStreamConfig back;
  ASSERT_TRUE(ReadVideoStreamConfig(PayloadReader(&a), kTop, &back));
  EXPECT_EQ(back.alpha_mode(), AlphaMode::kHasAlpha);
  EXPECT_EQ(back.hdr_metadata(), hdr);
}

// The wire has codes 0 to 3 for quarter turns, and 45 degrees has none. The writer ends the
// process instead of sending a wrong rotation, so the call runs as a death test, which also looks
// for "rotation" in the error output.
TEST(StreamConfigPayloadTest, AnUnknownRotationEndsTheWriter) {
  VideoStreamConfig config(VideoCodec::kH264, VideoCodecProfile::kH264Main, AlphaMode::kIsOpaque,
                           MakeBt709ColorDescription(), {45, false}, {16, 16}, {0, 0, 16, 16},
                           {16, 16}, {}, EncryptionScheme::kUnencrypted);
  EXPECT_DEATH(Write(config), "rotation");
}

TEST(StreamConfigPayloadTest, ReaderRules) {
  struct Case {
    const char* name;
    // Changes one field of a message that is otherwise valid, so a refusal can be put down to that
    // field. Nested structs are reached through Target, which follows the pointer in the top
    // struct.
    void (*patch)(Message& m);
    bool ok;
  };
  // The refused numbers sit just past their ranges: rotation codes end at 3 and schemes at 2. A
  // profile of -1 and a missing transformation are legal. In the rectangle, 8 bytes of header and
  // x and y come before the width at 16, and 641 is one more than the coded width of 640.
  const Case cases[] = {
      {"codec 11", [](Message& m) { WirePut<int32_t>(m, kTop + 8, 11); }, false},
      {"profile -1", [](Message& m) { WirePut<int32_t>(m, kTop + 12, -1); }, true},
      {"profile 52", [](Message& m) { WirePut<int32_t>(m, kTop + 12, 52); }, false},
      {"rotation code 4", [](Message& m) { WirePut<uint32_t>(m, Target(m, kTop + 24) + 8, 4); }, false},
      {"no transformation", [](Message& m) { WirePut<uint64_t>(m, kTop + 24, 0); }, true},
      {"negative natural width", [](Message& m) { WirePut<int32_t>(m, Target(m, kTop + 48) + 8, -1); }, false},
      {"scheme 3", [](Message& m) { WirePut<int32_t>(m, kTop + 64, 3); }, false},
      {"visible rect past the coded size", [](Message& m) { WirePut<int32_t>(m, Target(m, kTop + 40) + 16, 641); }, false},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so one patch does not carry over into the next.
    Message m = Write(SampleConfig());
    c.patch(m);
    VideoStreamConfig read;
    EXPECT_EQ(ReadVideoStreamConfig(PayloadReader(&m), kTop, &read), c.ok) << c.name;
  }
}

TEST(StreamConfigPayloadTest, ReaderDefaultsOfAbsentParts) {
  // Code 2 with the mirrored bit is {180, mirrored}; no colour description is matrix 255.
  Message m = Write(SampleConfig());
  const uint64_t transform = Target(m, kTop + 24);
  // Only the rotation is replaced; the mirrored bit still comes from the sample's {270, true}.
  WirePut<uint32_t>(m, transform + 8, 2);
  WirePut<uint64_t>(m, kTop + 72, 0);
  VideoStreamConfig read;
  ASSERT_TRUE(ReadVideoStreamConfig(PayloadReader(&m), kTop, &read));
  EXPECT_EQ(read.transformation(), (VideoTransformation{180, true}));
  EXPECT_EQ(read.color(), MakeInvalidColorDescription());
  EXPECT_EQ(read.color().matrix, 255);

  // A coded size of {0, 0} reads every field but the configuration is not valid.
  Message zero = Write(SampleConfig());
  // Width and height follow the size struct's 8-byte header, at 8 and 12.
  const uint64_t coded = Target(zero, kTop + 32);
  WirePut<int32_t>(zero, coded + 8, 0);
  WirePut<int32_t>(zero, coded + 12, 0);
  VideoStreamConfig invalid;
  // The validity check comes after the fields are stored, so a false result still leaves a filled
  // configuration behind. Callers must go by the return value and not by whether the fields look
  // set.
  EXPECT_FALSE(ReadVideoStreamConfig(PayloadReader(&zero), kTop, &invalid));
  EXPECT_EQ(invalid.codec(), VideoCodec::kH264);
  EXPECT_EQ(invalid.extra_data(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(invalid.natural_size(), (MediaSize{640, 360}));
  EXPECT_EQ(invalid.level(), 41u);
}

TEST(StreamConfigPayloadTest, SmallRecords) {
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeColorDescription({9, 16, 9, 2}, &f);
  // 8 bytes of header and four int32 values of 4 bytes.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 8), 9);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 12), 16);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 20), 2);
  Message o(0, 0);
  PayloadFragment g{&o};
  SerializeInt32Octet({1, -2, 3, -4, 5, -6, 7, -8}, &g);
  // 8 + 8 * 4. The loop rebuilds the alternating signs from the index: i = 1 is odd and gives -1 *
  // 2 = -2.
  EXPECT_EQ(WireGet<uint32_t>(o, kTop), 40u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(WireGet<int32_t>(o, kTop + 8 + 4 * i), (i % 2 ? -1 : 1) * (i + 1));
}

// Like Write, but for a buffer's metadata; the record again lands at kTop.
Message WriteBuffer(const MediaBufferRecord& record) {
  Message m(0, 0);
  PayloadFragment f{&m};
  WriteMediaBuffer(&record, &f);
  return m;
}

TEST(MediaBufferReaderTest, ReadsBackEveryPart) {
  // All the parts are filled, and the two discards differ (5 and 6) so that an exchange of front
  // and back would be seen.
  MediaBufferRecord sent;
  sent.timestamp = 40000;
  sent.duration = 33366;
  sent.first_flag = true;
  sent.count = 7;
  sent.front_discard = 5;
  sent.back_discard = 6;
  sent.decrypt_config = std::make_unique<SampleDecryptConfig>(
      EncryptionScheme::kCbcs, "key-id", "0123456789abcdef",
      std::vector<SubsampleEntry>{{16, 1024}, {4, 0}}, EncryptionPattern{1, 9});
  sent.side_data = std::make_unique<EncodedBufferSideData>();
  sent.side_data->spatial_layers = {100, 200};
  sent.side_data->alpha_data = {9, 8};
  sent.side_data->secure_handle = 0x1122334455667788;
  Message m = WriteBuffer(sent);
  EXPECT_EQ(Validate(&::ipc::bindings::ValidateMediaBufferPayload, m), 0);
  // Starts out null: the reader creates the record itself.
  std::unique_ptr<MediaBufferRecord> read;
  ASSERT_TRUE(ReadMediaBuffer(PayloadReader(&m), kTop, &read));
  EXPECT_EQ(read->timestamp, 40000);
  EXPECT_EQ(read->duration, 33366);
  EXPECT_TRUE(read->first_flag);
  EXPECT_FALSE(read->second_flag);
  EXPECT_EQ(read->count, 7);
  ASSERT_TRUE(read->decrypt_config);
  // Compared through the pointers, by value; the reader builds objects of its own.
  EXPECT_EQ(*read->decrypt_config, *sent.decrypt_config);
  ASSERT_TRUE(read->side_data);
  EXPECT_EQ(*read->side_data, *sent.side_data);
  EXPECT_EQ(read->front_discard, 5);
  EXPECT_EQ(read->back_discard, 6);

  // A scheme above 2 in the decryption parameters refuses the buffer.
  WirePut<int32_t>(m, Target(m, kTop + 32) + 8, 3);
  // The scheme is the first field behind the header of the decryption struct. One nested struct
  // that fails makes the whole buffer fail.
  EXPECT_FALSE(ReadMediaBuffer(PayloadReader(&m), kTop, &read));
}

TEST(MediaBufferReaderTest, NullPointersAndAPartlyReadRecord) {
  MediaBufferRecord sent;
  sent.second_flag = true;
  Message m = WriteBuffer(sent);
  // Clears the buffer struct's pointer fields after writing, because the writer has put structs
  // behind some of them. The validator accepts all of these as null.
  for (uint64_t field : {8u, 16u, 32u, 40u, 48u, 56u}) WirePut<uint64_t>(m, kTop + field, 0);
  EXPECT_EQ(Validate(&::ipc::bindings::ValidateMediaBufferPayload, m), 0);
  // The destination starts with a timestamp of 99 and decryption parameters, so the test shows
  // that null pointers overwrite old contents with 0 and null instead of leaving them.
  auto read = std::make_unique<MediaBufferRecord>();
  read->timestamp = 99;
  read->decrypt_config = std::make_unique<SampleDecryptConfig>(EncryptionScheme::kCenc, "k", "v",
                                                               std::vector<SubsampleEntry>{});
  ASSERT_TRUE(ReadMediaBuffer(PayloadReader(&m), kTop, &read));
  EXPECT_EQ(read->timestamp, 0);
  EXPECT_EQ(read->duration, 0);
  EXPECT_EQ(read->front_discard, 0);
  EXPECT_EQ(read->back_discard, 0);
  EXPECT_TRUE(read->second_flag);
  EXPECT_FALSE(read->decrypt_config);
  EXPECT_FALSE(read->side_data);

  // A front discard struct the reader refuses (too short) leaves the partly read record.
  MediaBufferRecord timed;
  timed.timestamp = 12;
  timed.duration = 34;
  Message t = WriteBuffer(timed);
  // A size of 8 covers the struct's header and leaves no room for its value.
  WirePut<uint32_t>(t, Target(t, kTop + 40), 8);
  std::unique_ptr<MediaBufferRecord> partial;
  EXPECT_FALSE(ReadMediaBuffer(PayloadReader(&t), kTop, &partial));
  // The record exists and holds the fields read before the refusal, so a non-null pointer does not
  // mean the read succeeded.
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->timestamp, 12);
  EXPECT_EQ(partial->duration, 34);
}

TEST(MediaBufferReaderTest, OptionalBuffersAndArraysOfThem) {
  // An array {first, null, refused}: the refused one has a scheme above 2.
  Message m(0, 0);
  // A header and three 8-byte pointers, with the elements at array + 8, + 16 and + 24. The middle
  // one is never linked and has to read as null.
  const uint32_t array = m.Allocate(8 + 3 * 8);
  WirePut<uint32_t>(m, array, 8 + 3 * 8);
  WirePut<uint32_t>(m, array + 4, 3);
  MediaBufferRecord first;
  first.timestamp = 11;
  PayloadFragment a{&m};
  WriteMediaBuffer(&first, &a);
  ::ipc::bindings::LinkPointer(&m, array + 8, a);
  MediaBufferRecord refused;
  refused.decrypt_config = std::make_unique<SampleDecryptConfig>(EncryptionScheme::kCenc, "k", "v",
                                                                 std::vector<SubsampleEntry>{});
  PayloadFragment c{&m};
  WriteMediaBuffer(&refused, &c);
  ::ipc::bindings::LinkPointer(&m, array + 24, c);
  // From the third record through its decryption pointer at 32 to the scheme at 8. The writer is
  // given a legal scheme and the value is replaced in the message afterwards.
  WirePut<int32_t>(m, Target(m, static_cast<uint64_t>(c.offset) + 32) + 8, 3);
  const PayloadReader r(&m);

  // A null field empties what the destination held.
  auto held = std::make_unique<MediaBufferRecord>();
  // An absent buffer is a success, so the caller has to test the pointer as well as the result.
  ASSERT_TRUE(ReadOptionalMediaBuffer(r, array + 16, &held));
  EXPECT_FALSE(held);
  ASSERT_TRUE(ReadOptionalMediaBuffer(r, array + 8, &held));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->timestamp, 11);

  // The vector takes the wire count; the null element's slot is emptied; the refusal fails the
  // read with the slots before it read.
  std::vector<std::unique_ptr<MediaBufferRecord>> buffers(3);
  buffers[1] = std::make_unique<MediaBufferRecord>();
  EXPECT_FALSE(ReadOptionalMediaBufferArray(r, array, &buffers));
  ASSERT_EQ(buffers.size(), 3u);
  ASSERT_TRUE(buffers[0]);
  EXPECT_EQ(buffers[0]->timestamp, 11);
  EXPECT_FALSE(buffers[1]);
  // Without the refused element (count 2) the read succeeds, into a new vector of two slots.
  WirePut<uint32_t>(m, array + 4, 2);
  // The array's header still says 32 bytes, though two elements need 8 + 2 * 8 = 24; the reader
  // accepts the larger size. The patch changes bytes in place and the message does not grow, so
  // the reader made earlier still serves.
  ASSERT_TRUE(ReadOptionalMediaBufferArray(r, array, &buffers));
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_TRUE(buffers[0] && !buffers[1]);
  // As with the enumeration arrays, position 0 is a null array and reads as an empty vector,
  // dropping the two slots held before.
  ASSERT_TRUE(ReadOptionalMediaBufferArray(r, 0, &buffers));
  EXPECT_TRUE(buffers.empty());
}

}  // namespace
}  // namespace media
