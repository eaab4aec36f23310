// The script encoders' shared part over a test kind: reset, close with an error, reclaim, the
// codec ids, the destruction sample and the thread-bound completions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/script_codecs/script_encoder.h"

namespace media {
namespace {

// What the test sees of the script side.
struct ScriptRecord {
  // Tests clear this to model a context that can no longer run script. TestState reads it on each
  // ContextUsable call, so a change takes effect on an encoder that already exists.
  bool context_usable = true;
  int entered = 0;
  std::vector<std::string> errors;  // "kind:message", called inside the context
};

// The state and the error callback share one ScriptRecord, owned by the fixture, so the tests can
// still read it after the encoder is gone.
class TestState : public ScriptCodecState {
 public:
  TestState(ScriptRecord* record, std::shared_ptr<base::SequencedTaskRunner> runner)
      : record_(record), runner_(std::move(runner)) {}
  bool ContextUsable() const override { return record_->context_usable; }
  std::shared_ptr<base::SequencedTaskRunner> GetTaskRunner(int32_t kind) override {
    EXPECT_EQ(kind, kCodecTaskKind);
    return runner_;
  }
  std::unique_ptr<MediaEventLog> CreateMediaLog() override { return nullptr; }
  std::string ContextText() const override { return "https://example.test/"; }
  // Runs the call before returning and keeps inside_ true only for that time. ErrorCallback checks
  // the flag, so an encoder that called script directly, without entering the context, would fail
  // the test.
  void RunInContext(const std::function<void()>& call) override {
    ++record_->entered;
    inside_ = true;
    call();
    inside_ = false;
  }
  bool inside() const { return inside_; }

 private:
  ScriptRecord* record_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  bool inside_ = false;
};

class ErrorCallback : public ScriptCodecCallback {
 public:
  // Both pointers are borrowed. The TestState is kept alive by the shared pointer that Make passes
  // to the encoder.
  ErrorCallback(ScriptRecord* record, TestState* state) : record_(record), state_(state) {}
  void CallWithException(const CodecException& e) override {
    EXPECT_TRUE(state_->inside());
    record_->errors.push_back(std::to_string(e.kind) + ":" + e.message);
  }

 private:
  ScriptRecord* record_;
  TestState* state_;
};

class NoOpCallback : public ScriptCodecCallback {
 public:
  void CallWithException(const CodecException&) override {}
};

struct MediaSideEncoder {
  virtual ~MediaSideEncoder() = default;
};

// N makes separate encoder types out of one definition: 0 gives the audio class name, any other
// value the video one. Each N also has its own completions list.
template <int N>
struct TestKind {
  static constexpr const char* kClassName = N == 0 ? "TestAudioEncoder" : "TestVideoEncoder";
  using MediaEncoder = MediaSideEncoder;
  static void OnCompletion(base::WeakReference<ScriptEncoder<TestKind>> self, int tag, MediaStatus status);
  // Being static, the list outlives a single test, so a test that reads it has to clear it first.
  static inline std::vector<std::string> completions;
};

template <int N>
void TestKind<N>::OnCompletion(base::WeakReference<ScriptEncoder<TestKind>> self, int tag, MediaStatus status) {
  // The weak reference is tested when the completion runs, not when it is bound. Tag 5 with status
  // code 7 on a live encoder gives "alive 5 7".
  completions.push_back(std::string(self ? "alive " : "gone ") + std::to_string(tag) + " " +
                        std::to_string(status.code()));
}

template <int N>
class TestEncoder : public ScriptEncoder<TestKind<N>> {
 public:
  TestEncoder(std::shared_ptr<ScriptCodecState> state, ScriptEncoderInit init)
      : ScriptEncoder<TestKind<N>>(std::move(state), std::move(init)) {}
  // Moves the state directly, with no codec set up, which is enough for tests that only follow
  // state changes.
  void Configure() { this->set_state(CodecStateValue::kConfigured); }
  std::vector<std::string> resets;

 protected:
  // Only records "kind:message" and leaves the state alone, so each state change after a reset or
  // close comes from ScriptEncoder itself.
  void ResetInternal(const CodecException& e) override {
    resets.push_back(std::to_string(e.kind) + ":" + e.message);
  }
};

class ScriptEncoderTest : public ::testing::Test {
 protected:
  // The error callback needs the raw state pointer, so the state is created first and handed to
  // the encoder as a shared pointer. Each call gives the encoder its own state, but all of them
  // write to the same record_.
  template <int N = 0>
  std::unique_ptr<TestEncoder<N>> Make() {
    auto state = std::make_shared<TestState>(&record_, loop_.task_runner());
    ScriptEncoderInit init;
    init.output = std::make_unique<NoOpCallback>();
    init.error = std::make_unique<ErrorCallback>(&record_, state.get());
    return std::make_unique<TestEncoder<N>>(state, std::move(init));
  }

