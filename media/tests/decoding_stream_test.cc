// Decoding streams over fake decoders and a scripted demuxed stream: reads, batching, fallback,
// configuration changes, callbacks and destruction with work in flight.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/feature_list.h"
#include "base/task/message_loop.h"
#include "media/base/media_trace.h"
#include "media/frames/video_frame.h"
#include "media/playback/decoding_stream.h"
#include "media/playback/testing/fake_decoding_parts.h"

namespace media {
namespace {

using testing::FakeDecoderBehaviour;
using testing::FakeDecoderLog;
using testing::FakeDemuxedStream;
using testing::FakeVideoDecoder;
using testing::TestBuffer;

// Drives decoding streams step by step from a single-threaded message loop. A test describes its
// decoders as behaviours and scripts the demuxed results, then builds the stream, installs hooks,
// initialises and reads, running the loop until idle to let posted work finish. Callbacks append
// to vectors that the test compares, while shared decoder logs keep what each decoder received
// even after it is gone. Checks made before the loop runs again separate answers given directly
// from answers given by posted tasks.
struct ReadRecord {
  int64_t timestamp_us = 0;  // -1 for end of stream
  uint16_t code = 0;         // the status, when there is no output
  MediaStatus status;
};

// Holds everything a video test shares. The usual order is MakeStream, then the observers and
// buffers, then Init, then the reads; a test that needs a stalled step calls StartInit, Read and
// Run separately.
class DecodingStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the demuxed stream exists at first, so a test can change its configuration or hold its
    // reads before any decoding stream is built. stream_ stays null until MakeStream.
    demuxed_ = std::make_unique<FakeDemuxedStream>(StreamType::kVideo, loop_.task_runner());
  }

  // Each selection's factory call makes one decoder per behaviour, with a fresh log.
  void MakeStream(std::vector<FakeDecoderBehaviour> behaviours) {
    // Kept as a member because the factory can run again for a later selection and must find the
    // same list.
    behaviours_ = std::move(behaviours);
    stream_ = std::make_unique<VideoDecodingStream>(
        std::make_unique<VideoDecodingPolicy>(), loop_.task_runner(),
        base::BindRepeating(&DecodingStreamTest::CreateDecoders, this), &log_);
  }
  // Appends to logs_ and decoders_ without clearing them, so indexes run on across selections.
  // With two behaviours the first selection fills 0 and 1, and a second one fills 2 and 3.
  std::vector<std::unique_ptr<VideoDecoderBase>> CreateDecoders() {
    std::vector<std::unique_ptr<VideoDecoderBase>> out;
    for (const FakeDecoderBehaviour& b : behaviours_) {
      logs_.push_back(std::make_shared<FakeDecoderLog>());
      auto decoder = std::make_unique<FakeVideoDecoder>(b, logs_.back());
      // The raw pointer is taken before ownership moves to the caller. It lets a test release
      // decodes or emit outputs on a decoder that the stream now owns.
      decoders_.push_back(decoder.get());
      out.push_back(std::move(decoder));
    }
    return out;
  }

  // Starts initialisation without running the loop, so a test can look at the state while the
  // answer is outstanding. init_result_ stays empty until the callback comes, which keeps "not
  // answered" apart from "answered false".
  void StartInit(DecryptionModuleContext* context = nullptr) {
    stream_->InitializeDecodingStream(
        demuxed_.get(),
        base::BindOnce([](std::optional<bool>* out, bool ok) { *out = ok; }, &init_result_),
        context,
        base::BindRepeating([](std::vector<MediaCounterRecord>* out,
                               const MediaCounterRecord& r) { out->push_back(r); },
                            &statistics_),
        {});
  }
  bool Init() {
    StartInit();
    Run();
    // An initialisation that is still unanswered when the loop goes idle counts as a failure here.
    return init_result_.value_or(false);
  }

