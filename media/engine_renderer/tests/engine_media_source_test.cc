// The engine's media source: which streams it makes, how a stream answers a sample request, and
// the media type of a video configuration.
#include "media/engine_renderer/engine_media_source.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/task/message_loop.h"
#include "media/tests/mp4_test_util.h"

namespace media {
namespace {

// A stream that has nothing but a type. Read drops its callback, so no buffer arrives on its own
// and the tests hand buffers over through DeliverStreamBuffer.
class TypedStream : public DemuxedStream {
 public:
  explicit TypedStream(StreamType type) : type_(type) {}
  void Read(uint32_t, DemuxedReadCallback) override {}
  AudioStreamConfig GetAudioStreamConfig() override { return {}; }
  VideoStreamConfig GetVideoStreamConfig() override { return {}; }
  StreamType GetStreamType() const override { return type_; }
  SourceLiveness GetLiveness() const override { return {}; }
  void EnableBitstreamConversion() override {}

 private:
  StreamType type_;
};

// The demuxed streams are passed on as raw pointers. As fixture members they outlive the sources,
// which are locals of each test body.
class EngineMediaSourceTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::SequencedTaskRunner> runner() { return loop_.task_runner(); }
  base::MessageLoop loop_;
  mp4::testing::MessageLog log_;
  TypedStream audio_{StreamType::kAudio}, audio2_{StreamType::kAudio}, video_{StreamType::kVideo};
};

// Audio is left out only when video is beside it and the audio output text is empty. Without
// video, both audio streams are made even though the text is empty.
TEST_F(EngineMediaSourceTest, StreamsTheSourceMakes) {
  struct Case {
    const char* name;
    std::vector<DemuxedStream*> streams;
    std::string audio_text;
    std::vector<DemuxedStream*> made;
  } cases[] = {
      {"no streams", {}, "", {}},
      {"audio only", {&audio_, &audio2_}, "", {&audio_, &audio2_}},
      {"audio beside video, no audio output", {&audio_, &video_}, "", {&video_}},
      {"audio beside video, an audio output", {&audio_, &video_}, "hw:0", {&audio_, &video_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda refers to the current row, so the source must not outlive this pass of the loop.
    auto source = std::make_shared<EngineMediaSource>([&] { return c.audio_text; });
    EXPECT_EQ(source->InitializeSource({0, c.streams}, &log_, runner()), 0);
    ASSERT_EQ(source->streams().size(), c.made.size());
    for (size_t i = 0; i < c.made.size(); ++i) {
      EXPECT_EQ(source->streams()[i]->demuxed_stream(), c.made[i]);
      // The index counts the streams made, not those offered: in the third row video_ is offered
      // at position 1 but gets index 0.
      EXPECT_EQ(source->streams()[i]->index(), static_cast<int32_t>(i));
      EXPECT_EQ(source->streams()[i]->task_runner(), runner());
      EXPECT_NE(source->StreamEventQueue(i), nullptr);
    }
    EXPECT_NE(source->event_queue(), nullptr);
    EXPECT_EQ(source->task_runner(), runner());
  }

  // A first field of 1 instead of 0 is refused before anything is stored, so the source still has
  // no runner, no streams and no queue. It also shows that the audio output callback may be left
  // out.
  auto refused = std::make_shared<EngineMediaSource>();
  EXPECT_EQ(refused->InitializeSource({1, {&video_}}, &log_, runner()), kEngineInvalidArgument);
  EXPECT_EQ(refused->task_runner(), nullptr);
  EXPECT_TRUE(refused->streams().empty());
  EXPECT_EQ(refused->event_queue(), nullptr);
}

// The same end-of-stream buffer is delivered in three states of the stream: disabled, enabled, and
// with its queue shut down. The requests counters tell whether the engine's request was answered.
TEST_F(EngineMediaSourceTest, EndOfStreamOnDisabledAndEnabledStreams) {
  auto source = std::make_shared<EngineMediaSource>();
  ASSERT_EQ(source->InitializeSource({0, {&video_}}, &log_, runner()), 0);
  EngineSourceStream& stream = *source->streams()[0];
  int pending_runs = 0;
  stream.set_pending_end([&] { ++pending_runs; });
  // Set by hand, since no engine asks for a sample here; an answered request must bring it back to
  // 0.
  stream.requests().outstanding = 1;

  // While disabled, the stream returns 0 but drops the buffer. The request stays outstanding and
  // the pending end is not run, so the stream can still end properly once it is enabled.
  stream.set_enabled(false);
  EXPECT_EQ(DeliverStreamBuffer(stream, nullptr, EncodedMediaBuffer::CreateEndOfStream()), 0);
  EXPECT_EQ(stream.event_queue()->size(), 0u);
  EXPECT_FALSE(stream.ended());
  EXPECT_EQ(stream.requests().outstanding, 1);
  EXPECT_EQ(pending_runs, 0);

  // Enabled, the same buffer queues one event with no sample, marks the stream ended, runs the
  // pending end once and moves the request from outstanding (1 to 0) to answered (0 to 1).
  stream.set_enabled(true);
  EXPECT_EQ(DeliverStreamBuffer(stream, nullptr, EncodedMediaBuffer::CreateEndOfStream()), 0);
  platform::PlatformMediaEvent event;
  ASSERT_TRUE(stream.event_queue()->TakeEvent(&event));
  EXPECT_EQ(event.type, platform::kMediaEventEndOfStream);
  EXPECT_EQ(event.status, 0);
  EXPECT_EQ(event.sample, nullptr);
  EXPECT_TRUE(stream.ended());
  EXPECT_EQ(pending_runs, 1);
  EXPECT_EQ(stream.requests().outstanding, 0);
  EXPECT_EQ(stream.requests().answered, 1u);

  // A queue that refuses: its code comes back and nothing else changes.
  stream.event_queue()->Shutdown();
  EXPECT_EQ(DeliverStreamBuffer(stream, nullptr, EncodedMediaBuffer::CreateEndOfStream()), platform::kMediaEngineShutdown);
  EXPECT_EQ(stream.requests().answered, 1u);
}

// Three bytes that can be reached only through the EncodedBufferMemory interface, for a buffer
// that holds no copy of its own.
class ExternalBytes : public EncodedBufferMemory {
 public:
  const uint8_t* bytes() const override { return bytes_; }
  size_t size() const override { return sizeof(bytes_); }

 private:
  uint8_t bytes_[3] = {7, 8, 9};
};

// Sends one encrypted buffer with a token and one plain external buffer without, then compares the
// attributes on the two samples. What the second buffer lacks must be missing from its sample, not
// present with an empty value.
TEST_F(EngineMediaSourceTest, DataBuffersBecomeSamples) {
  auto source = std::make_shared<EngineMediaSource>();
  ASSERT_EQ(source->InitializeSource({0, {&video_}}, &log_, runner()), 0);
  EngineSourceStream& stream = *source->streams()[0];

  const uint8_t bytes[] = {1, 2, 3, 4};
  EncodedBufferRef encrypted = EncodedMediaBuffer::CopyToBuffer(bytes, sizeof(bytes));
  encrypted->set_timestamp(MediaTime::Microseconds(40000));
  encrypted->set_is_key_frame(true);
  // The single {1, 3} entry adds up to the four bytes of the buffer.
  encrypted->set_decrypt_config(CreateCencDecryptRecord(std::string(16, 'k'), std::string(16, 'i'), {{1, 3}}));
  // The sample must carry this very object, as the check below compares pointers; the number 5
  // plays no part.
  auto token = std::make_shared<int>(5);
  EXPECT_EQ(DeliverStreamBuffer(stream, token, encrypted), 0);
  // Bytes only in external memory are data, not the end of the stream.
  EXPECT_EQ(DeliverStreamBuffer(stream, nullptr,
                                EncodedMediaBuffer::FromMemory(std::make_unique<ExternalBytes>(),
                                                               EncodedMediaBuffer::MemoryKind::kExternal)),
            0);
  EXPECT_FALSE(stream.ended());
  EXPECT_EQ(stream.requests().answered, 2u);
  // One sample is built for each delivery, the external one included.
  EXPECT_EQ(stream.build_context().samples_built, 2u);

  platform::PlatformMediaEvent first, second;
  // Events come out in the order of delivery, so `first` is the encrypted buffer.
  ASSERT_TRUE(stream.event_queue()->TakeEvent(&first));
  ASSERT_TRUE(stream.event_queue()->TakeEvent(&second));
  ASSERT_EQ(first.type, platform::kMediaEventMediaSample);
  ASSERT_NE(first.sample, nullptr);
  EXPECT_EQ(first.sample->data(), std::vector<uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(first.sample->time_us, 40000);
  // Stops the test here if the attribute is missing, because the next line dereferences it.
  ASSERT_NE(first.sample->Get(engine_attributes::kRequestToken), nullptr);
  EXPECT_EQ(first.sample->Get(engine_attributes::kRequestToken)->object, token);
  EXPECT_EQ(first.sample->Get(engine_attributes::kKeyFrame)->number, 1u);
  EXPECT_EQ(first.sample->Get(engine_attributes::kKeyId)->blob, std::vector<uint8_t>(16, 'k'));
  EXPECT_EQ(second.type, platform::kMediaEventMediaSample);
  EXPECT_EQ(second.sample->data(), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(second.sample->Get(engine_attributes::kRequestToken), nullptr);
  EXPECT_EQ(second.sample->Get(engine_attributes::kEncrypted), nullptr);

  // The engine letting go of a sample reaches the stream.
  first.sample.reset();
  second.sample.reset();
  EXPECT_EQ(stream.released_samples(), 2u);
}

// The coded size, the visible rectangle and the last size all differ, so an expected value shows
// which of them an attribute was taken from.
VideoStreamConfig Config(VideoCodec codec, VideoCodecProfile profile, int32_t rotation = 0) {
  VideoColorDescription color{9, 16, 9, 2};
  return VideoStreamConfig(codec, profile, AlphaMode::kIsOpaque, color, {rotation, false}, {640, 480},
                           {8, 4, 640, 360}, {720, 360}, {}, EncryptionScheme::kUnencrypted);
}

// A missing attribute reads as all ones, which keeps it apart from one that is present with the
// value 0.
uint64_t Number(const platform::PlatformMediaType& type, const platform::Guid& key) {
  const platform::AttributeStore::Value* value = type.Get(key);
  return value ? value->number : ~uint64_t{0};
}

// `type` starts out null: a successful call creates the object itself.
TEST(MakeVideoMediaTypeTest, DescribesTheConfiguration) {
  std::unique_ptr<platform::PlatformMediaType> type;
  ASSERT_EQ(MakeVideoMediaType(Config(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile0, 90), &type), 0);
  namespace keys = engine_attributes;
  EXPECT_EQ(type->Get(keys::kMajorType)->guid, keys::kVideoMajorType);
  EXPECT_FALSE(type->Get(keys::kSubtype)->guid.IsZero());
  // Width sits in the upper 32 bits and height in the lower. The height is the visible 360, not
  // the coded 480.
  EXPECT_EQ(Number(*type, keys::kFrameSize), uint64_t{640} << 32 | 360);
  // The ratio of the two shapes, (720 / 360) / (640 / 360), is written as 259200 over 230400 and
  // left unreduced; it equals 9:8.
  EXPECT_EQ(Number(*type, keys::kPixelAspectRatio), uint64_t{360 * 720} << 32 | (640 * 360));
  const std::vector<uint8_t> aperture = {0, 0, 8, 0, 0, 0, 4, 0, 0xD0, 2, 0, 0, 0x68, 1, 0, 0};
  EXPECT_EQ(type->Get(keys::kDisplayAperture)->blob, aperture);
  EXPECT_EQ(Number(*type, keys::kRotation), 90u);
  // The engine numbers colour values in its own way: the configuration's transfer value 16 becomes
  // 15, while primaries 9 happens to stay 9.
  EXPECT_EQ(Number(*type, keys::kTransferFunction), 15u);  // PQ
  EXPECT_EQ(Number(*type, keys::kPrimaries), 9u);          // BT.2020
  EXPECT_EQ(Number(*type, keys::kNominalRange), 1u);       // full range
  // Config passes neither this number nor the next, so MakeVideoMediaType supplies both.
  EXPECT_EQ(Number(*type, keys::kMaxMasteringLuminance), 1000u);
  EXPECT_EQ(Number(*type, keys::kMinMasteringLuminance), 500u);
  EXPECT_EQ(type->Get(keys::kCustomPrimaries)->blob.size(), 32u);
  EXPECT_EQ(type->Get(keys::kCodecText), nullptr);

  // `type` still holds the VP9 result with its rotation of 90, so the check below also shows that
  // nothing carries over from an earlier call.
  ASSERT_EQ(MakeVideoMediaType(Config(VideoCodec::kH264, VideoCodecProfile::kH264Main), &type), 0);
  EXPECT_EQ(type->Get(keys::kRotation), nullptr);  // no rotation, no attribute
}

// The profile is a plain number cast to the enum, so a row can name one without an enumerator. For
// Dolby Vision the profile decides the result: 21 is accepted and 23 is not.
TEST(MakeVideoMediaTypeTest, CodecsWithoutASubtypeOrProfile) {
  struct Case {
    VideoCodec codec;
    int32_t profile;
    int32_t result;
  } cases[] = {
      {VideoCodec::kUnknown, 0, kEngineCodecNotFound},
      {VideoCodec::kTheora, 0, kEngineCodecNotFound},
      {VideoCodec::kDolbyVision, 21, 0},
      {VideoCodec::kDolbyVision, 23, kEngineCodecNotFound},  // a profile without a codec text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    auto type = std::make_unique<platform::PlatformMediaType>();
    // Kept to show that a failing call leaves the caller's object in place instead of resetting or
    // replacing it.
    platform::PlatformMediaType* before = type.get();
    EXPECT_EQ(MakeVideoMediaType(Config(c.codec, static_cast<VideoCodecProfile>(c.profile)), &type), c.result);
    if (c.result == 0) {
      // These values belong to Dolby Vision profile 21, the only row that succeeds; a further
      // successful row would need expectations of its own.
      EXPECT_EQ(type->Get(engine_attributes::kCodecText)->text, u"dvhe");
      EXPECT_EQ(Number(*type, engine_attributes::kCodecNumber), 5u);
    } else {
      EXPECT_EQ(type.get(), before);  // untouched
    }
  }
}

// Codes with no engine counterpart give 0, and so does 200, so a caller may pass in any of these
// without checking first. The same code can map differently in the two tables: 1 gives 5 as a
// transfer function but 2 as primaries.
TEST(EngineColourTablesTest, TransferAndPrimaries) {
  EXPECT_EQ(EngineTransferFunction(1), 5u);
  EXPECT_EQ(EngineTransferFunction(18), 16u);
  EXPECT_EQ(EngineTransferFunction(2), 0u);
  EXPECT_EQ(EngineTransferFunction(200), 0u);
  EXPECT_EQ(EnginePrimaries(1), 2u);
  EXPECT_EQ(EnginePrimaries(22), 7u);
  EXPECT_EQ(EnginePrimaries(12), 0u);
}

}  // namespace
}  // namespace media
