// Decoder selection over fake decoders: candidate order by priority, the can-decrypt filter, the
// decrypting-stream hook, failures and the posted result.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/feature_list.h"
#include "base/task/message_loop.h"
#include "media/filters/decoder_selector.h"
#include "media/playback/testing/fake_decoding_parts.h"

namespace media {
namespace {

using testing::FakeDecoderBehaviour;
using testing::FakeDecoderLog;
using testing::FakeDemuxedStream;

// A fake video decoder that records its tag when it is initialised.
class TaggedVideoDecoder : public testing::FakeVideoDecoder {
 public:
  // The tried list is borrowed from the fixture, so it has to outlive the decoder. Each decoder
  // gets a log of its own, which leaves the shared list as the record of order across candidates.
  TaggedVideoDecoder(int tag, FakeDecoderBehaviour behaviour, std::vector<int>* tried)
      : FakeVideoDecoder(behaviour, std::make_shared<FakeDecoderLog>()), tag_(tag), tried_(tried) {}
  void Initialize(const VideoStreamConfig& config, bool low_delay,
                  DecryptionModuleContext* context, DecoderDoneCallback done,
                  OutputCallback output, DecoderWaitingCallback waiting) override {
    // The tag is pushed before the base call, so an initialisation that fails or is held back
    // still counts as a try.
    tried_->push_back(tag_);
    FakeVideoDecoder::Initialize(config, low_delay, context, std::move(done), std::move(output),
                                 std::move(waiting));
  }
  int tag() const { return tag_; }

 private:
  int tag_;
  std::vector<int>* tried_;
};

class Context : public DecryptionModuleContext {
 public:
  bool RequiresOwnRenderer() const override { return false; }
};

// Its index in candidates_ becomes the decoder's tag. A test that lists just a behaviour gets
// kNormal from the default.
struct Candidate {
  FakeDecoderBehaviour behaviour;
  DecoderPriority priority = DecoderPriority::kNormal;
};

// Only the rectangle and the last size follow the height. The first size stays at 1280x720, so the
// 1080 case goes beyond it.
VideoStreamConfig ConfigWithHeight(int32_t height) {
  return VideoStreamConfig(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile0,
                           AlphaMode::kIsOpaque, MakeBt709ColorDescription(), {0, false},
                           {1280, 720}, {0, 0, 1280, height}, {1280, height}, {},
                           EncryptionScheme::kUnencrypted);
}

FakeDecoderBehaviour Behaviour(bool init_ok, bool platform = false, bool can_decrypt = false) {
  FakeDecoderBehaviour b;
  b.init_ok = init_ok;
  b.platform = platform;
  b.can_decrypt = can_decrypt;
  return b;
}

class DecoderSelectorTest : public ::testing::Test {
 public:
  DecoderSelectorTest()
      : stream_(StreamType::kVideo, loop_.task_runner()),
        selector_(loop_.task_runner(),
                  base::BindRepeating(&DecoderSelectorTest::CreateDecoders, this), &log_) {}

  // Tags are the loop index, so a second call builds new decoders with the same tags as the first.
  // Tests can therefore compare tried_ across rebuilds, and factory_calls_ tells how many rebuilds
  // took place.
  std::vector<std::unique_ptr<VideoDecoderBase>> CreateDecoders() {
    ++factory_calls_;
    std::vector<std::unique_ptr<VideoDecoderBase>> out;
    for (size_t i = 0; i < candidates_.size(); ++i) {
      out.push_back(std::make_unique<TaggedVideoDecoder>(static_cast<int>(i),
                                                         candidates_[i].behaviour, &tried_));
    }
    return out;
  }

  // Priorities come from the candidate table; every call is recorded.
  void UseTablePriority() {
    // The downcast holds because CreateDecoders builds nothing but TaggedVideoDecoder. The tag
    // then indexes candidates_, so the table must not shrink while a selection is using it.
    selector_.SetPriorityFunction(base::BindRepeating(
        [](DecoderSelectorTest* self, const VideoStreamConfig&, const VideoDecoderBase& decoder) {
          const int tag = static_cast<const TaggedVideoDecoder&>(decoder).tag();
          self->ranked_.push_back(tag);
          return self->candidates_[tag].priority;
        },
        this));
  }

