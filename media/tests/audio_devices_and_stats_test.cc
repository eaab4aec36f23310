// Device ids, device records and their shown names; the stream callback statistics.
#include "gtest/gtest.h"
#include "base/metrics/histogram.h"
#include "base/task/task_runner.h"
#include "media/audio/audio_device_ids.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/stream_callback_stats_reporter.h"
#include "media/base/media_helpers.h"

namespace media {
namespace {

// Ids are compared whole and with case: "Default", "default " with a trailing space and the
// cut-off "loopbac" match none of the three kinds. The muted and except-self ids count as loopback
// too.
TEST(AudioDeviceIdsTest, FixedIds) {
  struct Case {
    const char* id;
    bool is_default, is_communications, is_loopback;
  } cases[] = {
      {"", true, false, false},
      {"default", true, false, false},
      {"Default", false, false, false},
      {"default ", false, false, false},
      {"communications", false, true, false},
      {"Communications", false, false, false},
      {"loopback", false, false, true},
      {kLoopbackMutedAudioDeviceId, false, false, true},
      {kLoopbackExceptSelfAudioDeviceId, false, false, true},
      {"loopbac", false, false, false},
      {"3f2a-device", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDefaultAudioDeviceId(c.id), c.is_default) << c.id;
    EXPECT_EQ(IsCommunicationsAudioDeviceId(c.id), c.is_communications) << c.id;
    EXPECT_EQ(IsLoopbackAudioDeviceId(c.id), c.is_loopback) << c.id;
  }
  // A string_view built from a plain text counts up to the terminating null, so a lost or added
  // character in one of these constants shows up here.
  EXPECT_EQ(std::string_view(kLoopbackMutedAudioDeviceId).size(), 16u);
  EXPECT_EQ(std::string_view(kLoopbackExceptSelfAudioDeviceId).size(), 21u);
  EXPECT_EQ(std::string_view(kHeadsetMarkerText).size(), 19u);
  EXPECT_TRUE(SelectsDeviceByToken({1, 0}, ""));
  EXPECT_FALSE(SelectsDeviceByToken({0, 0}, ""));
  // A token of {0, 2} is refused even though the id is "default".
  EXPECT_FALSE(SelectsDeviceByToken({0, 2}, "default"));
}

// Plays the translated texts. Any id other than kDefaultAudioDeviceName yields "Communications",
// so it suits code that asks for just these two messages.
std::u16string Labels(MediaMessageId id) {
  return id == MediaMessageId::kDefaultAudioDeviceName ? u"Default" : u"Communications";
}

// The prefix goes before the shortened name: "My AirPods Stereo Pro" under the id "default" is cut
// to "AirPods Stereo" and shown as "Default - AirPods Stereo". Names without AirPods keep words
// such as "Stereo". With no provider the label is missing but the separator stays, giving " -
// Desk".
TEST(AudioDeviceIdsTest, RenamesRecords) {
  struct Case {
    bool provider;
    const char* name;
    const char* id;
    const char* want;
  } cases[] = {
      {true, "My AirPods Stereo Pro", "default", "Default - AirPods Stereo"},
      {true, "AirPods Hands-Free AG Audio Stereo", "x1", "AirPods Hands-Free AG Audio"},
      {true, "AirPods Max", "x1", "AirPods"},
      {true, "Desk Stereo Speakers", "x2", "Desk Stereo Speakers"},
      {true, "Desk", "", "Default - Desk"},
      {true, "Headset", "communications", "Communications - Headset"},
      {true, "", "default", "Default"},
      {false, "Desk", "default", " - Desk"},
      {false, "", "communications", ""},
  };
  for (const Case& c : cases) {
    // The provider lives outside the records, so each row sets its own; otherwise it would inherit
    // the one of the row before.
    SetLocalizedStringProvider(c.provider ? &Labels : nullptr);
    std::vector<AudioDeviceRecord> records{{c.name, c.id, "g"}};
    RenameAudioDeviceRecords(records);
    EXPECT_EQ(records[0].display_name, c.want) << c.name << " / " << c.id;
    EXPECT_EQ(records[0].device_id, c.id);
  }
  // Takes the labels away again, so later tests in this process do not see them.
  SetLocalizedStringProvider(nullptr);
}

// Never runs a task; it gives a fixed answer to whether the caller is on its sequence, so a test
// can pose as the audio thread, or as another one, without starting any.
class AnsweringRunner : public base::TaskRunner {
 public:
  explicit AnsweringRunner(bool current) : current_(current) {}
  bool PostDelayedTask(const base::SourceLocation&, base::OnceClosure, base::TimeDelta) override {
    // False tells the poster that the task was not taken; the closure is dropped without being
    // run.
    return false;
  }
  bool RunsTasksInCurrentSequence() const override { return current_; }

