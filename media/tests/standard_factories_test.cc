// The default decoder lists, the renderer factory, the demuxer owner and the in-memory data source.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/task/message_loop.h"
#include "media/ffmpeg/container_demuxer.h"
#include "media/filters/offloading_video_decoder.h"
#include "media/playback/data_source.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/renderers/demuxer_owner.h"
#include "media/renderers/standard_factories.h"
#include "media/renderers/video_display_sink.h"
#include "media/parsers/webm/webm_list_parser.h"
#include "media/source/media_source_demuxer.h"
#include "media/tests/webm_test_util.h"

namespace media {
namespace {

// A template because audio and video decoders are kept in different list types. The order is
// preserved, which matters since the tests compare it too.
template <typename List>
std::vector<DecoderType> TypesOf(const List& list) {
  std::vector<DecoderType> types;
  for (const auto& decoder : list) types.push_back(decoder->GetDecoderType());
  return types;
}

// Adds one testing decoder of each kind.
class ExternalFactory : public DecoderFactory {
 public:
  void CreateAudioDecoders(std::shared_ptr<base::SequencedTaskRunner>, MediaEventLog*, AudioDecoderList* list) override {
    // The decoder reports kTesting, which none of the built-in decoders does, so its place in a
    // list shows where the external factory was called.
    list->push_back(std::make_unique<testing::FakeAudioDecoder>(testing::FakeDecoderBehaviour(), log_));
  }
  void CreateVideoDecoders(std::shared_ptr<base::SequencedTaskRunner>, GpuAcceleratorFactories*, MediaEventLog*,
                           OverlayInfoRequestCallback, const VideoColorSpace&, VideoDecoderList* list) override {
    list->push_back(std::make_unique<testing::FakeVideoDecoder>(testing::FakeDecoderBehaviour(), log_));
  }
  void Shutdown() override {}

 private:
  std::shared_ptr<testing::FakeDecoderLog> log_ = std::make_shared<testing::FakeDecoderLog>();
};

// The two answers are independent and serve different tests: acceleration decides whether external
// video decoders are added, and the frame pool answer is what the renderer factory asks for.
class Gpu : public GpuAcceleratorFactories {
 public:
  Gpu(bool accelerates, bool frame_pool) : accelerates_(accelerates), frame_pool_(frame_pool) {}
  bool IsGpuVideoDecodeAccelerationEnabled() override { return accelerates_; }
  bool ShouldUseGpuFramePool(bool) override { return frame_pool_; }

