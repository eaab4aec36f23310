// The decrypting demuxed stream and the encrypted decoders over the Clear Key decryptor: buffers
// encrypted here with AES-128-CTR, keys granted through a session and a JSON Web Key licence, and
// the decryptor's answers held back where a test needs a request in flight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/media_trace.h"
#include "media/base/video_color.h"
#include "media/decryption/aes_ctr.h"
#include "media/decryption/clear_key_decryptor.h"
#include "media/decryption/clear_key_licence.h"
#include "media/decryption/tests/promise_recorder.h"
#include "media/filters/decrypting_demuxed_stream.h"
#include "media/filters/encrypted_decoders.h"
#include "media/frames/video_frame.h"
#include "media/playback/decoding_stream.h"
#include "media/playback/testing/fake_decoding_parts.h"

namespace media {
namespace {

using testing::FakeDecoderBehaviour;
using testing::FakeDecoderLog;
using testing::FakeDemuxedStream;

// The id travels as raw bytes: GrantKey() puts it in both the session request and the licence, and
// EncryptedBuffer() names it in each decrypt record. The key is found only while all three agree.
const std::string kKid = "key-id-0123456789";
// Sixteen characters, used directly as the sixteen key bytes that AES-128 takes.
const std::string kKey = "0123456789ABCDEF";
// The explicit length is needed because the first byte is zero: built from the literal alone, the
// string would end there and be empty. The last eight bytes start at zero.
const std::string kIv("\x00\x01\x02\x03\x04\x05\x06\x07\x00\x00\x00\x00\x00\x00\x00\x00", 16);
// Twenty bytes are one whole 16-byte AES block and four bytes of a second, so a decryption that
// stops at the block boundary or fails to step the counter does not give these bytes back.
const std::vector<uint8_t> kPlain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// Carries no decrypt record, which is what marks it as clear. Its duration of 10000 differs from
// the 20000 of an encrypted buffer.
EncodedBufferRef ClearBuffer(int64_t timestamp_us) {
  EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(kPlain.data(), kPlain.size());
  buffer->set_timestamp(MediaTime::Microseconds(timestamp_us));
  buffer->set_duration(MediaTime::Microseconds(10000));
  return buffer;
}

// The plain bytes under the key, the whole sample protected.
EncodedBufferRef EncryptedBuffer(int64_t timestamp_us, bool key_frame = true,
                                 EncryptionScheme scheme = EncryptionScheme::kCenc) {
  // CTR mode XORs a keystream over the data, so the copy is encrypted in place, keeps its 20
  // bytes, and the same operation with the same key and IV undoes it.
  std::vector<uint8_t> bytes = kPlain;
  // The check is an EXPECT because an ASSERT returns without a value and would not compile in a
  // function that returns a buffer.
  EXPECT_TRUE(AesKey::Create(kKey)->CtrInPlace(kIv, bytes.data(), bytes.size()));
  EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(bytes.data(), bytes.size());
  buffer->set_timestamp(MediaTime::Microseconds(timestamp_us));
  buffer->set_duration(MediaTime::Microseconds(20000));
  buffer->set_is_key_frame(key_frame);
  // The scheme changes only the record. The bytes are CTR-encrypted even when the record says
  // cbcs, which is enough here because the tests use such buffers only to see the decryptor refuse
  // them.
  buffer->set_decrypt_config(scheme == EncryptionScheme::kCenc
                                 ? CreateCencDecryptRecord(kKid, kIv, {})
                                 : CreateCbcsDecryptRecord(kKid, kIv, {}, EncryptionPattern{1, 9}));
  return buffer;
}

// The two pointers select the vector's range constructor, so this is a copy that stays valid after
// the buffer is gone.
std::vector<uint8_t> BytesOf(const EncodedMediaBuffer& buffer) {
  return {buffer.data(), buffer.data() + buffer.size()};
}

// A context that overrides nothing about decryption. The tests pass it where a context exists but
// no decryptor can be had from it, as distinct from passing null.
class NoDecryptorContext : public DecryptionModuleContext {
 public:
  bool RequiresOwnRenderer() const override { return false; }
};

// One answer to a read, in the order the status and buffers arrive at the read callback.
struct ReadResult {
  DemuxedReadStatus status = DemuxedReadStatus::kReadError;
  std::vector<EncodedBufferRef> buffers;
};

// Shared ground for both halves of the file. Work is posted to `loop_`, so a test starts
// something, calls Run(), and only then looks at `reads_`, `waits_` or `order_`. Callbacks hold
// raw pointers to those vectors, so streams and decoders are made as locals of a test and go
// before the fixture does.
class DecryptingTest : public ::testing::Test {
 protected:
  // The session message and key status callbacks do nothing, because the tests look at promises
  // instead. The two factories make the decoders that the decryptor uses for decrypt-and-decode;
  // they share `decoder_log_`, which lets a test count how many were initialised and destroyed.
  DecryptingTest()
      : decryptor_(
            [](const std::string&, SessionMessageType, const std::vector<uint8_t>&) {},
            [](const std::string&, bool, KeyStatusList) {},
            [this] { return std::make_unique<testing::FakeAudioDecoder>(FakeDecoderBehaviour(), decoder_log_); },
            [this] { return std::make_unique<testing::FakeVideoDecoder>(FakeDecoderBehaviour(), decoder_log_); }) {}