  // Issues one read and returns without running the loop. A result with output leaves code at 0,
  // so code alone tells success from failure, and a frame at timestamp 0 is still told from the
  // end of stream, which is -1.
  void Read() {
    stream_->ReadOutput(base::BindOnce(
        [](std::vector<ReadRecord>* out, DecodeReadResult<VideoStreamKind> result) {
          ReadRecord record;
          if (result.has_output()) {
            record.timestamp_us =
                result.output->metadata().end_of_stream ? -1 : result.output->timestamp_us();
          } else {
            // The code is copied out first because the next line moves the status away.
            record.code = result.status.code();
            record.status = std::move(result.status);
          }
          out->push_back(std::move(record));
        },
        &reads_));
  }
  // Reads until the end of the stream or an error.
  std::vector<int64_t> ReadAll() {
    std::vector<int64_t> out;
    // The bound of 50 keeps a stream that never ends from looping for ever.
    for (int i = 0; i < 50; ++i) {
      size_t before = reads_.size();
      Read();
      Run();
      // A read that is still waiting when the loop goes idle stops the loop, so a second read is
      // not issued on top of it. The timestamps gathered so far are returned, and an error adds no
      // entry.
      if (reads_.size() != before + 1) break;
      if (reads_.back().code != 0) break;
      out.push_back(reads_.back().timestamp_us);
      if (reads_.back().timestamp_us == -1) break;
    }
    return out;
  }
  // Also runs tasks that other tasks post. Work that a fake holds back is not a task yet, so a
  // held decode or demuxed read leaves the loop idle at a known point.
  void Run() { base::RunLoop().RunUntilIdle(); }
  void AddBuffers(std::initializer_list<int64_t> timestamps) {
    for (int64_t t : timestamps) demuxed_->AddBuffer(TestBuffer(t));
  }

  base::MessageLoop loop_;
  testing::RecordingMediaLog log_;
  // The stream gets only a raw pointer, at initialisation, so a test that replaces this object
  // first destroys any stream that was initialised with it.
  std::unique_ptr<FakeDemuxedStream> demuxed_;
  std::vector<FakeDecoderBehaviour> behaviours_;
  // Shared with the decoders so that counts such as destroyed can be read after a decoder is
  // deleted.
  std::vector<std::shared_ptr<FakeDecoderLog>> logs_;
  std::vector<FakeVideoDecoder*> decoders_;  // valid while the matching log shows no destruction
  // Declared after the loop, the log and the demuxed stream that it points to, so it is destroyed
  // before them.
  std::unique_ptr<VideoDecodingStream> stream_;
  std::optional<bool> init_result_;
  std::vector<MediaCounterRecord> statistics_;
  std::vector<ReadRecord> reads_;
};

TEST_F(DecodingStreamTest, DecodesToEndOfStreamInBatches) {
  FakeDecoderBehaviour b;
  b.max_decode_requests = 2;
  b.needs_conversion = true;
  MakeStream({b});
  AddBuffers({0, 10000, 20000});
  demuxed_->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  ASSERT_TRUE(Init());
  EXPECT_EQ(stream_->state(), DecodingStreamState::kNormal);
  EXPECT_EQ(demuxed_->bitstream_conversions(), 1);
  // The first report comes with the selection: no key frame yet, an infinite distance.
  ASSERT_FALSE(statistics_.empty());
  EXPECT_EQ(statistics_.front().video_keyframe_distance_average_us, MediaTime::kMaxUs);
  EXPECT_EQ(ReadAll(), std::vector<int64_t>({0, 10000, 20000, -1}));
  // The decoder takes two requests at a time, so the first demuxed read asks for two buffers.
  EXPECT_EQ(demuxed_->read_counts().front(), 2u);
  EXPECT_EQ(stream_->state(), DecodingStreamState::kEndOfStream);
  // The end of stream is passed to the decoder as well, logged as -1; it is not merely reported to
  // the reader.
  EXPECT_EQ(logs_[0]->decoded, std::vector<int64_t>({0, 10000, 20000, -1}));
  EXPECT_EQ(statistics_.back().video_decode_path.encryption_kind,
            static_cast<int32_t>(EncryptionKind::kClear));
  EXPECT_EQ(stream_->GetAverageFrameDuration(), MediaTime::Microseconds(10000));
  // Reads after the end keep getting the end of stream.
  EXPECT_EQ(ReadAll(), std::vector<int64_t>({-1}));
}

