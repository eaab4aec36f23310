// The script decoders' core over fake video decoders chosen by the decoder selector: decode ids,
// reset generations, failures, close with a pending flush, reclaim and the first-error code.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/task/message_loop.h"
#include "media/base/media_trace.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/script_codecs/script_decoder_core.h"

namespace media {
namespace {

using testing::FakeDecoderBehaviour;
using testing::FakeDecoderLog;
using testing::FakeVideoDecoder;
using testing::TestBuffer;

// Serves as both the decoder factory and the client of the core, so a test controls what decoders
// are offered and collects what comes back. Work that the core posts runs only when Run pumps the
// loop.
class ScriptDecoderCoreTest : public ::testing::Test, public ScriptVideoDecoderCore::Client {
 public:
  std::vector<std::unique_ptr<VideoDecoderBase>> CreateDecoders() {
    std::vector<std::unique_ptr<VideoDecoderBase>> out;
    // With nothing to choose from, the selector fails and the configuration ends in an error.
    if (!offer_decoder_) return out;
    auto decoder = std::make_unique<FakeVideoDecoder>(behaviour_, std::make_shared<FakeDecoderLog>());
    // The core's side owns the decoder. This pointer follows the newest one made, so a test that
    // needs an earlier decoder has to save its own copy before configuring again.
    last_decoder_ = decoder.get();
    out.push_back(std::move(decoder));
    return out;
  }
  MediaStatus OnScriptOutput(VideoFrameRef frame) override {
    outputs_.push_back(frame->timestamp_us());
    return {};
  }
  void OnScriptError(const CodecException& e) override { errors_.push_back(e); }

 protected:
  void Make() {
    core_ = std::make_unique<ScriptVideoDecoderCore>(
        loop_.task_runner(), base::BindRepeating(&ScriptDecoderCoreTest::CreateDecoders, this),
        this);
  }
  void Configure() {
    // The core's calls return an optional exception, and an empty one means that the call was
    // accepted. Failures found later arrive through OnScriptError, so an accepted call can still
    // end in an error.
    EXPECT_FALSE(core_->Configure(testing::TestVideoConfig()));
    Run();
  }
  void Run() { base::RunLoop().RunUntilIdle(); }
  // Stores 0 for a flush that resolved and the exception's kind for one that was rejected.
  ScriptVideoDecoderCore::FlushDone RecordFlush() {
    return base::BindOnce(
        [](ScriptDecoderCoreTest* self, std::optional<CodecException> e) {
          self->flushes_.push_back(e ? e->kind : 0);
        },
        this);
  }