  // Runs the whole licence exchange: a temporary session is opened for the key id, then updated
  // with a key set holding the key. Both promises have to settle inside their calls, since the
  // loop is not run here. The key event for waiting streams and decoders may still need a Run() by
  // the caller. A failed ASSERT leaves only this helper, not the test.
  void GrantKey() {
    std::shared_ptr<testing::Settlement> opened, updated;
    // The request is a JSON object that lists the key ids, so the id is passed as a byte vector
    // and serialised by the same builders the module uses.
    decryptor_.module().NewSessionWithRequest(
        ClearKeySessionType::kTemporary, InitDataKind::kKeyIds,
        SerializeJsonObject(BuildKeyIdsObject({std::vector<uint8_t>(kKid.begin(), kKid.end())})),
        testing::Make<testing::SessionPromise>(&opened));
    ASSERT_TRUE(opened->resolved);
    const std::string licence = BuildJsonWebKeySet({{kKid, kKey}}, ClearKeySessionType::kTemporary);
    // The session id comes from the settled first promise, so the update cannot be made before the
    // session is open.
    decryptor_.module().UpdateSessionKeys(opened->session_id, std::vector<uint8_t>(licence.begin(), licence.end()),
                                          testing::Make<testing::SimplePromise>(&updated));
    ASSERT_TRUE(updated->resolved) << updated->message;
  }

  // Runs posted tasks, and the tasks they post in turn, until none is ready. A request whose
  // answer is held back does not keep it from returning.
  void Run() { base::RunLoop().RunUntilIdle(); }

  // A decrypting stream over `upstream_`, initialised.
  std::unique_ptr<DecryptingDemuxedStreamImpl> MakeStream() {
    // The stream reports why it is waiting through this callback, and the causes collect in
    // `waits_` in order. An empty `waits_` therefore shows that the stream never announced a wait.
    auto stream = std::make_unique<DecryptingDemuxedStreamImpl>(
        loop_.task_runner(), &log_, base::BindRepeating([](std::vector<int32_t>* out, int32_t cause) {
          out->push_back(cause);
        }, &waits_));
    // Starts as a failure, so an initialisation that is never answered fails the check below. The
    // callback refers to this local, which is why the loop runs before the function returns.
    MediaStatus init = MakePipelineStatus(1);
    stream->Initialize(&upstream_, &decryptor_, base::BindOnce([&](MediaStatus s) { init = std::move(s); }));
    Run();
    EXPECT_TRUE(init.is_ok());
    return stream;
  }

  // Asks for a single buffer and returns at once; the answer shows up after Run(). It is recorded
  // twice: in `reads_` with its buffers, and in `order_` as text, so that it can be ordered
  // against a reset.
  void StartRead(DemuxedStream& stream) {
    stream.Read(1, base::BindOnce(
                       [](std::vector<ReadResult>* out, std::vector<std::string>* order,
                          DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers) {
                         out->push_back({status, std::move(buffers)});
                         order->push_back("read " + std::string(DemuxedReadStatusName(status)));
                       },
                       &reads_, &order_));
  }

