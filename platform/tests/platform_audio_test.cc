// The endpoints file: what it accepts, what a stream client does with it, and the watch that
// tells observers of a new default device; the corpus test reads every file of
// $BRONTILE_AUDIO_DEVICES_CORPUS when it is set.
#include "platform/audio/platform_audio.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/threading/waitable_event.h"
#include "fuzz/corpus_files.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

// Each text holds one fault, such as a repeated id, an unknown word for a flow, state or role, or
// a zero period, so a refusal points to one rule of the parser.
TEST(AudioEndpointsFileTest, RefusesWhatItCannotTake) {
  const char* refused[] = {
      "",
      "[]",
      R"({"endpoints": {}})",
      R"({"endpoints": [{"id": ""}]})",
      R"({"endpoints": [{"id": "a"}, {"id": "a"}]})",
      R"({"endpoints": [{"id": "a", "flow": "sideways"}]})",
      R"({"endpoints": [{"id": "a", "state": "asleep"}]})",
      R"({"endpoints": [{"id": "a", "default": ["everything"]}]})",
      R"({"endpoints": [{"id": "a", "mixFormat": {"channels": 0}}]})",
      R"({"endpoints": [{"id": "a", "mixFormat": {"bits": 12}}]})",
      R"({"endpoints": [{"id": "a", "period": 0}]})",
      R"({"endpoints": [{"id": "a", "period": "long"}]})",
      R"({"endpoints": [{"id": "a", "effects": {"raw": ["x"]}}]})",
      R"({"endpoints": [{"id": "a", "failures": {"start": "exploded"}}]})",
      R"({"endpoints": [{"id": "a", "failures": {"start": {"status": "failed", "times": "x"}}}]})",
  };
  for (const char* text : refused) {
    // The vector starts with one element, so a parser that cleared it or added to it before
    // failing would be caught by the size check below.
    std::vector<AudioEndpointInfo> out(1);
    EXPECT_FALSE(ParseAudioEndpointsJson(text, &out)) << text;
    EXPECT_EQ(out.size(), 1u) << "untouched: " << text;
  }
  std::vector<AudioEndpointInfo> out;
  ASSERT_TRUE(ParseAudioEndpointsJson(R"({"endpoints": [{"id": "mic", "flow": "capture", "state": "disabled",
      "default": ["communications"], "mixFormat": {"sampleRate": 44100, "channels": 1, "bits": 16},
      "effects": {"default": [3, 4]}, "failures": {"start": {"status": "deviceInUse", "times": 2}}}]})",
                                      &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flow, AudioFlow::kCapture);
  EXPECT_EQ(out[0].state, kAudioEndpointDisabled);
  // The JSON has no "name" key, and a missing name is kept apart from an empty one.
  EXPECT_FALSE(out[0].name.has_value());
  // These values are derived, not read: 1 channel of 16 bits gives 2 bytes a frame, and 44100
  // frames of 2 bytes give 88200 bytes a second. The channel mask is likewise absent from the
  // JSON.
  EXPECT_EQ(out[0].mix_format.block_align, 2);
  EXPECT_EQ(out[0].mix_format.avg_bytes_per_sec, 88200u);
  EXPECT_EQ(out[0].mix_format.channel_mask, 4u);
  EXPECT_EQ(out[0].default_effects, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(out[0].failures["start"].status, AudioStatus::kDeviceInUse);
  EXPECT_EQ(out[0].failures["start"].times, 2);
}

// Owns the directory that the file lives in, so it is declared before the AudioEndpoints that
// reads the path. Each Write goes to the same path and replaces the earlier text.
class EndpointsFile {
 public:
  // CHECK is used here and in Write because gtest's ASSERT macros cannot stand in a constructor or
  // in a function that returns a value.
  EndpointsFile() { CHECK(dir_.CreateUniqueTempDir()); }
  std::string Write(const std::string& text) {
    const base::FilePath path = dir_.GetPath().Append("endpoints.json");
    // An atomic write keeps a reader that is watching the path from seeing half of the new text.
    CHECK(base::WriteFileAtomically(path, text));
    return path.value();
  }