TEST_F(DecodingStreamTest, FallbackReplaysEveryBufferToTheNextDecoder) {
  FakeDecoderBehaviour failing;
  failing.type = DecoderType::kVpxVideo;
  failing.max_decode_requests = 2;
  // Producing no output matters here: the stream falls back only while the failing decoder has not
  // yet delivered a frame. The next test covers an error after a first output.
  failing.outputs = false;
  // Counted from zero, so buffer 0 is accepted and the decode of 10000 fails. By then the decoder
  // has been given both.
  failing.fail_at = 1;
  failing.fail_code = 103;
  FakeDecoderBehaviour good;
  good.type = DecoderType::kDav1dVideo;
  MakeStream({failing, good});
  std::vector<MediaStatus> fallbacks;
  stream_->set_fallback_callback(base::BindRepeating(
      [](std::vector<MediaStatus>* out, MediaStatus s) { out->push_back(std::move(s)); },
      &fallbacks));
  AddBuffers({0, 10000, 20000, 30000});
  demuxed_->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  ASSERT_TRUE(Init());
  // The reader sees neither the failure nor a gap. Buffers 0 and 10000 go to the second decoder
  // again, followed by the ones the first never received.
  EXPECT_EQ(ReadAll(), std::vector<int64_t>({0, 10000, 20000, 30000, -1}));
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0].group(), kPipelineStatusGroup);
  EXPECT_EQ(fallbacks[0].code(), 3);
  // The callback gets a pipeline status with code 3 that wraps the decoder's own 103 as its cause.
  ASSERT_NE(fallbacks[0].data()->cause, nullptr);
  EXPECT_EQ(fallbacks[0].data()->cause->code, 103);
  EXPECT_EQ(logs_[0]->decoded, std::vector<int64_t>({0, 10000}));
  EXPECT_EQ(logs_[1]->decoded, std::vector<int64_t>({0, 10000, 20000, 30000, -1}));
  EXPECT_EQ(stream_->decoder()->GetDecoderType(), DecoderType::kDav1dVideo);
  EXPECT_EQ(log_.LinesWith("warning: video fallback").size(), 1u);
}