 private:
  bool accelerates_, frame_pool_;
};

class FactoryTest : public ::testing::Test {
 protected:
  // Starts from an empty list on each call, so the result holds just what one request to the
  // factory added.
  VideoDecoderList Video(DecoderFactory& factory, GpuAcceleratorFactories* gpu = nullptr) {
    VideoDecoderList list;
    factory.CreateVideoDecoders(loop_.task_runner(), gpu, &log_, {}, VideoColorSpace(), &list);
    return list;
  }
  AudioDecoderList Audio(DecoderFactory& factory) {
    AudioDecoderList list;
    factory.CreateAudioDecoders(loop_.task_runner(), &log_, &list);
    return list;
  }
  base::MessageLoop loop_;
  MediaEventLog log_;
};

TEST_F(FactoryTest, VideoDecodersInTheirOrderWithTheOffloadingLimits) {
  StandardDecoderFactory factory;
  const VideoDecoderList list = Video(factory);
  EXPECT_EQ(TypesOf(list), std::vector<DecoderType>({DecoderType::kDecryptingVideo, DecoderType::kVpxVideo,
                                                     DecoderType::kDav1dVideo, DecoderType::kFFmpegVideo}));
  // The VPX and AV1 entries are wrapped in a worker-pool decoder that still reports the inner
  // decoder's type. The type list above therefore cannot show the wrapping, and the cast is needed
  // to check it.
  auto* vp9 = dynamic_cast<WorkerPoolVideoDecoder*>(list[1].get());
  auto* av1 = dynamic_cast<WorkerPoolVideoDecoder*>(list[2].get());
  ASSERT_TRUE(vp9 && av1);
  // The VP9 wrapper has a width limit of 1024, while the AV1 wrapper has 0, so no frame is too
  // narrow for it.
  EXPECT_EQ(vp9->min_width(), 1024);
  EXPECT_EQ(vp9->codecs(), std::vector<VideoCodec>({VideoCodec::kVp9}));
  EXPECT_EQ(av1->min_width(), 0);
  EXPECT_EQ(av1->codecs(), std::vector<VideoCodec>({VideoCodec::kAv1}));
  // A fresh list each time.
  const VideoDecoderList again = Video(factory);
  EXPECT_NE(again[0].get(), list[0].get());
}

TEST_F(FactoryTest, TheExternalFactoryAddsVideoDecodersOnlyWithAcceleratingGpuFactories) {
  struct Case {
    const char* name;
    // Held as an optional value so that the table can own the object; an empty one becomes the
    // null pointer passed to Video below.
    std::optional<Gpu> gpu;
    bool external_video;
  } cases[] = {{"no GPU factories", std::nullopt, false},
               {"not accelerating", Gpu(false, false), false},
               {"accelerating", Gpu(true, false), true}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardDecoderFactory factory(std::make_unique<ExternalFactory>());
    std::vector<DecoderType> expected = {DecoderType::kDecryptingVideo, DecoderType::kVpxVideo,
                                         DecoderType::kDav1dVideo, DecoderType::kFFmpegVideo};
    // The external decoders go in after the decrypting one and ahead of the built-in software
    // decoders, so a hardware decoder is offered the stream before they are.
    if (c.external_video) expected.insert(expected.begin() + 1, DecoderType::kTesting);
    EXPECT_EQ(TypesOf(Video(factory, c.gpu ? &*c.gpu : nullptr)), expected);
    // The external audio decoders come last, always.
    EXPECT_EQ(TypesOf(Audio(factory)), std::vector<DecoderType>({DecoderType::kDecryptingAudio,
                                                                 DecoderType::kFFmpegAudio, DecoderType::kTesting}));
  }
}

TEST_F(FactoryTest, AudioWithoutTheEncryptedDecoderFeatureAndListsAfterShutdown) {
  {
    // The feature is off only inside this block. The factory below is built after the override has
    // been undone.
    base::ScopedFeatureList features;
    features.InitAndDisableFeature(kEncryptedAudioDecoderFeature);
    StandardDecoderFactory factory;
    EXPECT_EQ(TypesOf(Audio(factory)), std::vector<DecoderType>({DecoderType::kFFmpegAudio}));
  }
  StandardDecoderFactory factory(std::make_unique<ExternalFactory>());
  // After Shutdown both lists stay empty, even with an external factory and accelerating GPU
  // factories, which would otherwise fill them.
  factory.Shutdown();
  EXPECT_TRUE(Audio(factory).empty());
  Gpu gpu(true, false);
  EXPECT_TRUE(Video(factory, &gpu).empty());
}

// Counts the lists asked for.
class CountingFactory : public StandardDecoderFactory {
 public:
  void CreateVideoDecoders(std::shared_ptr<base::SequencedTaskRunner> runner, GpuAcceleratorFactories* gpu,
                           MediaEventLog* log, OverlayInfoRequestCallback overlay, const VideoColorSpace& color,
                           VideoDecoderList* list) override {
    ++video_calls;
    // Counts and then hands over to the real factory, so the lists keep their normal content.
    StandardDecoderFactory::CreateVideoDecoders(std::move(runner), gpu, log, std::move(overlay), color, list);
  }
  int video_calls = 0;
};

TEST_F(FactoryTest, RenderersDropLateFramesAndAskForFreshDecoderLists) {
  CountingFactory decoders;
  // Neither object accelerates decoding. They differ only in the frame pool answer, so nothing
  // else can explain a different result.
  Gpu pool(false, true), no_pool(false, false);
  struct Case {
    const char* name;
    // Three steps can fail to give a pool: no getter, a getter that returns null, and factories
    // that decline. Only the last row passes them all.
    StandardRendererFactory::GpuFactoriesGetter getter;
    bool wants_pool;
  } cases[] = {{"no getter", nullptr, false},
               {"no GPU factories", [] { return static_cast<GpuAcceleratorFactories*>(nullptr); }, false},
               {"no pool asked for", [&] { return &no_pool; }, false},
               {"pool asked for", [&] { return &pool; }, true}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardRendererFactory factory(&log_, &decoders, c.getter, 7);
    TimerDisplaySink sink(loop_.task_runner(), base::BindRepeating([](const VideoFrameRef&, bool) {}));
    std::unique_ptr<StandardMediaRenderer> renderer =
        factory.BuildMediaRenderer(loop_.task_runner(), loop_.task_runner(), nullptr, &sink, {}, VideoColorSpace());
    ASSERT_TRUE(renderer && renderer->video_renderer() && renderer->audio_renderer());
    EXPECT_TRUE(renderer->video_renderer()->drop_frames());
    EXPECT_EQ(factory.last_wanted_frame_pool(), c.wants_pool);
    // The count is taken after the renderer is built, so requests made while building it do not
    // disturb the check that each later call asks the factory again.
    const int before = decoders.video_calls;
    VideoDecoderList first = factory.MakeVideoDecoderList(loop_.task_runner(), {}, VideoColorSpace(), nullptr);
    VideoDecoderList second = factory.MakeVideoDecoderList(loop_.task_runner(), {}, VideoColorSpace(), nullptr);
    EXPECT_EQ(decoders.video_calls, before + 2);
    EXPECT_EQ(first.size(), 4u);
    // Different first decoders show that a list is not kept and handed out twice; a decoder that
    // was used or has failed does not come back in the next list.
    EXPECT_NE(first[0].get(), second[0].get());
  }
}

// The demuxer owner.

class RecordingClient : public DemuxerOwnerClient {
 public:
  void OnDemuxerCreated(MediaDemuxer* demuxer) override { created.push_back(demuxer); }
  bool CouldPlayIfEnoughData() override { return could_play; }
  // The mark for the first track is appended to the id, so one string comparison checks order, id
  // and flag together.
  void AddAudioTrack(const std::string& id, const std::string&, const std::string&, bool first) override {
    tracks.push_back(id + (first ? " first" : ""));
  }
  void AddVideoTrack(const std::string& id, const std::string&, const std::string&, bool first) override {
    tracks.push_back(id + (first ? " first" : ""));
  }
  void OnEncryptedMediaInitData(int32_t type, const std::vector<uint8_t>& data) override {
    // The bytes are stored as a string to make them easy to compare with the key id.
    init_data.emplace_back(type, std::string(data.begin(), data.end()));
  }
  std::vector<MediaDemuxer*> created;
  std::vector<std::pair<int32_t, std::string>> init_data;
  std::vector<std::string> tracks;
  bool could_play = false;
};

// Does no demuxing. It only gives fixed answers for type, seekability and memory, which is what
// DemuxerOwner asks for when it decides how to forward a query.
class PlainDemuxer : public MediaDemuxer {
 public:
  PlainDemuxer() = default;
  PlainDemuxer(MediaDemuxerType type, bool seekable, int64_t memory)
      : type_(type), seekable_(seekable), memory_(memory) {}
  void Initialize(MediaDemuxerHost*, StatusCallback) override {}
  void Stop() override {}
  int64_t GetStartTimeUs() const override { return 0; }
  int64_t GetTimelineOffset() const override { return 0; }
  DemuxerKind GetKind() const override { return DemuxerKind::kStreams; }
  std::vector<DemuxerStreamInfo> GetStreams() const override { return {}; }
  MediaAddressRecord GetMediaAddress() const override { return {}; }
  void SetPlaybackRate(double) override {}
  void ChangeVideoTrack(const std::vector<std::string>&, int64_t, base::OnceClosure) override {}
  MediaDemuxerType GetDemuxerType() const override { return type_; }
  bool IsSeekable() const override { return seekable_; }
  int64_t GetMemoryUsage() const override { return memory_; }
  // A fixed value, so a test can tell that the answer came from this demuxer.
  std::optional<int32_t> GetDetectedContainerCode() const override { return 25; }