 private:
  base::ScopedTempDir dir_;
};

TEST(AudioEndpointsTest, DefaultsRolesAndCountedFailures) {
  EndpointsFile file;
  // The second argument is false here, and only the test that waits for a rewrite of the file
  // leaves it out.
  AudioEndpoints endpoints(file.Write(R"({"endpoints": [
      {"id": "a", "flow": "render"}, {"id": "b", "flow": "render", "default": ["communications"]},
      {"id": "c", "flow": "capture", "state": "notPresent", "default": ["console"]},
      {"id": "d", "flow": "capture", "failures": {"activate": {"status": "accessDenied", "times": 1}}}]})"),
                           false);
  std::string id;
  ASSERT_EQ(endpoints.GetDefault(AudioFlow::kRender, AudioRole::kConsole, &id), AudioStatus::kOk);
  EXPECT_EQ(id, "a");  // no endpoint claims the role: the first active one
  ASSERT_EQ(endpoints.GetDefault(AudioFlow::kRender, AudioRole::kCommunications, &id), AudioStatus::kOk);
  EXPECT_EQ(id, "b");
  ASSERT_EQ(endpoints.GetDefault(AudioFlow::kCapture, AudioRole::kConsole, &id), AudioStatus::kOk);
  EXPECT_EQ(id, "d");  // the role's endpoint is not present
  std::vector<std::string> ids;
  // The states are bits that can be combined. The JSON gives "d" no state, yet it is listed, so an
  // endpoint without one counts as active.
  endpoints.Enumerate(AudioFlow::kCapture, kAudioEndpointActive | kAudioEndpointNotPresent, &ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "d"}));
  std::unique_ptr<AudioStreamClient> client;
  // The failure is set with "times": 1, so the first call uses it up and the second succeeds.
  EXPECT_EQ(endpoints.Activate("d", &client), AudioStatus::kAccessDenied);
  EXPECT_EQ(endpoints.Activate("d", &client), AudioStatus::kOk);
  EXPECT_EQ(endpoints.Activate("c", &client), AudioStatus::kDeviceInvalidated);
}

// Follows 6 frames through an 8 frame buffer: 4 are played and reach the WAV, and 2 stay queued as
// padding.
TEST(AudioEndpointsTest, RenderClientPlaysItsBufferIntoTheWav) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string wav = dir.GetPath().Append("out.wav").value();
  EndpointsFile file;
  // With the manual clock the test moves the stream itself through Advance, so the frame counts
  // below are exact and do not depend on timing.
  AudioEndpoints endpoints(file.Write(R"({"endpoints": [{"id": "s", "clock": "manual", "bufferFrames": 8,
      "mixFormat": {"sampleRate": 8000, "channels": 1}, "wav": ")" + wav + R"("}]})"),
                           false);
  std::unique_ptr<AudioStreamClient> client;
  ASSERT_EQ(endpoints.Activate("s", &client), AudioStatus::kOk);
  AudioWaveFormat format;
  client->GetMixFormat(&format);
  ASSERT_EQ(client->Initialize(AudioShareMode::kShared, kAudioStreamFlagEventCallback, 0, 0, format, false),
            AudioStatus::kOk);
  uint8_t* data = nullptr;
  // The buffer holds 8 frames, so asking for 9 is one too many.
  EXPECT_EQ(client->GetRenderBuffer(9, &data), AudioStatus::kBufferTooLarge);
  ASSERT_EQ(client->GetRenderBuffer(6, &data), AudioStatus::kOk);
  // The 6 frames taken above are still out. Until they are released any further request is
  // refused, whatever its size.
  EXPECT_EQ(client->GetRenderBuffer(1, &data), AudioStatus::kOutOfOrder);
  ASSERT_EQ(client->GetRenderBuffer(6, &data), AudioStatus::kOutOfOrder);
  auto* samples = reinterpret_cast<float*>(data);
  // Releasing 0 frames hands the buffer back with nothing queued. Had the 6 frames counted, the
  // next request for 6 would not fit into 8.
  ASSERT_EQ(client->ReleaseRenderBuffer(0, 0), AudioStatus::kOk);
  ASSERT_EQ(client->GetRenderBuffer(6, &data), AudioStatus::kOk);
  samples = reinterpret_cast<float*>(data);
  // Multiples of 0.125 are exact in a float, so the samples read back can be compared for
  // equality.
  for (int i = 0; i < 6; ++i) samples[i] = 0.125f * i;
  ASSERT_EQ(client->ReleaseRenderBuffer(6, 0), AudioStatus::kOk);
  AudioEvent event;
  // Initialize asked for event callbacks, so the stream gets its event before it is started.
  ASSERT_EQ(client->SetEventHandle(&event), AudioStatus::kOk);
  ASSERT_EQ(client->Start(), AudioStatus::kOk);
  endpoints.Advance("s", 4, 5000);
  AudioEvent* events[] = {&event};
  // The answer is the index of the signalled event, here the only one in the array.
  EXPECT_EQ(AudioEvent::WaitAny(events, 1), 0u);
  uint32_t padding = 0;
  client->GetCurrentPadding(&padding);
  EXPECT_EQ(padding, 2u);
  uint64_t position = 0, counter = 0;
  client->GetPosition(&position, &counter);
  EXPECT_EQ(position, 4u);
  std::vector<float> played;
  int channels = 0, rate = 0;
  ASSERT_TRUE(ReadWavFile(wav, &played, &channels, &rate));
  // Only the frames that were played are in the file; the two still in the buffer are not.
  EXPECT_EQ(played, (std::vector<float>{0.0f, 0.125f, 0.25f, 0.375f}));
  EXPECT_EQ(rate, 8000);
}