TEST_F(DecodingStreamTest, DecodeErrorsThatEndTheStream) {
  struct Case {
    const char* name;
    bool fallback_enabled;
    bool outputs_first;
  } cases[] = {{"switch off", false, false}, {"after a first output", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to one pass, so the disabled feature does not carry over into the second case.
    base::ScopedFeatureList features;
    if (!c.fallback_enabled) features.InitAndDisableFeature(kDecoderFallbackOnInitialError);
    reads_.clear();
    logs_.clear();
    decoders_.clear();
    demuxed_ = std::make_unique<FakeDemuxedStream>(StreamType::kVideo, loop_.task_runner());
    FakeDecoderBehaviour failing;
    failing.outputs = c.outputs_first;
    failing.fail_at = c.outputs_first ? 1 : 0;
    failing.fail_code = 103;
    failing.hold_decodes = true;  // the error arrives while a read waits
    MakeStream({failing, FakeDecoderBehaviour{}});
    std::vector<MediaStatus> fallbacks;
    stream_->set_fallback_callback(base::BindRepeating(
        [](std::vector<MediaStatus>* out, MediaStatus s) { out->push_back(std::move(s)); },
        &fallbacks));
    AddBuffers({0, 10000, 20000});
    ASSERT_TRUE(Init());
    // Goes round until a read reports an error, three times at most. The first case stops after
    // one read with 103; the second gets timestamp 0, then 103, which gives the two reads expected
    // below.
    for (int i = 0; i < 3 && (reads_.empty() || reads_.back().code == 0); ++i) {
      Read();
      Run();
      decoders_[0]->ReleaseDecodes();
      Run();
    }
    ASSERT_EQ(reads_.size(), c.outputs_first ? 2u : 1u);
    if (c.outputs_first) { EXPECT_EQ(reads_[0].timestamp_us, 0); }
    // Without a fallback the reader gets the decoder's code and message directly, not wrapped in
    // another status.
    EXPECT_EQ(reads_.back().code, 103);
    EXPECT_EQ(reads_.back().status.message(), "fake decode failure");
    EXPECT_EQ(stream_->state(), DecodingStreamState::kError);
    EXPECT_TRUE(fallbacks.empty());
    EXPECT_EQ(log_.LinesWith("error: video decode error").size(), 1u);
    // Later reads get 108, as posted tasks.
    Read();
    EXPECT_EQ(reads_.back().code, 103);
    Run();
    EXPECT_EQ(reads_.back().code, 108);
    // The log is shared by both passes, so old lines would make the count of one error line fail
    // in the second.
    log_.lines.clear();
    // Destroyed before the next pass replaces the demuxed stream it points to; the run afterwards
    // lets any tasks it posted finish.
    stream_.reset();
    Run();
  }
}

TEST_F(DecodingStreamTest, ConfigChangeFlushesAndTriesTheOldDecoderFirst) {
  FakeDecoderBehaviour first;
  first.type = DecoderType::kVpxVideo;
  first.max_decode_requests = 2;
  FakeDecoderBehaviour second;
  second.type = DecoderType::kDav1dVideo;
  MakeStream({first, second});
  // The values are copied inside the observer because the state and limits move on once the stream
  // resumes.
  struct Seen {
    DecodingStreamState state;
    int decode_limit;
    int ready_limit;
  };
  std::vector<Seen> seen;
  VideoDecodingStream* stream = stream_.get();
  // Installed before Init, so it sees the first selection as well as the reselection, which gives
  // two entries.
  stream_->set_decoder_change_observer(base::BindRepeating(
      [](std::vector<Seen>* out, VideoDecodingStream* s, VideoDecoderBase*) {
        out->push_back({s->state(), s->decode_limit(), s->ready_limit()});
      },
      &seen, stream));
  std::vector<int32_t> rotations;
  stream_->set_config_change_observer(base::BindRepeating(
      [](std::vector<int32_t>* out, const VideoStreamConfig& c) {
        out->push_back(c.transformation().rotation);
      },
      &rotations));
  AddBuffers({0});
  demuxed_->AddResult(DemuxedReadStatus::kReadConfigChanged);
  AddBuffers({10000});
  demuxed_->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  ASSERT_TRUE(Init());
  // Set after Init so that the first selection uses the old configuration, and before the reads
  // reach the scripted change. The rotation of 90 shows which configuration the observer was
  // given.
  demuxed_->set_video_config(testing::TestVideoConfig(EncryptionScheme::kUnencrypted, 90));
  EXPECT_EQ(ReadAll(), std::vector<int64_t>({0, 10000, -1}));
  EXPECT_EQ(rotations, std::vector<int32_t>({90}));
  // The flush is an end-of-stream decode on the old decoder, which is then chosen again.
  EXPECT_EQ(logs_[0]->decoded, std::vector<int64_t>({0, -1, 10000, -1}));
  // One initialisation for each selection, both on the same object, which is why nothing has been
  // destroyed.
  EXPECT_EQ(logs_[0]->initializations, 2);
  EXPECT_EQ(logs_[0]->destroyed, 0);
  EXPECT_EQ(stream_->decoder()->GetDecoderType(), DecoderType::kVpxVideo);
  // The reselection's fresh candidates were dropped unused.
  ASSERT_EQ(logs_.size(), 4u);
  EXPECT_EQ(logs_[3]->initializations, 0);
  EXPECT_EQ(logs_[3]->destroyed, 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].state, DecodingStreamState::kReinitializingDecoder);
  // The observer runs while the stream is still reinitialising, when the decode limit reads 0
  // although this decoder accepts two requests. An observer must not take it for the decoder's
  // capacity.
  EXPECT_EQ(seen[1].decode_limit, 0);
  EXPECT_EQ(seen[1].ready_limit, 1);
  EXPECT_EQ(log_.LinesWith("info: video decoder config changed midstream").size(), 1u);
}

