/*
 * Checks free helper functions one at a time by comparing their answers with literals: enum names,
 * a run-once callback, stream lookup, text conversion, policy choice, value checks and serial
 * numbers. Two small fakes supply the streams and the container for the lookup. The string
 * provider is process-wide state, so the test that installs it also clears it before it ends. The
 * serial test runs four threads at once, and the rest stay on the test's own thread.
 */
#include "media/base/media_helpers.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "media/base/media_features.h"

namespace media {
namespace {

TEST(MediaHelpersTest, Names) {
  EXPECT_EQ(DecoderTypeName(static_cast<DecoderType>(11)).size(), 17u);
  EXPECT_EQ(MediaComponentTypeName(static_cast<MediaComponentType>(1)).size(), 18u);
  EXPECT_EQ(StreamTypeName(StreamType::kAudio), "audio");
  EXPECT_EQ(StreamTypeName(StreamType::kVideo), "video");
  EXPECT_EQ(StreamTypeName(static_cast<StreamType>(7)), "unknown");
  // A value without a name of its own gets the fallback text, so callers may pass an unchecked
  // cast.
  EXPECT_EQ(DecoderTypeName(static_cast<DecoderType>(99)), "unknown");
  std::set<std::string_view> names;
  // The set collapses equal names, so two decoder types that shared one, the fallback included,
  // would lower the count.
  for (int i = 0; i <= kMaxDecoderType; ++i)
    names.insert(DecoderTypeName(static_cast<DecoderType>(i)));
  EXPECT_EQ(names.size(), 18u);
  std::ostringstream out;
  WriteMediaComponentTypeName(out, MediaComponentType::kPipeline);
  EXPECT_EQ(out.str(), "Pipeline");
}

TEST(MediaHelpersTest, StatusCallbackRunsOnce) {
  int runs = 0;
  uint16_t seen = 0;
  MediaStatusCallback callback = [&](MediaStatus status) {
    ++runs;
    seen = status.code();
  };
  RunStatusCallbackOnce(callback, MakePipelineStatus(12, "stopped"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, 12);
  // The helper leaves the caller's variable empty, and that is how a second run is recognised. The
  // death test below makes that second run in a child process.
  EXPECT_FALSE(callback);
  EXPECT_DEATH(RunStatusCallbackOnce(callback, MediaStatus()), "already run or never set");
}

class FakeStream : public MediaStream {
 public:
  explicit FakeStream(StreamType type) : type_(type) {}
  StreamType type() const override { return type_; }

 private:
  StreamType type_;
};

class FakeContainer : public MediaStreamContainer {
 public:
  // The pointers are not owned, so the streams must outlive their use through the container.
  std::vector<MediaStream*> GetAllStreams() override { return streams; }
  std::vector<MediaStream*> streams;
};

TEST(MediaHelpersTest, FindStreamByType) {
  FakeStream video1(StreamType::kVideo), audio(StreamType::kAudio), video2(StreamType::kVideo);
  FakeContainer container;
  EXPECT_EQ(FindStreamByType(container, StreamType::kAudio), nullptr);
  container.streams = {&video1, &audio, &video2};
  // With two video streams present, the first in container order is returned.
  EXPECT_EQ(FindStreamByType(container, StreamType::kVideo), &video1);
  EXPECT_EQ(FindStreamByType(container, StreamType::kAudio), &audio);
}

// The second name holds a character above U+FFFF, which takes two char16_t units. The conversion
// must join them into one four-byte UTF-8 sequence instead of encoding each half.
std::u16string DeviceNames(MediaMessageId id) {
  return id == MediaMessageId::kDefaultAudioDeviceName ? u"Standard \u00fc" : u"Comms \U0001F3B5";
}

TEST(MediaHelpersTest, LocalizedStrings) {
  // Without a provider the answer is an empty string, which holds here as long as no earlier test
  // left one installed.
  EXPECT_EQ(GetLocalizedStringUtf8(MediaMessageId::kDefaultAudioDeviceName), "");
  EXPECT_EQ(GetLocalizedStringUtf8(MediaMessageId::kCommunicationsDeviceName), "");
  SetLocalizedStringProvider(&DeviceNames);
  EXPECT_EQ(GetLocalizedStringUtf8(MediaMessageId::kDefaultAudioDeviceName), "Standard \xc3\xbc");
  EXPECT_EQ(GetLocalizedStringUtf8(MediaMessageId::kCommunicationsDeviceName),
            "Comms \xf0\x9f\x8e\xb5");
  SetLocalizedStringProvider(nullptr);
}

TEST(MediaHelpersTest, AutoplayPolicy) {
  EXPECT_EQ(GetEffectiveAutoplayPolicy({"app", "--autoplay-policy=custom"}), "custom");
  EXPECT_EQ(GetEffectiveAutoplayPolicy({"app"}), kAutoplayUserActivationRequired);
  base::ScopedFeatureList features;
  features.InitAndDisableFeature(kAutoplayNeedsActivationFeature);
  // The switch name must match right up to the equals sign, so this argument is ignored and the
  // disabled feature decides.
  EXPECT_EQ(GetEffectiveAutoplayPolicy({"app", "--autoplay-policyx=1"}), kAutoplayNoGestureRequired);
}

TEST(MediaHelpersTest, ValueChecksAndNames) {
  EXPECT_FALSE(IsNonZeroUpToFiveMillion(0));
  // Negative values pass: zero is refused, and the limit of 5000000 applies to the values above
  // it.
  EXPECT_TRUE(IsNonZeroUpToFiveMillion(-1));
  EXPECT_TRUE(IsNonZeroUpToFiveMillion(5000000));
  EXPECT_FALSE(IsNonZeroUpToFiveMillion(5000001));

  // The flag changes the length by one, 21 or 22, and the number selects a suffix: 1 and 2 add 20
  // characters, 3 adds 30, and 4 falls back to the name for 0.
  EXPECT_EQ(BuildDecodeTraceName(true, 0).size(), 21u);
  EXPECT_EQ(BuildDecodeTraceName(false, 0).size(), 22u);
  EXPECT_EQ(BuildDecodeTraceName(true, 1).size(), 41u);
  EXPECT_EQ(BuildDecodeTraceName(false, 2).size(), 42u);
  EXPECT_EQ(BuildDecodeTraceName(true, 3).size(), 51u);
  EXPECT_EQ(BuildDecodeTraceName(true, 4), BuildDecodeTraceName(true, 0));
}

TEST(MediaHelpersTest, SerialsAreDistinctAcrossThreads) {
  // Sized in advance so that the threads write to separate slots without a lock; thread 2 at i = 5
  // writes slot 2005.
  std::vector<int> seen(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 1000; ++i) seen[t * 1000 + i] = NextMediaSerial();
    });
  for (auto& thread : threads) thread.join();
  // A serial handed out twice would leave fewer than 4000 values in the set. The order of the
  // serials is not checked.
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 4000u);
}

}  // namespace
}  // namespace media