 private:
  bool current_;
};

// The two special entries have no name of their own, so their names have to come through the ids
// "spk" and "hs" that the default and communications queries return.
AudioDeviceQueries FourDevices() {
  AudioDeviceQueries q;
  q.list_devices = [](std::vector<AudioDeviceEntry>& out) {
    out = {{"", "default"}, {"", "communications"}, {"Speakers", "spk"}, {"Headset", "hs"}};
  };
  q.default_device_id = [] { return std::string("spk"); };
  q.communications_device_id = [] { return std::string("hs"); };
  // Echoes the id it was asked for, so the expected groups show whether the special id or the real
  // one was passed.
  q.group_id = [](const std::string& id) { return "group-" + id; };
  return q;
}

// For "default" the default query gives "spk", whose entry is named "Speakers"; the record takes
// that name but keeps its own id and group. The order of the list is kept, and no "Default - "
// prefix is added at this stage.
TEST(AudioDeviceIdsTest, CollectsRecordsWithTheRealDevicesNames) {
  AnsweringRunner runner(true);
  std::vector<AudioDeviceRecord> records;
  CollectAudioDeviceRecords(runner, records, FourDevices());
  const std::vector<AudioDeviceRecord> want{{"Speakers", "default", "group-default"},
                                            {"Headset", "communications", "group-communications"},
                                            {"Speakers", "spk", "group-spk"},
                                            {"Headset", "hs", "group-hs"}};
  EXPECT_EQ(records, want);
}

// The same call as above ends the process when the runner denies being current; a death test runs
// it in a child process and matches the message.
TEST(AudioDeviceIdsDeathTest, CollectingOffTheAudioThreadEnds) {
  AnsweringRunner runner(false);
  std::vector<AudioDeviceRecord> records;
  EXPECT_DEATH(CollectAudioDeviceRecords(runner, records, FourDevices()), "audio thread");
}

TEST(AudioSinkDeviceInfoTest, DescribeKeepsTheFieldOrder) {
  const AudioStreamParameters params(AudioStreamFormat::kLinearPcm, ChannelLayout::kStereo, 44100,
                                     441);
  // Built from Describe() itself, so this test pins the order of the labels and not the text of
  // the parameters.
  const std::string shown = " output_params: [ " + params.Describe() + " ]";
  EXPECT_EQ(DescribeAudioSinkDeviceInfo(AudioSinkDeviceInfo{"spk", 1, params}),
            "device_id: spk device_status: 1" + shown);
  // An empty id leaves the first label right before the second.
  EXPECT_EQ(DescribeAudioSinkDeviceInfo(AudioSinkDeviceInfo{"", 0, params}),
            "device_id:  device_status: 0" + shown);
}

// 480 frames at 48000 Hz last 10 ms, which the glitch shares below rely on. With tag 2 the output
// stream gets a second name ending in ".LatencyInteractive".
AudioStreamParameters TenMsStereo(int32_t latency_tag = 2) {
  AudioStreamParameters params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000,
                               480);
  params.latency_tag = latency_tag;
  return params;
}

TEST(StreamCallbackStatsReporterTest, OutputStreamSkipsItsFirstBuffer) {
  base::HistogramTester histograms;
  StreamCallbackStatsReporter reporter(TenMsStereo(), AudioStreamKind::kOutput);
  const std::vector<std::string> counts = reporter.GlitchNames("GlitchCount", true);
  const std::vector<std::string> shares = reporter.GlitchNames("GlitchDuration", true);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[1], counts[0] + ".LatencyInteractive");
  // The first call of an output stream is not counted, so 1000 calls leave 999 delays and the
  // period is still open.
  for (int i = 1; i <= 1000; ++i) reporter.ReportCallback(5000, {});
  EXPECT_EQ(histograms.GetTotalCount(counts[0]), 0);
  EXPECT_EQ(histograms.GetTotalCount(reporter.delay_names()[0]), 999);
  // This is the 1000th counted call. It closes the period and uploads at once; a period without
  // glitches still records a sample of 0.
  reporter.ReportCallback(5000, {});
  for (const std::string& name : counts) {
    EXPECT_EQ(histograms.GetTotalCount(name), 1) << name;
    EXPECT_EQ(histograms.GetBucketCount(name, 0), 1) << name;
  }
  for (const std::string& name : shares) EXPECT_EQ(histograms.GetBucketCount(name, 0), 1);
  // Both delay names get the same samples: 5000 microseconds fall into bucket 5 each time.
  EXPECT_EQ(histograms.GetBucketCount(reporter.delay_names()[1], 5), 1000);
}