// A demuxed result that arrives while a fallback decoder is being chosen: a configuration change
// ends the stream with 4, a read error with 110 (the kept buffers dropped); an aborted read keeps
// them for the next decoder.
TEST_F(DecodingStreamTest, DemuxedResultsDuringFallbackSelection) {
  struct Case {
    DemuxedReadStatus status;
    uint16_t read_code;
    std::vector<int64_t> next_decoder_got;
  } cases[] = {{DemuxedReadStatus::kReadConfigChanged, 4, {}},
               {DemuxedReadStatus::kReadError, 110, {}},
               {DemuxedReadStatus::kReadAborted, 0, {0, 10000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(DemuxedReadStatusName(c.status));
    reads_.clear();
    logs_.clear();
    decoders_.clear();
    demuxed_ = std::make_unique<FakeDemuxedStream>(StreamType::kVideo, loop_.task_runner());
    FakeDecoderBehaviour failing;
    // Two buffers fill two of the three decode slots, so one stays free and a second demuxed read
    // goes out while both decodes are held.
    failing.max_decode_requests = 3;
    failing.outputs = false;
    failing.fail_at = 0;
    failing.hold_decodes = true;
    MakeStream({failing, FakeDecoderBehaviour{}});
    demuxed_->set_hold_reads(true);
    AddBuffers({0, 10000});
    demuxed_->AddResult(c.status);
    ASSERT_TRUE(Init());
    Read();
    Run();
    demuxed_->AnswerPendingRead();
    Run();
    ASSERT_TRUE(demuxed_->read_pending());
    demuxed_->AnswerPendingRead();  // arrives after the fallback began
    // There is no run between the answer above and this release. The release fails the first
    // decode and starts the fallback, and the scripted status is handled only after that.
    decoders_[0]->ReleaseDecodes();
    Run();
    ASSERT_EQ(reads_.size(), 1u);
    EXPECT_EQ(reads_[0].code, c.read_code);
    // A zero read_code means the read received a frame from the next decoder, so the stream must
    // be back to normal.
    EXPECT_EQ(stream_->state(), c.read_code ? DecodingStreamState::kError
                                            : DecodingStreamState::kNormal);
    EXPECT_EQ(logs_[1]->decoded, c.next_decoder_got);
    stream_.reset();
    Run();
  }
}

TEST_F(DecodingStreamTest, ReadyOutputsArePostedAndWaitingReadsRunDirectly) {
  FakeDecoderBehaviour quiet;
  quiet.outputs = false;
  quiet.max_decode_requests = 4;
  MakeStream({quiet});
  // With demuxed reads held and a decoder that outputs nothing by itself, frames appear only when
  // the test calls EmitOutput.
  demuxed_->set_hold_reads(true);
  ASSERT_TRUE(Init());
  Read();
  EXPECT_TRUE(reads_.empty());
  decoders_[0]->EmitOutput(1000);  // the waiting read runs inside the output
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].timestamp_us, 1000);
  // No read is waiting now, so this frame is queued until the next read asks for it.
  decoders_[0]->EmitOutput(2000);
  Read();  // answered from the ready queue: posted
  EXPECT_EQ(reads_.size(), 1u);
  Run();
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[1].timestamp_us, 2000);
  EXPECT_TRUE(stream_->HasOutputWithoutStalling());
}

TEST_F(DecodingStreamTest, DestructionAnswersEveryWaiterOnceAsPostedTasks) {
  // An initialisation in progress gets false.
  FakeDecoderBehaviour held;
  held.hold_init = true;
  MakeStream({held});
  StartInit();
  Run();
  // Guards the setup: if the held initialisation had already been answered, the checks below would
  // prove nothing about destruction.
  EXPECT_FALSE(init_result_.has_value());
  stream_.reset();
  EXPECT_FALSE(init_result_.has_value());
  Run();
  EXPECT_EQ(init_result_, false);

  // A read, then a reset while the demuxed read is out: the read gets 2 at the reset, the reset
  // runs at destruction.
  init_result_.reset();
  MakeStream({FakeDecoderBehaviour{}});
  demuxed_->set_hold_reads(true);
  ASSERT_TRUE(Init());
  Read();
  Run();
  int resets = 0;
  stream_->Reset(base::BindOnce([](int* n) { ++*n; }, &resets));
  EXPECT_TRUE(reads_.empty());
  Run();
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].code, 2);
  stream_.reset();
  // The reset callback has not run yet, because destruction posts it instead of calling it from
  // the destructor.
  EXPECT_EQ(resets, 0);
  Run();
  EXPECT_EQ(resets, 1);
  // The read was already answered at the reset, so destruction must not answer it a second time.
  EXPECT_EQ(reads_.size(), 1u);
  // The demuxed answer that arrives afterwards is ignored.
  AddBuffers({0});
  demuxed_->AnswerPendingRead();
  Run();

  // A pending read at destruction gets 2.
  MakeStream({FakeDecoderBehaviour{}});
  // Replacing the demuxed stream after MakeStream works because the decoding stream receives its
  // pointer only in Init. The new one starts with no buffers and no outstanding read.
  demuxed_ = std::make_unique<FakeDemuxedStream>(StreamType::kVideo, loop_.task_runner());
  demuxed_->set_hold_reads(true);
  ASSERT_TRUE(Init());
  Read();
  Run();
  stream_.reset();
  EXPECT_EQ(reads_.size(), 1u);
  Run();
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[1].code, 2);
}