  // Members are destroyed in reverse order, so the decryptor and the upstream go before the loop
  // whose runner they use and before the decoder log that the factories read through `this`.
  base::MessageLoop loop_;
  testing::RecordingMediaLog log_;
  std::shared_ptr<FakeDecoderLog> decoder_log_ = std::make_shared<FakeDecoderLog>();
  ClearKeyDecryptor decryptor_;
  FakeDemuxedStream upstream_{StreamType::kVideo, loop_.task_runner()};
  std::vector<int32_t> waits_;
  std::vector<ReadResult> reads_;
  std::vector<std::string> order_;
};

// A consumer behind the stream must see a configuration equal to the plain one in everything
// Describe() prints, whether the upstream is encrypted or already clear.
TEST_F(DecryptingTest, StreamPresentsTheUpstreamConfigurationsAsClear) {
  for (EncryptionScheme scheme : {EncryptionScheme::kCenc, EncryptionScheme::kUnencrypted}) {
    SCOPED_TRACE(static_cast<int>(scheme));
    // Set before MakeStream(), because the stream takes up the upstream's configuration when it is
    // initialised.
    upstream_.set_video_config(testing::TestVideoConfig(scheme));
    auto video = MakeStream();
    EXPECT_FALSE(video->GetVideoStreamConfig().is_encrypted());
    EXPECT_EQ(video->GetVideoStreamConfig().Describe(), testing::TestVideoConfig().Describe());

    FakeDemuxedStream audio_upstream(StreamType::kAudio, loop_.task_runner());
    audio_upstream.set_audio_config(testing::TestAudioConfig(scheme));
    DecryptingDemuxedStreamImpl audio(loop_.task_runner(), nullptr, {});
    // The audio configuration is read without running the loop, so it has to be in place by the
    // time Initialize() returns, ahead of its callback.
    audio.Initialize(&audio_upstream, &decryptor_, base::BindOnce([](MediaStatus) {}));
    EXPECT_FALSE(audio.GetAudioStreamConfig().is_encrypted());
    EXPECT_EQ(audio.GetAudioStreamConfig().Describe(), testing::TestAudioConfig().Describe());
    EXPECT_EQ(audio.GetStreamType(), StreamType::kAudio);
  }
}

TEST_F(DecryptingTest, StreamWithoutADecryptorFailsWith203) {
  NoDecryptorContext context;
  DecryptingDemuxedStreamImpl stream(loop_.task_runner(), nullptr, {});
  // A default status counts as success, so a callback that never runs leaves a code other than 203
  // and the check fails.
  MediaStatus init;
  stream.Initialize(&upstream_, &context, base::BindOnce([&](MediaStatus s) { init = std::move(s); }));
  Run();
  EXPECT_EQ(init.code(), 203);
}

// With the key there from the start, two reads go straight through. Decryption yields only bytes,
// so the duration and the key frame flag must be carried over from the encrypted buffer.
TEST_F(DecryptingTest, StreamDecryptsAndKeepsTheContainersTiming) {
  GrantKey();
  auto stream = MakeStream();
  // The two buffers differ in the key frame flag, so a flag that is fixed instead of copied fails
  // for one of them.
  upstream_.AddBuffer(EncryptedBuffer(40000, /*key_frame=*/true));
  upstream_.AddBuffer(EncryptedBuffer(60000, /*key_frame=*/false));
  for (int i = 0; i < 2; ++i) {
    StartRead(*stream);
    Run();
  }
  ASSERT_EQ(reads_.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(reads_[i].status, DemuxedReadStatus::kReadOk);
    ASSERT_EQ(reads_[i].buffers.size(), 1u);
    const EncodedMediaBuffer& clear = *reads_[i].buffers[0];
    EXPECT_EQ(BytesOf(clear), kPlain);
    // The decrypt record must be gone, or a decoder downstream would take the clear bytes for
    // encrypted ones.
    EXPECT_EQ(clear.decrypt_config(), nullptr);
    EXPECT_EQ(clear.duration(), MediaTime::Microseconds(20000));
    EXPECT_EQ(clear.is_key_frame(), i == 0);
  }
  EXPECT_TRUE(waits_.empty());
}

// A missing key is not an error: the read stays open, the cause is reported once, and the new key
// restarts the decrypt. Only one buffer is queued upstream, so the answer can come only from the
// buffer the stream has kept.
TEST_F(DecryptingTest, StreamWaitsForAMissingKeyAndGoesOnWhenALicenceAddsIt) {
  auto stream = MakeStream();
  upstream_.AddBuffer(EncryptedBuffer(0));
  StartRead(*stream);
  Run();
  EXPECT_TRUE(reads_.empty());
  EXPECT_EQ(waits_, std::vector<int32_t>({static_cast<int32_t>(WaitingCause::kMissingKey)}));
  EXPECT_EQ(stream->state(), DecryptingStreamState::kAwaitingKey);
  GrantKey();
  Run();
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(BytesOf(*reads_[0].buffers[0]), kPlain);
  // Still one: the retry after the key does not announce a second wait.
  EXPECT_EQ(waits_.size(), 1u);
}

// Covers the race in which the key comes while a no-key answer is on its way. The stream has to
// remember that a key was added during the decrypt. If it trusted the late answer it would wait
// for an event that has already passed, and the read would hang.
TEST_F(DecryptingTest, AKeyAddedDuringADecryptRetriesTheSameBufferWithoutWaiting) {
  auto stream = MakeStream();
  upstream_.AddBuffer(EncryptedBuffer(0));
  decryptor_.set_hold_answers(true);
  StartRead(*stream);
  Run();
  ASSERT_EQ(decryptor_.held_answer_count(), 1u);  // the no-key answer, not delivered yet
  GrantKey();
  Run();
  // Holding ends before the release, so that the retry which the released answer sets off gets its
  // own answer normally.
  decryptor_.set_hold_answers(false);
  decryptor_.ReleaseHeldAnswers();
  Run();
  ASSERT_EQ(reads_.size(), 1u);
  ASSERT_EQ(reads_[0].status, DemuxedReadStatus::kReadOk);
  EXPECT_EQ(BytesOf(*reads_[0].buffers[0]), kPlain);
  EXPECT_TRUE(waits_.empty());
}

// The reader must get its pending read back, as aborted, before the reset reports that it is done;
// a reader told the reverse would still have a read open after the reset.
TEST_F(DecryptingTest, AResetAnswersTheReadAbortedThenItself) {
  struct Case {
    const char* name;
    bool hold;  // a decrypt in flight, else a wait for a key
  } cases[] = {{"during a decrypt", true}, {"while waiting for a key", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reads_.clear();
    order_.clear();
    // A new stream for each case, over the same upstream. The buffer queued below is taken by this
    // case's read, so nothing is left over for the next one.
    auto stream = MakeStream();
    upstream_.AddBuffer(EncryptedBuffer(0));
    // No key is granted in either case. Held, the no-key answer never reaches the stream, so it is
    // still decrypting; not held, the answer arrives and the stream is waiting.
    decryptor_.set_hold_answers(c.hold);
    StartRead(*stream);
    Run();
    stream->Reset(base::BindOnce([](std::vector<std::string>* order) { order->push_back("reset"); }, &order_));
    Run();
    decryptor_.set_hold_answers(false);
    EXPECT_EQ(order_, std::vector<std::string>({"read " + std::string(DemuxedReadStatusName(DemuxedReadStatus::kReadAborted)),
                                                "reset"}));
    EXPECT_EQ(stream->state(), DecryptingStreamState::kIdle);
    // ReleaseHeldAnswers() is not called, so a count of zero means that the reset itself cleared
    // the request out of the decryptor.
    EXPECT_EQ(decryptor_.held_answer_count(), 0u);
  }
}

// HasClearLead() is settled by the first buffer that carries data and does not change afterwards.
// Until then it reads false, so after an end of stream and then a clear buffer it goes from false
// to true, while an encrypted first buffer keeps it false even when a clear one follows.
TEST_F(DecryptingTest, TheFirstDataBufferDecidesTheClearLead) {
  GrantKey();
  struct Case {
    const char* name;
    std::vector<EncodedBufferRef> buffers;
    // One entry for each buffer above, in the same order, because this list also sets how many
    // reads are made.
    std::vector<bool> clear_lead_after_each;
  } cases[] = {
      {"clear first", {ClearBuffer(0), EncryptedBuffer(10000), EncryptedBuffer(20000)}, {true, true, true}},
      {"encrypted first", {EncryptedBuffer(0), ClearBuffer(10000)}, {false, false}},
      {"end of stream decides nothing", {EncodedMediaBuffer::CreateEndOfStream(), ClearBuffer(0)}, {false, true}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both upstream and stream are new for each case, since the decision lasts for the life of a
    // stream's content.
    FakeDemuxedStream upstream(StreamType::kVideo, loop_.task_runner());
    DecryptingDemuxedStreamImpl stream(loop_.task_runner(), nullptr, {});
    stream.Initialize(&upstream, &decryptor_, base::BindOnce([](MediaStatus) {}));
    for (EncodedBufferRef& buffer : c.buffers) upstream.AddBuffer(std::move(buffer));
    reads_.clear();
    for (bool expected : c.clear_lead_after_each) {
      StartRead(stream);
      Run();
      ASSERT_EQ(reads_.back().status, DemuxedReadStatus::kReadOk);
      EXPECT_EQ(stream.HasClearLead(), expected);
    }
    // A clear buffer passes as it is.
    for (const ReadResult& read : reads_) {
      // An end of stream buffer has no bytes to compare.
      if (!read.buffers[0]->end_of_stream()) {
        EXPECT_EQ(BytesOf(*read.buffers[0]), kPlain);
      }
    }
  }
}

// Each read is answered with its own status and leaves the stream idle, so that one failure or
// change does not spoil the next read. The last buffer still decrypts after four reads without
// data.
TEST_F(DecryptingTest, UpstreamAnswersOtherThanDataPassOn) {
  GrantKey();
  auto stream = MakeStream();
  // A scheme this decryptor cannot undo is a read error; the stream stays usable.
  upstream_.AddBuffer(EncryptedBuffer(0, true, EncryptionScheme::kCbcs));
  upstream_.AddResult(DemuxedReadStatus::kReadAborted);
  // The configuration is replaced before any read, but the stream picks it up when the
  // config-changed answer passes through. It must present the new one as clear again.
  upstream_.set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc, 90));
  upstream_.AddResult(DemuxedReadStatus::kReadConfigChanged);
  upstream_.AddResult(DemuxedReadStatus::kReadError);
  upstream_.AddBuffer(EncryptedBuffer(10000));
  // Neighbouring statuses differ, so if a read went unanswered, the previous result at the back of
  // `reads_` could not pass for the expected one.
  const DemuxedReadStatus expected[] = {DemuxedReadStatus::kReadError, DemuxedReadStatus::kReadAborted,
                                        DemuxedReadStatus::kReadConfigChanged, DemuxedReadStatus::kReadError,
                                        DemuxedReadStatus::kReadOk};
  for (DemuxedReadStatus status : expected) {
    SCOPED_TRACE(DemuxedReadStatusName(status));
    StartRead(*stream);
    Run();
    ASSERT_EQ(reads_.back().status, status);
    // Buffers come with kReadOk and with no other status.
    EXPECT_EQ(reads_.back().buffers.empty(), status != DemuxedReadStatus::kReadOk);
    EXPECT_EQ(stream->state(), DecryptingStreamState::kIdle);
    if (status == DemuxedReadStatus::kReadConfigChanged) {
      EXPECT_FALSE(stream->GetVideoStreamConfig().is_encrypted());
      EXPECT_EQ(stream->GetVideoStreamConfig().Describe(), testing::TestVideoConfig(EncryptionScheme::kUnencrypted, 90).Describe());
    }
  }
}

// The encrypted decoders.

struct DecodeRecorder {
  // Frame timestamps for video. The audio tests push a 0 for each decoded buffer, so there only
  // the number of entries matters.
  std::vector<int64_t> outputs;
  std::vector<int> decodes;  // status codes
  std::vector<int32_t> waits;
  std::vector<VideoColorSpace> colours;
};

class EncryptedDecoderTest : public DecryptingTest {
 protected:
  // May be called more than once on the same decoder, which is how the tests reinitialise. The
  // status starts as "not answered", so that silence is not taken for success, and the loop runs
  // before the local it refers to goes.
  MediaStatus InitVideo(EncryptedVideoDecoder& decoder, const VideoStreamConfig& config,
                        DecryptionModuleContext* context) {
    MediaStatus status = MakeDecoderStatus(1, "not answered");
    decoder.Initialize(config, false, context, base::BindOnce([&](MediaStatus s) { status = std::move(s); }),
                       base::BindRepeating(
                           [](DecodeRecorder* r, base::RefPtr<VideoFrame> frame) {
                             r->outputs.push_back(frame->timestamp_us());
                             r->colours.push_back(frame->color_space());
                           },
                           &recorder_),
                       base::BindRepeating([](DecodeRecorder* r, int32_t cause) { r->waits.push_back(cause); }, &recorder_));
    Run();
    return status;
  }
  // A template because the audio and video decoders are passed by their own types. The status code
  // goes both to `decodes` and, as text such as "decode 2", to `order_`, where it can be compared
  // with a reset.
  template <typename Decoder>
  void Decode(Decoder& decoder, EncodedBufferRef buffer) {
    decoder.Decode(std::move(buffer), base::BindOnce(
                                          [](DecodeRecorder* r, std::vector<std::string>* order, MediaStatus s) {
                                            r->decodes.push_back(s.code());
                                            order->push_back("decode " + std::to_string(s.code()));
                                          },
                                          &recorder_, &order_));
  }
  DecodeRecorder recorder_;
};

// Three refusals and two successes. No context and a context without a decryptor give the same
// 203. A clear configuration is also refused with 203 while the decoder has seen no encrypted one,
// even though the decryptor is there.
TEST_F(EncryptedDecoderTest, VideoInitialisationNeedsADecryptorAndEncryptedContentFirst) {
  NoDecryptorContext no_decryptor;
  {
    EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
    EXPECT_EQ(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), nullptr).code(), 203);
    EXPECT_EQ(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), &no_decryptor).code(), 203);
    // A refused initialisation leaves the decoder as it was, not failed.
    EXPECT_EQ(decoder.state(), EncryptedDecoderState::kUninitialized);
  }
  EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
  EXPECT_EQ(InitVideo(decoder, testing::TestVideoConfig(), &decryptor_).code(), 203);
  EXPECT_TRUE(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), &decryptor_).is_ok());
  EXPECT_EQ(decoder.state(), EncryptedDecoderState::kIdle);
  // Once encrypted content came, a clear configuration (a clear part of the stream) is taken.
  EXPECT_TRUE(InitVideo(decoder, testing::TestVideoConfig(), &decryptor_).is_ok());
  // The encrypted and the later clear configuration. The refused attempt never got as far as the
  // decryptor's decoder.
  EXPECT_EQ(decoder_log_->initializations, 2);
  EXPECT_EQ(decoder_log_->destroyed, 1);  // the decryptor's first decoder, deinitialised
}