  // Set-up comes before the start, since it hands over the policy, stream and context that the
  // selection works with. The answer arrives through the callback, which stores it in the fixture,
  // so a test calls Run() before reading the result.
  void Select(DecryptionModuleContext* context = nullptr) {
    selector_.SetUpDecoderSelector(&policy_, &stream_, context, {});
    selector_.StartDecoderSelection(
        base::BindOnce(
            [](DecoderSelectorTest* self, DecoderSelectionResult<VideoStreamKind> result,
               std::unique_ptr<DecryptingDemuxedStream> decrypting) {
              // A default MediaStatus already reads as success, so this flag is what tells a
              // successful answer from no answer.
              self->answered_ = true;
              self->status_ = std::move(result.status);
              self->selected_ = std::move(result.decoder);
              self->decrypting_ = std::move(decrypting);
            },
            this),
        {});
  }
  // Tags start at 0, so -1 can't be mistaken for a candidate.
  int SelectedTag() const {
    return selected_ ? static_cast<TaggedVideoDecoder&>(*selected_).tag() : -1;
  }
  void Run() { base::RunLoop().RunUntilIdle(); }

  base::MessageLoop loop_;
  testing::RecordingMediaLog log_;
  FakeDemuxedStream stream_;
  VideoDecodingPolicy policy_;
  std::vector<Candidate> candidates_;
  std::vector<int> tried_;
  std::vector<int> ranked_;
  int factory_calls_ = 0;
  bool answered_ = false;
  MediaStatus status_;
  std::unique_ptr<VideoDecoderBase> selected_;
  std::unique_ptr<DecryptingDemuxedStream> decrypting_;
  // Declared last so that it is built after loop_ and log_, which its constructor takes, and
  // destroyed before the stream, policy and lists that it or its decoders point to.
  VideoDecoderSelector selector_;
};

// Initialisation fails for each candidate, so tried_ shows the full order. In the second case the
// normal candidates 1 and 3 come first and the deprioritized 0 and 2 follow, each group in factory
// order. In the third case the skipped candidate 1 is not tried.
TEST_F(DecoderSelectorTest, PrioritiesOrderAndDropCandidates) {
  using P = DecoderPriority;
  struct Case {
    std::vector<P> priorities;
    std::vector<int> tried;
  } cases[] = {
      {{P::kDeprioritized, P::kDeprioritized, P::kDeprioritized}, {0, 1, 2}},
      {{P::kDeprioritized, P::kNormal, P::kDeprioritized, P::kNormal}, {1, 3, 0, 2}},
      {{P::kNormal, P::kSkipped, P::kNormal}, {0, 2}},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so the table, the tries and the answer flag are reset. The log
    // is not, which is why the final count adds up the tries of the three cases: 3 + 4 + 2 = 9.
    candidates_.clear();
    tried_.clear();
    answered_ = false;
    for (P p : c.priorities) candidates_.push_back({Behaviour(false), p});
    UseTablePriority();
    Select();
    Run();
    EXPECT_EQ(tried_, c.tried);
    ASSERT_TRUE(answered_);
    EXPECT_EQ(status_.code(), 202);
  }
  EXPECT_EQ(log_.LinesWith("info: Failed to init").size(), 3u + 4u + 2u);
}

TEST_F(DecoderSelectorTest, FirstCandidateThatInitialisesIsSelectedByAPostedTask) {
  candidates_ = {{Behaviour(false)}, {Behaviour(true)}, {Behaviour(true)}};
  Select();
  // The fake decoders complete their initialisation inside the call.
  EXPECT_FALSE(answered_);
  Run();
  ASSERT_TRUE(answered_);
  EXPECT_TRUE(status_.is_ok());
  EXPECT_EQ(SelectedTag(), 1);
  EXPECT_EQ(decrypting_, nullptr);
  // Candidate 0 failed and candidate 1 was handed out, so candidate 2 is still held, untried.
  EXPECT_EQ(selector_.candidate_count(), 1u);
}

TEST_F(DecoderSelectorTest, NoCandidateFailsWith202AndAnEmptyMessage) {
  Select();
  // Even with an empty candidate list the failure is posted and does not arrive inside the call.
  EXPECT_FALSE(answered_);
  Run();
  ASSERT_TRUE(answered_);
  EXPECT_EQ(status_.code(), 202);
  EXPECT_EQ(status_.message(), "");
  EXPECT_EQ(selected_, nullptr);
}

TEST_F(DecoderSelectorTest, EncryptedConfigOffersOnlyDecryptingCandidates) {
  stream_.set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc));
  candidates_ = {{Behaviour(true)}, {Behaviour(true, false, true)}, {Behaviour(true)}};
  UseTablePriority();
  Select();
  Run();
  // Just candidate 1 can decrypt. Candidates 0 and 2 never reach the priority function, which
  // shows that the decrypt filter runs before the ranking.
  EXPECT_EQ(ranked_, std::vector<int>({1}));
  EXPECT_EQ(SelectedTag(), 1);
}