TEST_F(DecodingStreamTest, ResetWaitsForTheDecodesInFlight) {
  FakeDecoderBehaviour held;
  held.hold_decodes = true;
  held.outputs = false;
  MakeStream({held});
  AddBuffers({0, 10000});
  ASSERT_TRUE(Init());
  Read();
  Run();
  ASSERT_EQ(stream_->pending_decodes(), 1);
  int resets = 0;
  stream_->Reset(base::BindOnce([](int* n) { ++*n; }, &resets));
  Run();
  // The two callbacks part ways here: the waiting read is answered with 2 straight away, while the
  // reset waits until the held decode is released.
  EXPECT_EQ(resets, 0);
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].code, 2);
  decoders_[0]->ReleaseDecodes();
  Run();
  EXPECT_EQ(resets, 1);
  // Reading goes on after the reset.
  Read();
  Run();
  // The decoder produces nothing by itself, so the frame is emitted by hand. It answers the
  // waiting read directly, and no run is needed before the check.
  decoders_[0]->EmitOutput(10000);
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[1].timestamp_us, 10000);
}

TEST_F(DecodingStreamTest, DecryptingStreamTakesOverReadsAndTheCdmContext) {
  class Context : public DecryptionModuleContext {
   public:
    bool RequiresOwnRenderer() const override { return false; }
  } context;
  demuxed_->set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc));
  auto decrypting = std::make_unique<FakeDemuxedStream>(StreamType::kVideo, loop_.task_runner());
  // Kept because ownership moves to the selection below, and the test later compares the stream's
  // active source with this pointer.
  FakeDemuxedStream* decrypting_ptr = decrypting.get();
  decrypting->set_clear_lead(true);
  // Buffers are added only to the decrypting stream. Frames can therefore reach the reader only if
  // the reads have moved over to it, and the original stream must show no reads at all.
  decrypting->AddBuffer(TestBuffer(0));
  decrypting->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  MakeStream({FakeDecoderBehaviour{}});
  // Must come before initialisation, since the selection decides there whether to use the
  // decrypting stream.
  stream_->selection().AttachDecryptingStream(std::move(decrypting));
  StartInit(&context);
  Run();
  ASSERT_EQ(init_result_, true);
  // A context was passed in, yet none is left on the stream once the decrypting stream has been
  // selected.
  EXPECT_EQ(stream_->cdm_context(), nullptr);
  EXPECT_EQ(stream_->demuxed_stream(), decrypting_ptr);
  EXPECT_EQ(ReadAll(), std::vector<int64_t>({0, -1}));
  EXPECT_TRUE(demuxed_->read_counts().empty());
  std::vector<std::string> info = log_.LinesWith("info: Selected");
  // One line reports the decrypting stream and names the encrypted configuration; the other, for
  // the decoder, does not mention it.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_NE(info[0].find("decrypting stream"), std::string::npos);
  EXPECT_NE(info[0].find(testing::TestVideoConfig(EncryptionScheme::kCenc).Describe()),
            std::string::npos);
  EXPECT_EQ(info[1].find("decrypting stream"), std::string::npos);
  EXPECT_EQ(log_.LinesWith("kVideoDecryptingStreamActive: true").size(), 1u);
  EXPECT_EQ(statistics_.back().video_decode_path.encryption_kind,
            static_cast<int32_t>(EncryptionKind::kEncryptedWithClearLead));
  EXPECT_EQ(log_.LinesWith("info: video stream is encrypted with a clear lead").size(), 1u);
}