// Delays are cut toward zero when turned into milliseconds: -1999 gives -1, not -2, and 999 gives
// 0.
TEST(StreamCallbackStatsReporterTest, DelaysAndGlitchShares) {
  base::HistogramTester histograms;
  StreamCallbackStatsReporter reporter(TenMsStereo(0), AudioStreamKind::kCapture);
  ASSERT_EQ(reporter.delay_names().size(), 1u);
  const std::string delay = reporter.delay_names()[0];
  struct Case {
    int64_t delay_us;
    int64_t want_ms;
  } delays[] = {{1999, 1}, {-1999, -1}, {999, 0}};
  // A capture stream counts its first call, so these three belong to the period. That is why the
  // loop below starts at 3: 3 + 997 calls make exactly 1000 and trigger the upload.
  for (const Case& c : delays) {
    const int64_t before = histograms.GetBucketCount(delay, c.want_ms);
    reporter.ReportCallback(c.delay_us, {});
    EXPECT_EQ(histograms.GetBucketCount(delay, c.want_ms), before + 1) << c.delay_us;
  }
  // 1000 buffers of 10 ms, 50 ms of glitches in 5 of them: 5 per mille.
  for (int i = 3; i < 1000; ++i)
    reporter.ReportCallback(0, i % 200 == 100 ? AudioGlitchSummary{10000, 1} : AudioGlitchSummary{});
  const std::vector<std::string> counts = reporter.GlitchNames("GlitchCount", true);
  const std::vector<std::string> shares = reporter.GlitchNames("GlitchDuration", true);
  ASSERT_EQ(counts.size(), 1u);
  // The glitches come at i = 100, 300, 500, 700 and 900, so the count lands in bucket 5 as well as
  // the share.
  EXPECT_EQ(histograms.GetBucketCount(counts[0], 5), 1);
  EXPECT_EQ(histograms.GetBucketCount(shares[0], 5), 1);
}

TEST(StreamCallbackStatsReporterTest, AnEmptyPeriodRecordsNothing) {
  base::HistogramTester histograms;
  StreamCallbackStatsReporter reporter(TenMsStereo(), AudioStreamKind::kCaptureLatency);
  reporter.UploadStats({}, false);
  // With no callbacks the period has no length to divide by, so the values after the 0 are ignored
  // and no sample is recorded.
  reporter.UploadStats({0, 3, 100}, false);
  for (const std::string& name : reporter.GlitchNames("GlitchCount", false))
    EXPECT_EQ(histograms.GetTotalCount(name), 0) << name;
  // Ten callbacks of 10 ms make 100000 microseconds; 1000 of them lost are 10 per mille.
  reporter.UploadStats({10, 1, 1000}, false);
  for (const std::string& name : reporter.GlitchNames("GlitchDuration", false))
    EXPECT_EQ(histograms.GetBucketCount(name, 10), 1) << name;
}

// The constructor itself refuses default-made parameters, so a reporter never exists without a
// usable buffer duration.
TEST(StreamCallbackStatsReporterDeathTest, InvalidParametersEnd) {
  EXPECT_DEATH(StreamCallbackStatsReporter(AudioStreamParameters(), AudioStreamKind::kOutput),
               "valid parameters");
}

}  // namespace
}  // namespace media