// The same race as for the stream, now for decrypt-and-decode: the held answer says there is no
// key, but a key has come since, so the decoder must try the same buffer again.
TEST_F(EncryptedDecoderTest, VideoKeyAddedDuringADecodeRetriesWithoutWaiting) {
  EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
  ASSERT_TRUE(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), &decryptor_).is_ok());
  decryptor_.set_hold_answers(true);
  Decode(decoder, EncryptedBuffer(30000));
  Run();
  GrantKey();
  Run();
  decryptor_.set_hold_answers(false);
  decryptor_.ReleaseHeldAnswers();
  Run();
  EXPECT_EQ(recorder_.outputs, std::vector<int64_t>({30000}));
  // The buffer goes to the decryptor twice but its decode callback runs once, with success.
  EXPECT_EQ(recorder_.decodes, std::vector<int>({0}));
  EXPECT_TRUE(recorder_.waits.empty());
  EXPECT_EQ(decoder.state(), EncryptedDecoderState::kIdle);
}

// The wait is reported, then the reset ends it with no key ever granted. The pending decode is
// answered first, with code 2, and the decoder returns to idle, not to uninitialised, so it can
// decode without another Initialize().
TEST_F(EncryptedDecoderTest, VideoWaitsForAKeyAndResetsOutOfTheWait) {
  EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
  ASSERT_TRUE(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), &decryptor_).is_ok());
  Decode(decoder, EncryptedBuffer(0));
  Run();
  EXPECT_EQ(recorder_.waits, std::vector<int32_t>({static_cast<int32_t>(WaitingCause::kMissingKey)}));
  EXPECT_EQ(decoder.state(), EncryptedDecoderState::kAwaitingKey);
  decoder.Reset(base::BindOnce([](std::vector<std::string>* order) { order->push_back("reset"); }, &order_));
  Run();
  EXPECT_EQ(order_, std::vector<std::string>({"decode 2", "reset"}));
  EXPECT_EQ(decoder.state(), EncryptedDecoderState::kIdle);
}