TEST_F(DecoderSelectorTest, EncryptedConfigWithoutHookOrDecryptingCandidateFailsWith202) {
  Context context;
  stream_.set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc));
  candidates_ = {{Behaviour(true)}};
  // A context alone is not enough: with no hook installed there is no decrypted stream to fall
  // back on, and the one candidate cannot decrypt.
  Select(&context);
  Run();
  EXPECT_EQ(status_.code(), 202);
}

class DecryptingHookTest : public DecoderSelectorTest {
 protected:
  // The hook is static and would outlive the test. Its callback holds raw pointers to this fixture
  // and to failure_, so it is cleared before they go away.
  ~DecryptingHookTest() override { VideoDecoderSelector::SetDecryptingStreamHook({}); }
  // The hook reads failure_ through a pointer when it runs, so filling it after the binding is
  // fine as long as that happens before Select(). A default status means success.
  void InstallHook(MediaStatus failure) {
    VideoDecoderSelector::SetDecryptingStreamHook(base::BindRepeating(
        [](DecryptingHookTest* self, MediaStatus* failure, DemuxedStream& stream,
           DecryptionModuleContext* context, DecoderWaitingCallback,
           VideoDecoderSelector::DecryptingStreamDone done) {
          self->hook_stream_ = &stream;
          self->hook_context_ = context;
          if (!failure->is_ok()) {
            // The status is moved out of failure_, so the hook has to be installed again before
            // another failing run.
            std::move(done).Run(std::move(*failure), nullptr);
            return;
          }
          auto decrypting =
              std::make_unique<FakeDemuxedStream>(StreamType::kVideo, self->loop_.task_runner());
          // The raw pointer is taken before ownership moves into the callback. It lets the test
          // check that the very same stream comes back with the result.
          self->made_ = decrypting.get();
          std::move(done).Run(MediaStatus(), std::move(decrypting));
        },
        this, &failure_));
    failure_ = std::move(failure);
  }

  MediaStatus failure_;
  DemuxedStream* hook_stream_ = nullptr;
  DecryptionModuleContext* hook_context_ = nullptr;
  FakeDemuxedStream* made_ = nullptr;
};

TEST_F(DecryptingHookTest, CandidatesAreRebuiltForTheDecryptedStream) {
  Context context;
  stream_.set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc));
  candidates_ = {{Behaviour(false)}, {Behaviour(true)}};
  InstallHook(MediaStatus());
  Select(&context);
  Run();
  EXPECT_EQ(hook_stream_, &stream_);
  EXPECT_EQ(hook_context_, &context);
  // The first build is for the encrypted configuration, where neither candidate passes the filter.
  // The second follows the hook's success and offers both again; candidate 0 fails and candidate 1
  // is selected.
  EXPECT_EQ(factory_calls_, 2);
  // Neither candidate decrypts: none is tried until the decrypted configuration.
  EXPECT_EQ(tried_, std::vector<int>({0, 1}));
  ASSERT_TRUE(status_.is_ok());
  EXPECT_EQ(SelectedTag(), 1);
  ASSERT_NE(made_, nullptr);
  EXPECT_EQ(decrypting_.get(), made_);
}