  base::MessageLoop loop_;
  FakeDecoderBehaviour behaviour_;
  bool offer_decoder_ = true;
  FakeVideoDecoder* last_decoder_ = nullptr;
  std::vector<int64_t> outputs_;
  std::vector<CodecException> errors_;
  std::vector<int32_t> flushes_;
  // Declared last, so it is destroyed first, while the loop and the vectors it reports to still
  // exist.
  std::unique_ptr<ScriptVideoDecoderCore> core_;
};

TEST_F(ScriptDecoderCoreTest, DecodesDeliverOutputsAndFlushResolves) {
  Make();
  Configure();
  EXPECT_EQ(core_->state(), CodecStateValue::kConfigured);
  EXPECT_FALSE(core_->Decode(TestBuffer(0)));
  EXPECT_FALSE(core_->Decode(TestBuffer(10000)));
  EXPECT_FALSE(core_->Flush(RecordFlush()));
  Run();
  EXPECT_EQ(outputs_, std::vector<int64_t>({0, 10000}));
  EXPECT_EQ(flushes_, std::vector<int32_t>({0}));
  EXPECT_EQ(core_->decode_queue_size(), 0);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(core_->first_error_code(), 0);
}

// The ids 0 and 0xffffffff are passed over. With the counter at 0xfffffffd the first decode gets
// 0xfffffffe and the second gets 1. With the counter set back to 0, the third finds 1 still in
// flight and gets 2. Holding the decodes is what keeps their ids in use.
TEST_F(ScriptDecoderCoreTest, DecodeIdsWrapPastZeroAndSkipIdsInFlight) {
  behaviour_.hold_decodes = true;
  behaviour_.max_decode_requests = 4;
  Make();
  Configure();
  core_->set_next_decode_id_for_testing(0xfffffffd);
  core_->Decode(TestBuffer(0));
  core_->Decode(TestBuffer(1));
  core_->set_next_decode_id_for_testing(0);
  core_->Decode(TestBuffer(2));
  std::vector<uint32_t> ids;
  for (const auto& [id, generation] : core_->pending_decodes()) ids.push_back(id);
  EXPECT_EQ(ids, std::vector<uint32_t>({1, 2, 0xfffffffe}));
  // A fifth decode waits: the limit is reached by the fourth.
  core_->Decode(TestBuffer(3));
  core_->Decode(TestBuffer(4));
  // Four decodes are in flight, which is the limit set above, and the queue size counts just the
  // one still waiting. Releasing the held decodes makes room for it.
  EXPECT_EQ(core_->pending_decodes().size(), 4u);
  EXPECT_EQ(core_->decode_queue_size(), 1);
  last_decoder_->ReleaseDecodes();
  Run();
  EXPECT_EQ(core_->decode_queue_size(), 0);
}

TEST_F(ScriptDecoderCoreTest, OutputFromBeforeAResetIsDropped) {
  Make();
  Configure();
  last_decoder_->EmitOutput(5);
  EXPECT_FALSE(core_->Reset());
  EXPECT_EQ(core_->state(), CodecStateValue::kUnconfigured);
  // Sent by the decoder from before the reset, with no loop run in between. The frame belongs to
  // an older generation and is dropped, so 6 is absent from the outputs while 7, sent after the
  // new configuration, arrives.
  last_decoder_->EmitOutput(6);
  Configure();
  last_decoder_->EmitOutput(7);
  EXPECT_EQ(outputs_, std::vector<int64_t>({5, 7}));
}

// Code 2 fails the decode without touching the codec: it stays configured and no error is
// reported. Code 3 closes it, reports an encoding error and is kept as the first error code.
TEST_F(ScriptDecoderCoreTest, DecodeFailuresByCode) {
  for (uint16_t code : {2, 3}) {
    behaviour_.fail_at = 0;
    behaviour_.fail_code = code;
    errors_.clear();
    Make();
    Configure();
    core_->Decode(TestBuffer(0));
    Run();
    if (code == 2) {
      EXPECT_EQ(core_->state(), CodecStateValue::kConfigured);
      EXPECT_TRUE(errors_.empty());
    } else {
      EXPECT_EQ(core_->state(), CodecStateValue::kClosed);
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_EQ(errors_[0].kind, kEncodingErrorKind);
      EXPECT_EQ(errors_[0].message, "Decoding error.");
      EXPECT_EQ(core_->first_error_code(), 3);
      // A closed codec refuses every call.
      ASSERT_TRUE(core_->Decode(TestBuffer(1)));
      EXPECT_EQ(core_->Decode(TestBuffer(1))->kind, kInvalidStateErrorKind);
    }
  }
}

TEST_F(ScriptDecoderCoreTest, CloseWithPendingFlushRejectsWithAbortAndNoErrorCallback) {
  behaviour_.hold_decodes = true;
  Make();
  Configure();
  core_->Flush(RecordFlush());
  EXPECT_FALSE(core_->Close());
  // Checked before the loop runs, so the rejection has to happen inside Close itself. A close
  // asked for by the caller is not an error, so neither the error callback nor the first error
  // code shows one.
  EXPECT_EQ(flushes_, std::vector<int32_t>({kAbortErrorKind}));
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(core_->first_error_code(), 0);
  Run();  // the media decoder is destroyed by a posted task
}

TEST_F(ScriptDecoderCoreTest, ResetAbortsFlushesAndTheCodecGoesOn) {
  behaviour_.hold_decodes = true;
  Make();
  Configure();
  // Saved because configuring again moves last_decoder_ on, and this test needs the decoder that
  // holds the two aborted flushes.
  FakeVideoDecoder* first = last_decoder_;
  core_->Flush(RecordFlush());
  core_->Flush(RecordFlush());
  EXPECT_FALSE(core_->Reset());
  EXPECT_EQ(flushes_, std::vector<int32_t>({kAbortErrorKind, kAbortErrorKind}));
  first->ReleaseDecodes();  // the aborted flush's answer is dropped
  Configure();
  core_->Decode(TestBuffer(0));
  core_->Flush(RecordFlush());
  // The hold setting is still on, so the new decoder also has to be released before its decode and
  // flush can finish.
  last_decoder_->ReleaseDecodes();
  Run();
  EXPECT_EQ(flushes_.back(), 0);
  EXPECT_TRUE(errors_.empty());
}

// Without a configuration the reclaim changes nothing, and the codec can be configured and used
// afterwards. Once configured, it is closed and the given exception is passed to the error
// callback.
TEST_F(ScriptDecoderCoreTest, ReclaimKeepsAnUnconfiguredCodecUsableAndClosesAConfiguredOne) {
  Make();
  core_->Reclaim({kOperationErrorKind, "reclaimed"});
  EXPECT_EQ(core_->state(), CodecStateValue::kUnconfigured);
  Configure();
  core_->Decode(TestBuffer(0));
  Run();
  EXPECT_EQ(outputs_.size(), 1u);
  core_->Reclaim({kOperationErrorKind, "reclaimed"});
  EXPECT_EQ(core_->state(), CodecStateValue::kClosed);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].message, "reclaimed");
  Run();
}