// Unlike the decrypting stream, whose reset completes with the answer still held, the video
// decoder does not finish its reset until the decryptor has answered the decode in flight.
TEST_F(EncryptedDecoderTest, VideoResetDuringADecodeWaitsForTheAnswer) {
  GrantKey();
  EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
  ASSERT_TRUE(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), &decryptor_).is_ok());
  decryptor_.set_hold_answers(true);
  Decode(decoder, EncryptedBuffer(0));
  Run();
  decoder.Reset(base::BindOnce([](std::vector<std::string>* order) { order->push_back("reset"); }, &order_));
  Run();
  // Neither callback has run: the pending decode is not answered ahead of the reset either.
  EXPECT_TRUE(order_.empty());
  decryptor_.set_hold_answers(false);
  decryptor_.ReleaseHeldAnswers();
  Run();
  EXPECT_EQ(order_, std::vector<std::string>({"decode 2", "reset"}));
  EXPECT_TRUE(recorder_.outputs.empty());  // the frame decoded meanwhile is dropped
}

// The fake decoder's frames bring no colour of their own. With BT.709 in the configuration the
// output frame gets a valid colour space; with an empty description nothing is filled in and it
// stays invalid.
TEST_F(EncryptedDecoderTest, VideoFramesWithoutAColourTakeTheConfigurationsWhenSpecified) {
  GrantKey();
  for (bool specified : {true, false}) {
    SCOPED_TRACE(specified);
    // Clears the previous round, so that the single colour checked below belongs to this one.
    recorder_ = {};
    VideoStreamConfig config = testing::TestVideoConfig(EncryptionScheme::kCenc);
    config.set_color(specified ? MakeBt709ColorDescription() : VideoColorDescription());
    EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
    ASSERT_TRUE(InitVideo(decoder, config, &decryptor_).is_ok());
    Decode(decoder, EncryptedBuffer(0));
    Run();
    ASSERT_EQ(recorder_.colours.size(), 1u);
    EXPECT_EQ(recorder_.colours[0].IsValid(), specified);
  }
}