TEST_F(DecryptingHookTest, FailedSetUpGives203WithTheCause) {
  Context context;
  stream_.set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc));
  InstallHook(MakeDecoderStatus(7, "no key"));
  Select(&context);
  Run();
  // The outer status has its own code and an empty message, while the hook's code 7 is kept as its
  // cause. A caller that needs the reason must look there.
  EXPECT_EQ(status_.code(), 203);
  EXPECT_EQ(status_.message(), "");
  ASSERT_NE(status_.data()->cause, nullptr);
  EXPECT_EQ(status_.data()->cause->code, 7);
  EXPECT_EQ(decrypting_, nullptr);
}

TEST_F(DecoderSelectorTest, DestroyedSelectorIsNotCalledBack) {
  FakeDecoderBehaviour held = Behaviour(true);
  // Holding the initialisation keeps the selection pending, so the selector is destroyed with a
  // callback still outstanding.
  held.hold_init = true;
  candidates_ = {{held}};
  auto selector = std::make_unique<VideoDecoderSelector>(
      loop_.task_runner(), base::BindRepeating(&DecoderSelectorTest::CreateDecoders, this), &log_);
  selector->SetUpDecoderSelector(&policy_, &stream_, nullptr, {});
  bool called = false;
  selector->StartDecoderSelection(
      base::BindOnce([](bool* called, DecoderSelectionResult<VideoStreamKind>,
                        std::unique_ptr<DecryptingDemuxedStream>) { *called = true; },
                     &called),
      {});
  // Shows that initialisation had begun before the reset; without it the test could pass because
  // nothing had started.
  ASSERT_EQ(tried_.size(), 1u);
  selector.reset();
  Run();
  EXPECT_FALSE(called);
}

// The height boundary lies between 719 and 720. With the first feature on, 720 lowers the software
// decoder and 719 lowers the platform one. The flag alone skips software at both heights, and with
// the second feature software is ranked by height again.
TEST(VideoDecoderPriorityTest, HeightFlagAndFeatures) {
  testing::FakeVideoDecoder platform(Behaviour(true, true), std::make_shared<FakeDecoderLog>());
  testing::FakeVideoDecoder software(Behaviour(true, false), std::make_shared<FakeDecoderLog>());
  constexpr auto N = DecoderPriority::kNormal;
  constexpr auto D = DecoderPriority::kDeprioritized;
  constexpr auto S = DecoderPriority::kSkipped;
  struct Case {
    int height;
    bool flag;
    bool feature_c;
    bool feature_d;
    DecoderPriority platform, software;
  } cases[] = {
      {1080, false, false, false, N, N}, {480, false, false, false, N, N},
      {720, false, true, false, N, D},   {719, false, true, false, D, N},
      {720, true, false, false, N, S},   {719, true, false, false, D, S},
      {720, true, false, true, N, D},    {719, true, false, true, D, N},
  };
  for (const Case& c : cases) {
    // Scoped to one iteration, so the features enabled for a case are undone before the next one.
    base::ScopedFeatureList features;
    std::vector<base::Feature> enabled;
    if (c.feature_c) enabled.push_back(kVideoPriorityByHeight);
    if (c.feature_d) enabled.push_back(kVideoFlaggedStreamSoftwareByHeight);
    features.InitWithFeatures(enabled, {});
    VideoStreamConfig config = ConfigWithHeight(c.height);
    config.set_trailing_flag(c.flag);
    EXPECT_EQ(VideoDecoderPriority(config, platform), c.platform) << c.height << c.flag;
    EXPECT_EQ(VideoDecoderPriority(config, software), c.software) << c.height << c.flag;
  }
}

TEST_F(DecoderSelectorTest, DefaultVideoPriorityAtHeightBoundary) {
  base::ScopedFeatureList features;
  features.InitAndEnableFeature(kVideoPriorityByHeight);
  // Candidate 0 is software and candidate 1 is platform. No priority function is set, so the
  // default ranking applies, and both fail so that both show up in tried_: 1 then 0 at height 720,
  // 0 then 1 at 719.
  candidates_ = {{Behaviour(false, false)}, {Behaviour(false, true)}};
  for (int height : {720, 719}) {
    tried_.clear();
    stream_.set_video_config(ConfigWithHeight(height));
    Select();
    Run();
    EXPECT_EQ(tried_, height == 720 ? std::vector<int>({1, 0}) : std::vector<int>({0, 1}));
  }
}

}  // namespace
}  // namespace media