 private:
  MediaDemuxerType type_ = MediaDemuxerType::kOther;
  bool seekable_ = true;
  int64_t memory_ = 0;
};

// What the owner passed to its creation callback. The zero in runs shows a callback that was never
// called, which the other defaults could not.
struct Created {
  int runs = 0;
  MediaDemuxer* demuxer = nullptr;
  DemuxerStartMode mode = DemuxerStartMode::kNormalStart;
  bool streaming = false;
  bool is_static = false;
};

// The run count is carried over from the old contents, so two loads recording into the same object
// give 2. The object is bound by pointer and has to outlive the callback.
DemuxerOwner::DemuxerCreatedCallback Record(Created* out) {
  return base::BindOnce(
      [](Created* out, MediaDemuxer* demuxer, DemuxerStartMode mode, bool streaming, bool is_static) {
        *out = {out->runs + 1, demuxer, mode, streaming, is_static};
        // A default status means success, and CreateOwnedDemuxer then reports success to the
        // tests.
        return MediaStatus();
      },
      out);
}

class DemuxerOwnerTest : public FactoryTest {
 protected:
  RecordingClient client_;
};

TEST_F(DemuxerOwnerTest, TheOverrideWinsEvenForAMediaSource) {
  auto override_demuxer = std::make_unique<PlainDemuxer>();
  // Kept before the move so that the demuxer given to the callback can be compared with the one
  // passed in.
  MediaDemuxer* raw = override_demuxer.get();
  DemuxerOwner owner(&client_, loop_.task_runner(), &log_, std::move(override_demuxer));
  Created created;
  EXPECT_TRUE(owner.CreateOwnedDemuxer(/*is_media_source=*/true, 0, false, Record(&created)).is_ok());
  EXPECT_EQ(created.runs, 1);
  EXPECT_EQ(created.demuxer, raw);
  // A media source is asked for, yet the load counts as static, because the override takes the
  // place of the media-source demuxer.
  EXPECT_TRUE(created.is_static);
  // The override has moved out of its slot and is now the demuxer in use, so it serves for one
  // load only.
  EXPECT_FALSE(owner.OwnsDemuxerOverride());
  EXPECT_EQ(owner.QueryDemuxerKind(), MediaDemuxerType::kOther);
}

TEST_F(DemuxerOwnerTest, WithoutAClientOrADemuxerTheLoadFailsWith12) {
  Created created;
  DemuxerOwner no_client(nullptr, loop_.task_runner(), &log_);
  // A media source needs no data source, so the missing client is the only cause of this failure.
  // The next case has a client but neither a data source nor a media source.
  EXPECT_EQ(no_client.CreateOwnedDemuxer(true, 0, false, Record(&created)).code(), 12);
  DemuxerOwner no_source(&client_, loop_.task_runner(), &log_);
  EXPECT_EQ(no_source.CreateOwnedDemuxer(false, 0, false, Record(&created)).code(), 12);
  // Both failed loads share this record, so 0 shows that neither ran its callback.
  EXPECT_EQ(created.runs, 0);
  EXPECT_FALSE(no_source.QueryDemuxerKind());
}

TEST_F(DemuxerOwnerTest, StartModes) {
  // A limited start needs preload 1, a player that could not play yet, and a source that neither
  // streams nor is a media source. Each later row breaks one of these and gets a normal start. The
  // need for a first frame only chooses between the two limited modes.
  struct Case {
    const char* name;
    bool media_source;
    int32_t preload;
    bool needs_first_frame;
    bool could_play;
    bool streaming;
    DemuxerStartMode mode;
  } cases[] = {
      {"preload 1, first frame", false, 1, true, false, false, DemuxerStartMode::kLimitedStartWithFrame},
      {"preload 1", false, 1, false, false, false, DemuxerStartMode::kLimitedStart},
      {"preload 0", false, 0, false, false, false, DemuxerStartMode::kNormalStart},
      {"the player could play", false, 1, false, true, false, DemuxerStartMode::kNormalStart},
      {"a streaming source", false, 1, false, false, true, DemuxerStartMode::kNormalStart},
      {"a media source", true, 1, true, false, false, DemuxerStartMode::kNormalStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each row, so the count of announced demuxers below belongs to that row
    // alone.
    RecordingClient client;
    client.could_play = c.could_play;
    DemuxerOwner owner(&client, loop_.task_runner(), &log_);
    // The data source is set in the media-source row too, which shows that the flag decides and
    // not the presence of a source.
    owner.ReplaceDataSource(std::make_unique<MemoryDataSource>(std::vector<uint8_t>(16), c.streaming));
    Created created;
    ASSERT_TRUE(owner.CreateOwnedDemuxer(c.media_source, c.preload, c.needs_first_frame, Record(&created)).is_ok());
    EXPECT_EQ(created.mode, c.mode);
    EXPECT_EQ(created.streaming, c.streaming);
    EXPECT_EQ(created.is_static, !c.media_source);
    EXPECT_EQ(owner.QueryDemuxerKind(),
              c.media_source ? MediaDemuxerType::kMediaSource : MediaDemuxerType::kContainer);
    // Only the container demuxer is announced.
    EXPECT_EQ(client.created.size(), c.media_source ? 0u : 1u);
    EXPECT_EQ(owner.MediaSourceDurationSeconds().has_value(), c.media_source);
  }
  // Runs what the owners posted on the loop while they were created and destroyed, before the
  // fixture takes the loop down.
  base::RunLoop().RunUntilIdle();
}

TEST_F(DemuxerOwnerTest, ForwardersWithNothingToAsk) {
  DemuxerOwner owner(&client_, loop_.task_runner(), &log_);
  EXPECT_FALSE(owner.QueryDemuxerKind());
  EXPECT_FALSE(owner.DemuxerOptionalValue());
  EXPECT_FALSE(owner.MediaSourceDurationSeconds());
  EXPECT_FALSE(owner.IsStreamingSource());
  EXPECT_FALSE(owner.IsUnseekableType6Demuxer());
  EXPECT_FALSE(owner.TimingQueryResult());
  // Starts at -1 to tell an answer of 0 from a callback that did not run. The loop is not run
  // before the check, so the answer has to come at once.
  int64_t statistic = -1;
  owner.QueryDemuxerStatistic(base::BindOnce([](int64_t* out, int64_t v) { *out = v; }, &statistic));
  EXPECT_EQ(statistic, 0);
  // Forced, the timing answer needs no source.
  owner.set_timing_forced(true);
  EXPECT_TRUE(owner.TimingQueryResult());
  EXPECT_TRUE(owner.owner_flag());
  owner.ClearOwnerFlag();
  EXPECT_FALSE(owner.owner_flag());
}

TEST_F(DemuxerOwnerTest, ForwardersAskTheDemuxerByItsType) {
  // A demuxer that cannot seek counts as a streaming source whatever its type. The type-6 answer
  // needs both the media-sequence type and no seeking, so only the first row gives true.
  struct Case {
    const char* name;
    MediaDemuxerType type;
    bool seekable;
    bool streaming;  // IsStreamingSource
    bool unseekable_type6;
    bool statistic_at_once;
  } cases[] = {
      {"bound to the media sequence, unseekable", MediaDemuxerType::kMediaSequenceBound, false, true, true, false},
      {"bound to the media sequence, seekable", MediaDemuxerType::kMediaSequenceBound, true, false, false, false},
      {"another, unseekable", MediaDemuxerType::kOther, false, true, false, false},
      {"a media source", MediaDemuxerType::kMediaSource, true, false, false, true},
      {"a playlist", MediaDemuxerType::kPlaylist, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxerOwner owner(&client_, loop_.task_runner(), &log_,
                       std::make_unique<PlainDemuxer>(c.type, c.seekable, 4096));
    Created created;
    ASSERT_TRUE(owner.CreateOwnedDemuxer(false, 0, false, Record(&created)).is_ok());
    EXPECT_EQ(owner.QueryDemuxerKind(), c.type);
    EXPECT_EQ(owner.DemuxerOptionalValue(), 25);
    EXPECT_EQ(owner.IsStreamingSource(), c.streaming);
    // The callback and the later query must agree, since both describe the same demuxer.
    EXPECT_EQ(created.streaming, c.streaming);
    EXPECT_EQ(owner.IsUnseekableType6Demuxer(), c.unseekable_type6);
    // Only our own media-source demuxer has a media-source duration.
    EXPECT_FALSE(owner.MediaSourceDurationSeconds());
    int64_t statistic = -1;
    owner.QueryDemuxerStatistic(base::BindOnce([](int64_t* out, int64_t v) { *out = v; }, &statistic));
    // Media-source and playlist demuxers are asked directly and answer 4096 at once. The others
    // leave -1 in place until the loop runs.
    EXPECT_EQ(statistic, c.statistic_at_once ? 4096 : -1);
    base::RunLoop().RunUntilIdle();
    // Checked for all rows: after the loop has run, the answer is the same whichever way it came.
    EXPECT_EQ(statistic, 4096);
  }
  base::RunLoop().RunUntilIdle();
}

TEST_F(DemuxerOwnerTest, ADataSourceThatStreamsOrAllowsTiming) {
  DemuxerOwner owner(&client_, loop_.task_runner(), &log_);
  owner.ReplaceDataSource(std::make_unique<MemoryDataSource>(std::vector<uint8_t>(16), /*streaming=*/true));
  // Asked before a demuxer exists, so the answer comes from the data source alone.
  EXPECT_TRUE(owner.IsStreamingSource());
  EXPECT_TRUE(owner.TimingQueryResult());
  Created created;
  ASSERT_TRUE(owner.CreateOwnedDemuxer(false, 0, false, Record(&created)).is_ok());
  // The container demuxer cannot seek a streaming source either; it has found no container yet.
  EXPECT_FALSE(owner.demuxer()->IsSeekable());
  EXPECT_FALSE(owner.DemuxerOptionalValue());
  // A second load replaces the container demuxer; the first goes to the media sequence.
  ASSERT_TRUE(owner.CreateOwnedDemuxer(false, 0, false, Record(&created)).is_ok());
  // The same record is used for both loads, so 2 means one callback for each, and the client is
  // told of both demuxers.
  EXPECT_EQ(created.runs, 2);
  EXPECT_EQ(client_.created.size(), 2u);
  base::RunLoop().RunUntilIdle();
}

// MediaDemuxer::Initialize takes a host, but this test checks nothing that is reported to it.
class QuietHost : public MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<BufferedRange>&) override {}
  void ReportDurationChange(int64_t) override {}
  void OnDemuxerError(MediaStatus) override {}
};

// The media-source parsers number init data their own way; the client hears the numbers the
// container demuxer gives (1 for a WebM key id).
TEST_F(DemuxerOwnerTest, MediaSourceInitDataReachesTheClientAsTheContainerDemuxersWould) {
  namespace w = webm::testing;
  const std::string key_id = "0123456789abcdef";
  // The key id sits three lists deep inside the audio track, as the parser would find it in an
  // encrypted WebM file. The test helpers write the ids and lengths of the elements.
  const w::Bytes encodings = w::List(0x6D80, {w::List(0x6240, {w::UInt(0x5033, 1),
                                                              w::List(0x5035, {w::UInt(0x47E1, 5),
                                                                               w::String(0x47E2, key_id)})})});
  // Holds the header, the segment start, the info and one Opus track, but no media data. That is
  // enough for the parser to report init data. The segment has an unknown size, so it need not be
  // closed.
  const w::Bytes init_segment = w::Concat(
      {w::List(webm::kEbmlHeader, {w::UInt(0x4286, 1), w::UInt(0x42F7, 1), w::UInt(0x42F2, 4), w::UInt(0x42F3, 8),
                                   w::String(0x4282, "webm"), w::UInt(0x4287, 4), w::UInt(0x4285, 2)}),
       w::UnknownSizeHeader(webm::kSegment), w::List(webm::kInfo, {w::UInt(0x2AD7B1, 1000000)}),
       w::List(webm::kTracks, {w::List(0xAE, {w::UInt(0x83, 2), w::UInt(0xD7, 1), w::String(0x86, "A_OPUS"),
                                              w::List(0xE1, {w::Float(0xB5, 48000), w::UInt(0x9F, 2)}),
                                              encodings})})});
  bool opened = false;
  DemuxerOwner owner(&client_, loop_.task_runner(), &log_);
  // Set before the demuxer is created, so the open notification cannot be missed. The assertion
  // below waits for it because a source can be added only to an open demuxer.
  owner.set_media_source_open_callback([&] { opened = true; });
  Created created;
  ASSERT_TRUE(owner.CreateOwnedDemuxer(true, 0, false, Record(&created)).is_ok());
  // The cast holds because this owner has no override and was asked for a media source.
  auto* demuxer = static_cast<MediaSourceDemuxer*>(created.demuxer);
  QuietHost host;
  demuxer->Initialize(&host, base::BindOnce([](MediaStatus) {}));
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(opened);
  ASSERT_EQ(demuxer->AddSourceWithCodecs("a", "audio/webm", "opus"), AddSourceStatus::kOk);
  // Appending and parsing are separate steps: the bytes go into the source's buffer first, and
  // RunSourceSegmentParser then works through them. The id must be the one given to
  // AddSourceWithCodecs.
  ASSERT_TRUE(demuxer->AppendToSourceParseBuffer("a", init_segment.data(), init_segment.size()));
  MediaTime offset;
  // The window runs from zero to infinity, so no part of the stream is cut off by time.
  demuxer->RunSourceSegmentParser("a", MediaTime::Zero(), MediaTime::Infinite(), &offset);
  // The init data is expected at the client only once the loop has run.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client_.init_data, (std::vector<std::pair<int32_t, std::string>>{{1, key_id}}));
  // The host is declared after the owner and so destroyed before it. Stopping the demuxer and
  // running the loop first keeps it from calling a host that is gone.
  demuxer->Stop();
  base::RunLoop().RunUntilIdle();
}

TEST_F(DemuxerOwnerTest, TheFirstTrackOfEachTypeIsMarked) {
  DemuxerOwner owner(&client_, loop_.task_runner(), &log_);
  auto tracks = std::make_shared<MediaTrackList>();
  // Audio and video tracks alternate, so a single flag for the whole list, rather than one for
  // each type, would leave video-2 unmarked.
  tracks->AddAudioTrack(testing::TestAudioConfig(), 1, "main", "", "");
  tracks->AddVideoTrack(testing::TestVideoConfig(), 2, "main", "", "");
  tracks->AddAudioTrack(testing::TestAudioConfig(), 3, "", "", "");
  tracks->AddVideoTrack(testing::TestVideoConfig(), 4, "", "", "");
  owner.ForwardMediaTracksToClient(tracks);
  EXPECT_EQ(client_.tracks, std::vector<std::string>({"audio-1 first", "video-2 first", "audio-3", "video-4"}));
  // Without a client the list is only dropped.
  owner.ReplaceClient(nullptr);
  owner.ForwardMediaTracksToClient(tracks);
  // Still the four tracks of the first call; a list forwarded without a client is not kept for a
  // later one either.
  EXPECT_EQ(client_.tracks.size(), 4u);
}

TEST(LocalSourceSchemeTest, Schemes) {
  for (const char* url : {"file:///a.webm", "data:video/webm;base64,AA", "blob:x", "filesystem:x", "brontile-package:a"})
    EXPECT_TRUE(IsLocalSourceScheme(url)) << url;
  // The match is case-sensitive and needs a scheme with its colon: "FILE:x" and "nocolon" both
  // count as not local, and so does an empty string.
  for (const char* url : {"https://a/b.webm", "http:x", "FILE:x", "nocolon", ""}) EXPECT_FALSE(IsLocalSourceScheme(url)) << url;
}

// Reads of an in-memory source stop at its size, however far the request reaches.
TEST(InMemoryDataSourceTest, ReadsStopAtTheSizeAndNothingComesAfterStop) {
  InMemoryDataSource source(std::string("0123456789"));
  int64_t size = 0;
  ASSERT_TRUE(source.GetSize(&size));
  EXPECT_EQ(size, 10);
  // The expected result is the number of bytes read, or a negative-case code such as kReadError.
  // Reading at the end gives 0 and is not an error, while a position below 0 is.
  struct Case {
    int64_t position;
    int length;
    int expected;
    std::string bytes;
  } cases[] = {
      {0, 4, 4, "0123"},
      {7, 10, 3, "789"},                  // past the end: cut at the size
      {10, 5, 0, ""},                     // at the end
      {INT64_MAX - 2, INT_MAX, 0, ""},    // position plus length overflows
      {-1, 4, DataSource::kReadError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // Filled with a marker and larger than any expected read, so bytes written beyond the reported
    // count can be seen. A read of 10 at position 7 may change only the first three.
    std::string destination(16, '#');
    // Not a result that any row expects, so it shows a callback that did not run. The lambda
    // writes to this local variable, which works because Read answers before it returns.
    int result = 99;
    source.Read(c.position, c.length, reinterpret_cast<uint8_t*>(destination.data()),
                base::BindOnce([&](int n) { result = n; }));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(destination.substr(0, c.bytes.size()), c.bytes);
    EXPECT_EQ(destination.substr(c.bytes.size()), std::string(16 - c.bytes.size(), '#'));  // nothing past it
  }
  source.Stop();
  std::string destination(4, '#');
  int result = 99;
  source.Read(0, 4, reinterpret_cast<uint8_t*>(destination.data()), base::BindOnce([&](int n) { result = n; }));
  // The request itself is valid and succeeded before, so only Stop can explain the result. The
  // markers show that nothing was copied either.
  EXPECT_EQ(result, DataSource::kAborted);
  EXPECT_EQ(destination, "####");

  // The source takes the bytes over rather than copying them, and reads them where they are.
  std::string large(1 << 16, 'x');
  large[1000] = 'y';
  // Taken before the move. The string is 65536 bytes long so that its text lives on the heap and a
  // move passes the same buffer on; a short string keeps its text inside the object, and its
  // address would change even without a copy of the source.
  const char* buffer = large.data();
  InMemoryDataSource taken(std::move(large));
  EXPECT_EQ(taken.bytes_held().data(), buffer);
  char read = 0;
  taken.Read(1000, 1, reinterpret_cast<uint8_t*>(&read), base::BindOnce([](int) {}));
  // The only 'y' in the text is at 1000, so reading from another offset would give 'x'.
  EXPECT_EQ(read, 'y');
}

}  // namespace
}  // namespace media