// The key is granted first, so what fails here is the buffer and not a missing key. A decryptor
// error answers 103 and puts the video decoder into kFailed for good.
TEST_F(EncryptedDecoderTest, VideoFailures) {
  GrantKey();
  EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
  ASSERT_TRUE(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), &decryptor_).is_ok());
  // Subsamples that do not cover the buffer.
  EncodedBufferRef bad = EncryptedBuffer(0);
  // The one subsample accounts for 2 + 4 = 6 bytes, while the buffer holds 20.
  bad->set_decrypt_config(CreateCencDecryptRecord(kKid, kIv, {{2, 4}}));
  Decode(decoder, bad);
  Run();
  EXPECT_EQ(recorder_.decodes, std::vector<int>({103}));
  EXPECT_EQ(decoder.state(), EncryptedDecoderState::kFailed);
  // This buffer is good, yet a failed decoder answers 1: it does not recover by being given better
  // data.
  Decode(decoder, EncryptedBuffer(10000));
  Run();
  EXPECT_EQ(recorder_.decodes, std::vector<int>({103, 1}));

  // The first decoder stays failed, so the unsupported scheme needs one of its own.
  EncryptedVideoDecoder second(loop_.task_runner(), &log_);
  ASSERT_TRUE(InitVideo(second, testing::TestVideoConfig(EncryptionScheme::kCenc), &decryptor_).is_ok());
  recorder_.decodes.clear();
  Decode(second, EncryptedBuffer(0, true, EncryptionScheme::kCbcs));
  Run();
  EXPECT_EQ(recorder_.decodes, std::vector<int>({103}));
  EXPECT_EQ(second.state(), EncryptedDecoderState::kFailed);
}