// The test blocks in Wait without running a loop, so the callback has to come from another thread.
// It sets `last` before it signals, which makes the value ready for the test once Wait returns.
class DefaultsHeard : public AudioEndpointsObserver {
 public:
  void OnDefaultDeviceChanged(AudioFlow flow, AudioRole role, const std::string& id) override {
    // Changes for other flows and roles must not signal, or the wait could end before the console
    // default is known.
    if (flow == AudioFlow::kRender && role == AudioRole::kConsole) {
      last = id;
      changed.Signal();
    }
  }
  std::string last;
  base::WaitableEvent changed{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

TEST(AudioEndpointsTest, WatchedFileTellsOfANewDefault) {
  EndpointsFile file;
  AudioEndpoints endpoints(file.Write(R"({"endpoints": [{"id": "a"}, {"id": "b"}]})"));
  DefaultsHeard heard;
  // The observer is added before the rewrite so that the change cannot pass unheard. At this point
  // "a" is the default, as the first active endpoint.
  endpoints.AddObserver(&heard);
  file.Write(R"({"endpoints": [{"id": "a"}, {"id": "b", "default": ["console"]}]})");
  heard.changed.Wait();
  // `heard` is declared after `endpoints` and so is destroyed first; it has to be taken off the
  // list before that.
  endpoints.RemoveObserver(&heard);
  EXPECT_EQ(heard.last, "b");
}

TEST(AudioEndpointsFileTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_AUDIO_DEVICES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_AUDIO_DEVICES_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<AudioEndpointInfo> endpoints;
    if (!ParseAudioEndpointsJson(text, &endpoints)) {
      EXPECT_TRUE(endpoints.empty());
    }
    std::vector<float> samples;
    int channels = 0, rate = 0;
    // The same bytes also go to the WAV parser, so one corpus serves both readers.
    if (ParseWav(text, &samples, &channels, &rate)) {
      // Samples are interleaved, so an accepted file holds whole frames only.
      EXPECT_EQ(samples.size() % static_cast<size_t>(channels), 0u);
    } else {
      EXPECT_TRUE(samples.empty());
    }
  });
  // A directory that yields no files fails the test instead of passing with nothing read.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace platform