TEST_F(DecodingStreamTest, SkipPreparationThresholdBypassesPreparation) {
  FakeDecoderBehaviour b;
  b.max_decode_requests = 1;
  MakeStream({b});
  // Completion callbacks are stored instead of run, so each preparation stays unfinished until the
  // test completes it.
  std::vector<std::pair<int64_t, VideoDecodingStream::PreparedCallback>> preparing;
  stream_->set_preparation_callback(base::BindRepeating(
      [](std::vector<std::pair<int64_t, VideoDecodingStream::PreparedCallback>>* out,
         VideoFrameRef frame, VideoDecodingStream::PreparedCallback done) {
        out->emplace_back(frame->timestamp_us(), std::move(done));
      },
      &preparing));
  // Frames last 10 ms: 0 ends at 10 ms, before the threshold; 20 ms ends after it.
  stream_->SetSkipPreparationUntil(MediaTime::Microseconds(15000));
  AddBuffers({0, 20000});
  demuxed_->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  ASSERT_TRUE(Init());
  Read();
  Run();
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].timestamp_us, 0);
  // Only the 20 ms frame ever goes to preparation.
  Read();
  Run();
  ASSERT_EQ(preparing.size(), 1u);
  EXPECT_EQ(preparing[0].first, 20000);
  EXPECT_EQ(reads_.size(), 1u);
  // At the end of stream the read waits for the unprepared frame.
  std::move(preparing[0].second).Run(CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16},
                                                      {16, 16}, 20000));
  // Completing the preparation answers the waiting read at once, without a run of the loop.
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[1].timestamp_us, 20000);
  EXPECT_EQ(ReadAll(), std::vector<int64_t>({-1}));
}

TEST_F(DecodingStreamTest, EmptyBatchLogsAnErrorAndReadsNoMore) {
  MakeStream({FakeDecoderBehaviour{}});
  // Scripts a successful read that carries no buffers, placed ahead of a real buffer that must
  // stay unread.
  demuxed_->AddResult(DemuxedReadStatus::kReadOk);
  AddBuffers({0});
  ASSERT_TRUE(Init());
  Read();
  Run();
  // The read is left waiting; it gets neither an error nor a frame, and no second demuxed read
  // follows.
  EXPECT_TRUE(reads_.empty());
  EXPECT_EQ(demuxed_->read_counts().size(), 1u);
  EXPECT_EQ(log_.LinesWith("error: Empty buffer received.").size(), 1u);
  EXPECT_FALSE(stream_->demuxed_read_pending());
}

TEST_F(DecodingStreamTest, FailedSelectionReturnsToUninitialized) {
  FakeDecoderBehaviour bad;
  bad.init_ok = false;
  MakeStream({bad, bad});
  EXPECT_FALSE(Init());
  // A failed selection does not leave the stream in the error state, as a decode error does. Each
  // of the two decoders logs its own info line, but the stream logs a single error.
  EXPECT_EQ(stream_->state(), DecodingStreamState::kUninitialized);
  EXPECT_EQ(log_.LinesWith("error: video decoder initialization failed").size(), 1u);
  EXPECT_EQ(log_.LinesWith("info: Failed to init").size(), 2u);
}

// The trace sink is a plain function and cannot capture anything, so the running test passes its
// vector through this pointer. While it is null, events are dropped.
std::vector<std::string>* g_trace_lines = nullptr;
// Flattens an event to its name, phase and argument values, for example "VideoDecodingStream::Read
// end output". Argument names are left out, and a phase that is neither begin nor end is written
// as complete.
void RecordTrace(const MediaTraceEvent& event) {
  if (!g_trace_lines) return;
  std::string line(event.name);
  line += event.phase == MediaTracePhase::kNestableAsyncBegin ? " begin"
          : event.phase == MediaTracePhase::kNestableAsyncEnd ? " end"
                                                              : " complete";
  if (!event.arg_name.empty()) line += " " + std::string(event.arg_value);
  if (!event.arg2_name.empty()) line += " " + std::string(event.arg2_value);
  g_trace_lines->push_back(line);
}