// The order of the checks shows in the codes. The encryption check comes first (203), then the
// flag that encrypted content was seen is set, then validity is checked (201). An encrypted but
// invalid configuration therefore fails and still opens the way for a clear one.
TEST_F(EncryptedDecoderTest, AudioChecksItsConfigurationAfterTakingTheEncryptedFlag) {
  GrantKey();
  EncryptedAudioDecoder decoder(loop_.task_runner(), &log_);
  // Initialises the one decoder again with each configuration, so what an earlier attempt left
  // behind counts in the next. The waiting callback is empty, as the key is already there.
  auto init = [&](const AudioStreamConfig& config) {
    MediaStatus status = MakeDecoderStatus(1, "not answered");
    decoder.Initialize(config, &decryptor_, base::BindOnce([&](MediaStatus s) { status = std::move(s); }),
                       base::BindRepeating([](DecodeRecorder* r, std::shared_ptr<DecodedAudioBuffer>) { r->outputs.push_back(0); },
                                           &recorder_),
                       {});
    Run();
    return status.code();
  };
  EXPECT_EQ(init(AudioStreamConfig()), 203);  // clear and invalid: the encryption check comes first
  AudioStreamConfig invalid;
  invalid.set_encryption_scheme(EncryptionScheme::kCenc);
  EXPECT_EQ(init(invalid), 201);
  EXPECT_EQ(init(testing::TestAudioConfig()), 0);  // clear, taken after the encrypted attempt
  EXPECT_EQ(init(testing::TestAudioConfig(EncryptionScheme::kCenc)), 0);
  // Only the two valid configurations reached a decoder inside the decryptor.
  EXPECT_EQ(decoder_log_->initializations, 2);

  Decode(decoder, EncryptedBuffer(0));
  Run();
  EXPECT_EQ(recorder_.outputs.size(), 1u);
  // A decryptor error ends the stream without failing the decoder.
  Decode(decoder, EncryptedBuffer(10000, true, EncryptionScheme::kCbcs));
  Run();
  // The video decoder answers 103 and fails on the same kind of buffer; here the code is 1.
  EXPECT_EQ(recorder_.decodes, std::vector<int>({0, 1}));
  EXPECT_EQ(decoder.state(), EncryptedDecoderState::kStreamEnded);
}

// The audio counterpart of the race between a key and a no-key answer: one output, one successful
// decode callback and no wait reported.
TEST_F(EncryptedDecoderTest, AudioKeyAddedDuringADecodeRetriesWithoutWaiting) {
  EncryptedAudioDecoder decoder(loop_.task_runner(), &log_);
  MediaStatus status = MakeDecoderStatus(1);
  decoder.Initialize(testing::TestAudioConfig(EncryptionScheme::kCenc), &decryptor_,
                     base::BindOnce([&](MediaStatus s) { status = std::move(s); }),
                     base::BindRepeating([](DecodeRecorder* r, std::shared_ptr<DecodedAudioBuffer>) { r->outputs.push_back(0); },
                                         &recorder_),
                     base::BindRepeating([](DecodeRecorder* r, int32_t cause) { r->waits.push_back(cause); }, &recorder_));
  Run();
  ASSERT_TRUE(status.is_ok());
  decryptor_.set_hold_answers(true);
  Decode(decoder, EncryptedBuffer(0));
  Run();
  GrantKey();
  Run();
  decryptor_.set_hold_answers(false);
  decryptor_.ReleaseHeldAnswers();
  Run();
  EXPECT_EQ(recorder_.outputs.size(), 1u);
  EXPECT_EQ(recorder_.decodes, std::vector<int>({0}));
  EXPECT_TRUE(recorder_.waits.empty());
}

// The trace sink is a plain function with nothing bound to it, so it finds the test's vector
// through this global. While it is null, events are dropped.
std::vector<std::string>* g_spans = nullptr;
void RecordSpan(const MediaTraceEvent& event) {
  if (!g_spans) return;
  // Every phase other than the nestable begin is written as "end ", so an event of another kind
  // would show up as an unpaired end.
  const char* phase = event.phase == MediaTracePhase::kNestableAsyncBegin ? "begin " : "end ";
  g_spans->push_back(phase + std::string(event.name));
}