  base::MessageLoop loop_;
  ScriptRecord record_;
};

TEST_F(ScriptEncoderTest, ReclaimClosesAnUnconfiguredEncoderThroughItsErrorCallback) {
  auto encoder = Make();
  ASSERT_EQ(encoder->state(), CodecStateValue::kUnconfigured);
  encoder->SimulateIdleReclaimForTesting();
  EXPECT_EQ(encoder->state(), CodecStateValue::kClosed);
  const std::string reclaim = std::to_string(kQuotaExceededErrorKind) + ":" + kCodecReclaimedMessage;
  EXPECT_EQ(encoder->resets, std::vector<std::string>{reclaim});
  EXPECT_EQ(record_.errors, std::vector<std::string>{reclaim});
  // One entry into the context for one error: the reclaim reports to script once.
  EXPECT_EQ(record_.entered, 1);
  EXPECT_FALSE(encoder->has_output_callback());
  EXPECT_FALSE(encoder->has_error_callback());
  EXPECT_EQ(encoder->logger()->log(), nullptr);
  // Closed: a second close or reclaim does nothing.
  encoder->CloseWithError({kOperationErrorKind, "again"});
  encoder->Reclaim({kOperationErrorKind, "again"});
  EXPECT_EQ(encoder->resets.size(), 1u);
  EXPECT_EQ(record_.errors.size(), 1u);
}

TEST_F(ScriptEncoderTest, CloseWithErrorCallsScriptOnlyInAUsableContext) {
  auto encoder = Make();
  encoder->Configure();
  // The context goes away after configuration. Closing must still reset the codec and end in
  // kClosed, and only the call to script is left out, so entered stays 0.
  record_.context_usable = false;
  encoder->CloseWithError({kEncodingErrorKind, "broken"});
  EXPECT_EQ(encoder->state(), CodecStateValue::kClosed);
  EXPECT_EQ(encoder->resets, std::vector<std::string>{std::to_string(kEncodingErrorKind) + ":broken"});
  EXPECT_TRUE(record_.errors.empty());
  EXPECT_EQ(record_.entered, 0);
}

TEST_F(ScriptEncoderTest, ResetAbortsAndAfterCloseThrows) {
  auto encoder = Make();
  encoder->Configure();
  const std::string abort = std::to_string(kAbortErrorKind) + ":" + kEncoderResetAbortMessage;
  EXPECT_FALSE(encoder->Reset());
  EXPECT_EQ(encoder->state(), CodecStateValue::kUnconfigured);
  EXPECT_FALSE(encoder->Reset());  // twice is fine
  EXPECT_EQ(encoder->resets, (std::vector<std::string>{abort, abort}));
  encoder->CloseWithError({kEncodingErrorKind, "broken"});
  // The error comes back as a value, not a C++ exception. An empty optional means that the reset
  // was done.
  std::optional<CodecException> thrown = encoder->Reset();
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->kind, kInvalidStateErrorKind);
  EXPECT_EQ(thrown->message, "Cannot call 'reset' on a closed codec.");
  EXPECT_EQ(encoder->state(), CodecStateValue::kClosed);
  // Two resets and one close make three. The refused reset did not reach ResetInternal.
  EXPECT_EQ(encoder->resets.size(), 3u);
  EXPECT_TRUE(record_.errors.size() == 1u && record_.errors[0] == std::to_string(kEncodingErrorKind) + ":broken");
}

TEST_F(ScriptEncoderTest, DestructionRecordsTheFirstErrorCode) {
  // Created before the encoders so that it sees the samples their destruction records.
  base::HistogramTester histograms;
  auto encoder = Make();
  const std::string name = encoder->DestructionHistogramName();
  EXPECT_EQ(name, std::string(kCodecDestructionHistogramPrefix) + "TestAudioEncoder");
  encoder.reset();
  EXPECT_EQ(histograms.GetBucketCount(name, 0), 1);
  auto failed = Make();
  // The status code becomes the histogram bucket: 7 here, where the encoder without a failure went
  // to bucket 0.
  failed->logger()->LogFailure("broken", MakeEncoderStatus(7, "broken"));
  failed.reset();
  EXPECT_EQ(histograms.GetBucketCount(name, 7), 1);
}

TEST_F(ScriptEncoderTest, BothKindsDrawConsecutiveIdsWhateverDecodersExist) {
  auto first = Make<0>();
  // Decoders count apart.
  struct NoClient : ScriptVideoDecoderCore::Client {
    MediaStatus OnScriptOutput(VideoFrameRef) override { return {}; }
    void OnScriptError(const CodecException&) override {}
  } client;
  // Created between the two encoders on purpose: if decoders drew from the same counter, the
  // second encoder's id would be two above the first.
  auto decoder = std::make_unique<ScriptVideoDecoderCore>(
      loop_.task_runner(), base::BindRepeating([] { return std::vector<std::unique_ptr<VideoDecoderBase>>(); }),
      &client);
  auto second = Make<1>();
  EXPECT_EQ(second->codec_id(), first->codec_id() + 1);
}

TEST_F(ScriptEncoderTest, CompletionsRunOnlyOnTheBindingThread) {
  auto encoder = Make();
  TestKind<0>::completions.clear();
  auto done = encoder->BindCompletion(5);
  std::move(done).Run(MakeEncoderStatus(7, "failed"));
  // Bound while the encoder lives but run after its destruction. The completion is still
  // delivered, with an empty self, so OnCompletion has to check the reference before using it.
  auto late = encoder->BindCompletion(6);
  encoder.reset();
  std::move(late).Run(MediaStatus());
  EXPECT_EQ(TestKind<0>::completions, (std::vector<std::string>{"alive 5 7", "gone 6 0"}));
}

TEST_F(ScriptEncoderTest, CompletionOnAnotherThreadEndsTheProcess) {
  // The death test runs the block in a child process and matches the text against its error
  // output. Encoder and thread are made inside the block, so nothing of them is left in the
  // parent.
  EXPECT_DEATH(
      {
        auto encoder = Make();
        auto done = encoder->BindCompletion(1);
        std::thread other([&done] { std::move(done).Run(MediaStatus()); });
        other.join();
      },
      "another thread");
}

}  // namespace
}  // namespace media