TEST_F(DecodingStreamTest, TracesReadsAndDemuxedReads) {
  std::vector<std::string> lines;
  // The pointer and the sink are in place before the category is switched on. Teardown switches
  // the category off first, because lines is a local that the sink must not reach after the test.
  g_trace_lines = &lines;
  SetMediaTraceSink(&RecordTrace);
  SetMediaTraceCategoryFlags(1);
  MakeStream({FakeDecoderBehaviour{}});
  AddBuffers({0});
  ASSERT_TRUE(Init());
  Read();
  Run();
  SetMediaTraceCategoryFlags(0);
  SetMediaTraceSink(nullptr);
  g_trace_lines = nullptr;
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("VideoDecodingStream::Read begin"));
  EXPECT_TRUE(has("VideoDecodingStream::ReadFromDemuxedStream begin"));
  EXPECT_TRUE(has("VideoDecodingStream::DemuxedStreamRead complete video 1"));
  EXPECT_TRUE(has("VideoDecodingStream::ReadFromDemuxedStream end ReadOk"));
  EXPECT_TRUE(has("VideoDecodingStream::Read end output"));
}

TEST(AudioDecodingStreamTest, OneDecodeAtATimeAndTheCheckerSeesEveryBuffer) {
  base::MessageLoop loop;
  testing::RecordingMediaLog log;
  FakeDemuxedStream demuxed(StreamType::kAudio, loop.task_runner());
  for (int64_t t : {0, 10000, 20000}) {
    EncodedBufferRef buffer = TestBuffer(t);
    buffer->set_discard_padding({MediaTime::Microseconds(1), MediaTime()});
    demuxed.AddBuffer(std::move(buffer));
  }
  demuxed.AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  auto decoder_log = std::make_shared<FakeDecoderLog>();
  auto policy =
      std::make_unique<AudioDecodingPolicy>(&log, ChannelLayout::kStereo, SampleFormat::kF32);
  // The policy moves into the stream, so this pointer is valid only while the stream lives, which
  // here is to the end of the test.
  AudioDecodingPolicy* policy_ptr = policy.get();
  AudioDecodingStream stream(
      std::move(policy), loop.task_runner(),
      base::BindRepeating(
          [](std::shared_ptr<FakeDecoderLog> l) {
            std::vector<std::unique_ptr<AudioDecoderBase>> out;
            out.push_back(std::make_unique<testing::FakeAudioDecoder>(FakeDecoderBehaviour{}, l));
            return out;
          },
          decoder_log),
      &log);
  bool ok = false;
  stream.InitializeDecodingStream(&demuxed, base::BindOnce([](bool* o, bool v) { *o = v; }, &ok), nullptr,
                    base::BindRepeating([](const MediaCounterRecord&) {}), {});
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(ok);
  std::vector<int64_t> outputs;
  // Three buffers and the end of stream take four reads.
  for (int i = 0; i < 4; ++i) {
    stream.ReadOutput(base::BindOnce(
        [](std::vector<int64_t>* out, DecodeReadResult<AudioStreamKind> r) {
          // A failed assertion here leaves only the lambda, so the test continues; the missing
          // entry then shows up in the comparison of outputs.
          ASSERT_TRUE(r.has_output());
          out->push_back(r.output->end_of_stream() ? -1 : r.output->timestamp().InMicroseconds());
        },
        &outputs));
    base::RunLoop().RunUntilIdle();
  }
  EXPECT_EQ(outputs, std::vector<int64_t>({0, 10000, 20000, -1}));
  // Audio decodes one buffer at a time, so no demuxed read asks for more than one.
  for (uint32_t count : demuxed.read_counts()) EXPECT_EQ(count, 1u);
  ASSERT_NE(policy_ptr->timestamp_checker(), nullptr);
  // 10 ms buffers against 10 ms of decoded audio each: stable, no warning.
  EXPECT_TRUE(policy_ptr->timestamp_checker()->reached_stable_state());
  EXPECT_TRUE(log.LinesWith("warning").empty());
}

}  // namespace
}  // namespace media