// A decode that waits for a key and one that the key then lets through, traced as spans that open
// and close in pairs, for the stream and the video decoder alike.
TEST_F(EncryptedDecoderTest, WaitsAndRequestsAreTracedAsPairedSpans) {
  std::vector<std::string> spans;
  g_spans = &spans;
  SetMediaTraceSink(&RecordSpan);
  // Turns the events on; it is set back to 0 before the sink is removed and before `spans` goes
  // out of scope.
  SetMediaTraceCategoryFlags(1);
  {
    // The inner block destroys the stream and the decoder while tracing is still on, so a span
    // they close only on destruction would appear in the list and upset it.
    auto stream = MakeStream();
    upstream_.AddBuffer(EncryptedBuffer(0));
    StartRead(*stream);
    Run();
    EncryptedVideoDecoder decoder(loop_.task_runner(), &log_);
    ASSERT_TRUE(InitVideo(decoder, testing::TestVideoConfig(EncryptionScheme::kCenc), &decryptor_).is_ok());
    Decode(decoder, EncryptedBuffer(0));
    Run();
    GrantKey();
    Run();
    EXPECT_EQ(reads_.size(), 1u);
    EXPECT_EQ(recorder_.outputs.size(), 1u);
  }
  SetMediaTraceCategoryFlags(0);
  SetMediaTraceSink(nullptr);
  g_spans = nullptr;
  const std::string stream_decrypt = "DecryptingDemuxedStream::Decrypt";
  const std::string stream_wait = "DecryptingDemuxedStream::WaitingForDecryptionKey";
  const std::string decode = "EncryptedVideoDecoder::DecodePendingVideoBuffer";
  const std::string decode_wait = "EncryptedVideoDecoder::WaitingForDecryptionKey";
  // Each side gives three spans: a try that finds no key, the wait, and a second try, so 2 x 3
  // spans make twelve events. After the key both waits end and both second tries begin before
  // either is answered, which is why the last two ends stand together.
  EXPECT_EQ(spans, std::vector<std::string>({
                       "begin " + stream_decrypt, "end " + stream_decrypt, "begin " + stream_wait,
                       "begin " + decode, "end " + decode, "begin " + decode_wait,
                       // The key event reaches the stream first, then the decoder.
                       "end " + stream_wait, "begin " + stream_decrypt, "end " + decode_wait, "begin " + decode,
                       "end " + stream_decrypt, "end " + decode,
                   }));
}

// A decoding stream whose decoder takes only clear data reads through a decrypting stream; its
// reset while that stream waits for a key completes.
TEST_F(DecryptingTest, DecodingStreamResetCompletesThroughAWaitingDecryptingStream) {
  // Sets hooks shared by the decoder selectors, which let them put a decrypting stream in front of
  // a clear-only decoder. They are global, so both are emptied at the end to keep them from
  // reaching other tests.
  InstallDecryptingDemuxedStreamHooks();
  upstream_.set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc));
  upstream_.AddBuffer(EncryptedBuffer(0));
  auto log = std::make_shared<FakeDecoderLog>();
  VideoDecodingStream stream(std::make_unique<VideoDecodingPolicy>(), loop_.task_runner(),
                             base::BindRepeating(
                                 [](std::shared_ptr<FakeDecoderLog> log) {
                                   std::vector<std::unique_ptr<VideoDecoderBase>> out;
                                   out.push_back(std::make_unique<testing::FakeVideoDecoder>(FakeDecoderBehaviour(), log));
                                   return out;
                                 },
                                 log),
                             &log_);
  // An optional tells an initialisation that was not answered from one that answered false.
  std::optional<bool> init;
  stream.InitializeDecodingStream(&upstream_, base::BindOnce([&](bool ok) { init = ok; }), &decryptor_,
                                  base::BindRepeating([](const MediaCounterRecord&) {}),
                                  base::BindRepeating([](std::vector<int32_t>* out, int32_t cause) { out->push_back(cause); },
                                                      &waits_));
  Run();
  ASSERT_EQ(init, std::optional<bool>(true));
  std::vector<std::string> order;
  // This read stays open: the decrypting stream underneath has the buffer but no key, and its wait
  // is passed up to `waits_`.
  stream.ReadOutput(base::BindOnce([&](DecodeReadResult<VideoStreamKind> result) {
    order.push_back("read " + std::to_string(result.status.code()));
  }));
  Run();
  EXPECT_EQ(waits_, std::vector<int32_t>({static_cast<int32_t>(WaitingCause::kMissingKey)}));
  stream.Reset(base::BindOnce([&] { order.push_back("reset"); }));
  Run();
  // The open read is answered with code 2 before the reset completes, the same order that the
  // layers below keep.
  EXPECT_EQ(order, std::vector<std::string>({"read 2", "reset"}));

  // After the reset the stream decrypts once the key comes.
  GrantKey();
  // The buffer from before the reset is not delivered again, so the only output is the frame at
  // 40000.
  upstream_.AddBuffer(EncryptedBuffer(40000));
  std::vector<int64_t> outputs;
  stream.ReadOutput(base::BindOnce([&](DecodeReadResult<VideoStreamKind> result) {
    if (result.has_output()) outputs.push_back(result.output->timestamp_us());
  }));
  Run();
  EXPECT_EQ(outputs, std::vector<int64_t>({40000}));
  VideoDecoderSelector::SetDecryptingStreamHook({});
  AudioDecoderSelector::SetDecryptingStreamHook({});
}

}  // namespace
}  // namespace media