TEST_F(ScriptDecoderCoreTest, ConfigureAndChunkFailures) {
  offer_decoder_ = false;
  Make();
  // The call itself is accepted, as the helper checks. The missing decoder shows up only once the
  // loop has run, as an operation error with code 202.
  Configure();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].kind, kOperationErrorKind);
  EXPECT_EQ(core_->first_error_code(), 202);

  offer_decoder_ = true;
  errors_.clear();
  Make();
  Configure();
  // The second argument is the status of turning the chunk into a buffer. Code 111 is returned at
  // once as a data error and leaves the codec configured. Code 112 returns nothing and reaches the
  // error callback later.
  auto thrown = core_->Decode(nullptr, MakeDecoderStatus(111, "not a key chunk"));
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->kind, kDataErrorKind);
  EXPECT_EQ(thrown->message, "not a key chunk");
  EXPECT_EQ(core_->state(), CodecStateValue::kConfigured);
  EXPECT_FALSE(core_->Decode(nullptr, MakeDecoderStatus(112)));
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  // The status had no message of its own, so a general one is used.
  EXPECT_EQ(errors_[0].message, "Decoder error.");
  // The first error code is 112 although 111 came earlier, so an exception returned straight to
  // the caller is not recorded.
  EXPECT_EQ(core_->first_error_code(), 112);
}

TEST_F(ScriptDecoderCoreTest, EncryptedConfigurationIsAcceptedThenFails) {
  Make();
  EXPECT_FALSE(core_->Configure(testing::TestVideoConfig(EncryptionScheme::kCenc)));
  // Checked before the loop runs: the codec counts as configured until the posted work rejects the
  // encryption.
  EXPECT_EQ(core_->state(), CodecStateValue::kConfigured);
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].message.find("Encrypted content is not supported"), std::string::npos);
}

// The sink is a plain function that cannot capture anything, so it finds the test's vector through
// this pointer. While it is null, events are ignored.
std::vector<std::string>* g_trace_lines = nullptr;
void RecordTrace(const MediaTraceEvent& event) {
  if (g_trace_lines) {
    g_trace_lines->push_back(std::to_string(static_cast<int>(event.phase)) + " " + std::string(event.name) +
                             " " + std::string(event.arg_value));
  }
}

// With media tracing on: one asynchronous event per decode call, the queue counters, the delivery
// of each output and the shutdown, under the class's names.
TEST_F(ScriptDecoderCoreTest, TraceEventsUseTheClassNames) {
  std::vector<std::string> lines;
  g_trace_lines = &lines;
  SetMediaTraceSink(&RecordTrace);
  SetMediaTraceCategoryFlags(1);
  Make();
  Configure();
  core_->Decode(TestBuffer(0));
  Run();
  core_->Close();
  // Tracing is switched off only after Close, so that the shutdown event is recorded. The pointer
  // is cleared before the local vector goes away, and the final Run can no longer write to it.
  SetMediaTraceCategoryFlags(0);
  SetMediaTraceSink(nullptr);
  g_trace_lines = nullptr;
  // Compares only the start of each line, which is the phase number, the name and then the
  // argument, so the rest of a long argument does not matter.
  auto has = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("0 VideoDecoder::Decode {"));
  EXPECT_TRUE(has("1 VideoDecoder::Decode ok"));
  EXPECT_TRUE(has("5 VideoDecoder::Queues 1"));
  EXPECT_TRUE(has("3 VideoDecoder::OutputCallback 0"));
  EXPECT_TRUE(has("4 VideoDecoder::Output"));
  EXPECT_TRUE(has("2 VideoDecoder::Shutdown false"));
  EXPECT_TRUE(has("0 VideoDecoder::Configure"));
  EXPECT_TRUE(has("1 VideoDecoder::Configure false"));
  const CodecTraceNames& names = CodecTraceNamesFor("VideoDecoder");
  // Both lookups must give the same object, so the names of a class are held once and shared.
  EXPECT_EQ(&names, &CodecTraceNamesFor("VideoDecoder"));
  EXPECT_EQ(names.name(CodecTraceNames::kReclaim), "VideoDecoder::Reclaim");
  Run();
}

// A video frame delivered on another thread than the codec's stops the process.
TEST_F(ScriptDecoderCoreTest, VideoOutputOnAnotherThreadStopsTheProcess) {
  // In this style gtest runs the test again in a new process, which suits a check that starts a
  // thread. The core is made inside the statement, so it exists only in the process that is
  // expected to die.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Make();
        Configure();
        std::thread other([this] { last_decoder_->EmitOutput(1); });
        other.join();
      },
      "another thread");
}

// A platform decoder applies pressure on the shared pool while configured; close releases it.
TEST_F(ScriptDecoderCoreTest, PlatformDecodersApplyPressureUntilClosed) {
  behaviour_.platform = true;
  // The count is shared by the whole process, so the test compares against the value found here
  // and does not assume 0.
  const int64_t before = ReclaimableCodecBase::GlobalPressure();
  Make();
  Configure();
  EXPECT_TRUE(core_->is_applying_pressure());
  EXPECT_EQ(ReclaimableCodecBase::GlobalPressure(), before + 1);
  core_->Close();
  EXPECT_FALSE(core_->is_applying_pressure());
  EXPECT_FALSE(core_->idle_timer_running());
  EXPECT_EQ(ReclaimableCodecBase::GlobalPressure(), before);
  Run();
}

}  // namespace
}  // namespace media
