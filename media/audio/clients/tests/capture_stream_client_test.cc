// The capture client against a device side in a child process.
#include "media/audio/clients/capture_stream_client.h"

#include <cstring>
#include <mutex>

#include "base/task/message_loop.h"
#include "gtest/gtest.h"
#include "media/audio/clients/segment_fields.h"
#include "media/audio/clients/tests/peer_device.h"

namespace media {
namespace {

// At 48000 Hz this is 10 ms of audio per buffer.
constexpr int kFrames = 480;
constexpr int kBuffers = 11;  // one more than the segments, so the index wraps

AudioStreamParameters MonoParams() {
  return AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kMono, 48000,
                               kFrames);
}

// Keeps events and delivered buffers in order of arrival. Calls come from the audio thread as well
// as the test's own, so each method locks, and tests take the same lock when the audio thread may
// have run.
class RecordingSink : public CaptureDataSink {
 public:
  void NotifyStarted() override { Add("started"); }
  void DeliverCaptured(const AudioSampleBus& bus, int64_t capture_time_us, double volume,
                       bool key_pressed) override {
    std::lock_guard<std::mutex> hold(lock);
    // Copies the samples, because segments are reused: buffer 10 is written over buffer 0 in
    // segment 0.
    delivered.emplace_back(bus.channel(0), bus.channel(0) + bus.frames());
    capture_times.push_back(capture_time_us);
    volumes.push_back(volume);
    keys.push_back(key_pressed);
  }
  void NotifyError(int32_t code, const std::string& message) override {
    Add("error " + std::to_string(code) + ": " + message);
  }
  void NotifyMuted(bool muted) override { Add(muted ? "muted" : "unmuted"); }
  void NotifyProcessorControls(AudioProcessorControls*) override { Add("controls"); }

  void Add(std::string event) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::move(event));
  }

  std::mutex lock;
  std::vector<std::string> events;
  std::vector<std::vector<float>> delivered;
  std::vector<int64_t> capture_times;
  std::vector<double> volumes;
  std::vector<bool> keys;
};

// Logs host calls in one list, so a test can compare their order as well as their content.
class RecordingHost : public CaptureStreamHost {
 public:
  void StartCapturing() override { calls.push_back("start"); }
  void SetOutputDeviceForEchoCancellation(const std::string& id) override {
    calls.push_back("aec " + id);
  }
  AudioProcessorControls* GetProcessorControls() override { return controls; }
  std::vector<std::string> calls;
  AudioProcessorControls* controls = nullptr;
};


TEST(CaptureStreamClientTest, DeliversWhatThePeerDeviceWrites) {
  const std::vector<float> sine = testing::FfmpegSine(kFrames * kBuffers);
  // FfmpegSine returns an empty vector when ffmpeg can't run. Stopping here keeps the child from
  // copying past its end.
  ASSERT_EQ(sine.size(), static_cast<size_t>(kFrames * kBuffers)) << "ffmpeg made no audio";
  const AudioStreamParameters params = MonoParams();
  const uint32_t segment_length = CaptureSegmentLayout::SegmentLength(params);
  // Widened to 64 bits before multiplying, so the product isn't computed in 32 bits.
  ipc::core::SharedMemoryRegion region =
      ipc::core::SharedMemoryRegion::Create(uint64_t{segment_length} * kCaptureSegmentCount);
  ASSERT_TRUE(region.is_valid());
  // Mapped before the fork, so the child inherits this shared view, and before the region is moved
  // into the client.
  auto device_view = ipc::core::SharedBufferMapping::Map(region, 0, region.size);
  ASSERT_TRUE(device_view);
  uint8_t* memory = device_view->address();

  testing::PeerDevice peer;
  // The device writes buffer b into segment b % 10. Buffer 4 carries an id 100 too high (the
  // later ids follow it), and a stop word comes after buffer 6. It checks every answer.
  peer.Start([&](int socket) {
    // Counts the answers, the one to the stop word included: buffer 6 is answered with 7, the stop
    // word with 8 and buffer 7 with 9.
    uint32_t expected_counter = 0;
    uint32_t id = 1;
    for (int b = 0; b < kBuffers; ++b) {
      uint8_t* segment = memory + static_cast<size_t>(b % 10) * segment_length;
      // Volume and time differ for every buffer, from 0.5 and 0 up to 10.5 and 10000, so a
      // mixed-up segment shows in the checks below.
      WriteSegmentField<double>(segment, CaptureSegmentLayout::kVolume, 0.5 + b);
      WriteSegmentField<int64_t>(segment, CaptureSegmentLayout::kCaptureTime, 1000 * b);
      WriteSegmentField<int64_t>(segment, CaptureSegmentLayout::kGlitchDuration, 0);
      WriteSegmentField<uint32_t>(segment, CaptureSegmentLayout::kGlitchCount, 0);
      // Buffers 0 to 3 carry ids 1 to 4. At buffer 4 the id is 5 and becomes 105, and buffer 5
      // follows with 106.
      if (b == 4) id += 100;
      WriteSegmentField<uint32_t>(segment, CaptureSegmentLayout::kBufferId, id++);
      WriteSegmentField<uint8_t>(segment, CaptureSegmentLayout::kKeyPressed, b == 2 ? 1 : 0);
      std::memcpy(segment + CaptureSegmentLayout::kAudio, sine.data() + b * kFrames,
                  kFrames * sizeof(float));
      uint32_t counter = 0;
      // The word goes out only after the whole segment is written, and the next segment waits for
      // the answer. Each failure returns its own number, which Wait hands to the test as the exit
      // status.
      if (!testing::PeerDevice::Exchange(socket, static_cast<uint32_t>(b % 10), &counter))
        return 2;
      if (counter != ++expected_counter) return 3;
      if (b == 6) {
        if (!testing::PeerDevice::Exchange(socket, kAudioStreamStoppedWord, &counter)) return 4;
        if (counter != ++expected_counter) return 5;
      }
    }
    return 0;
  });

  RecordingSink sink;
  RecordingHost host;
  CaptureStreamClient client(params, &sink, &host, false, 0, false);
  // Set before a stream exists, so the host must hear nothing yet; the client passes the id on
  // when the stream is created, ahead of the start call.
  client.SetOutputDeviceForEchoCancellation("speakers");
  EXPECT_TRUE(host.calls.empty());
  client.OnStreamRequested();
  client.OnStreamCreated(std::move(region), peer.TakeClientSocket(), true);
  EXPECT_EQ(client.state(), CaptureStreamClient::kCapturing);
  // Waits for the child before stopping the client. Stopping first could close the socket in the
  // middle of an exchange and give the child a failure status.
  EXPECT_EQ(peer.Wait(), 0);
  client.Stop();

  EXPECT_EQ(host.calls, (std::vector<std::string>{"aec speakers", "start"}));
  // Repeating the current id must not reach the host, while the new one must, which brings the
  // list to three calls.
  client.SetOutputDeviceForEchoCancellation("speakers");
  client.SetOutputDeviceForEchoCancellation("headset");
  EXPECT_EQ(host.calls.back(), "aec headset");
  EXPECT_EQ(host.calls.size(), 3u);

  std::lock_guard<std::mutex> hold(sink.lock);
  // The stop word delivers nothing, and the buffer with the wrong id is delivered all the same, so
  // the count is 11.
  ASSERT_EQ(sink.delivered.size(), static_cast<size_t>(kBuffers));
  for (int b = 0; b < kBuffers; ++b) {
    EXPECT_EQ(std::memcmp(sink.delivered[b].data(), sine.data() + b * kFrames,
                          kFrames * sizeof(float)),
              0)
        << "buffer " << b;
    EXPECT_EQ(sink.capture_times[b], 1000 * b);
    // Exact comparison works because halves of this size have an exact binary form.
    EXPECT_EQ(sink.volumes[b], 0.5 + b);
    EXPECT_EQ(sink.keys[b], b == 2);
  }
  // The true passed to OnStreamCreated appears as "muted". There is one mismatch only: after 105
  // the client expects 106, so the later ids fit again.
  const std::vector<std::string> want{
      "muted", "started", "error 0: Capture buffer id mismatch: expected 5, got 105"};
  EXPECT_EQ(sink.events, want);
}

// Checks what an error does before the stream is created: ignored while idle, and reported while
// creating with a message that depends on the code.
TEST(CaptureStreamClientTest, ErrorsByState) {
  struct Case {
    int state;  // 0 idle, 2 creating
    int32_t code;
    const char* want;
    CaptureStreamClient::ErrorKind kind;
  } cases[] = {
      {0, 1, nullptr, CaptureStreamClient::kNoError},
      {2, 1, kCaptureCreateFailedMessage, CaptureStreamClient::kCreateError},
      {2, 2, kCaptureCreateErrorMessage, CaptureStreamClient::kCreateError},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    RecordingHost host;
    CaptureStreamClient client(MonoParams(), &sink, &host, false, 0, false);
    // Moves the client from idle to creating; rows with state 0 skip it.
    if (c.state == 2) client.OnStreamRequested();
    client.OnError(c.code);
    EXPECT_EQ(client.error_kind(), c.kind);
    if (c.want == nullptr) {
      EXPECT_TRUE(sink.events.empty());
    } else {
      ASSERT_EQ(sink.events.size(), 1u);
      EXPECT_EQ(sink.events[0], "error " + std::to_string(c.code) + ": " + c.want);
    }
  }
  // Pins the message lengths, so an edit that changes one is noticed here.
  EXPECT_EQ(std::strlen(kCaptureCreateFailedMessage), 54u);
  EXPECT_EQ(std::strlen(kCaptureCreateErrorMessage), 68u);
  EXPECT_EQ(std::strlen(kCaptureRunErrorMessage), 25u);
  EXPECT_EQ(std::strlen(kCaptureDeadStreamMessage), 44u);
}

// Ten segments of 480 float samples take at least 19200 bytes, so 4096 can't hold them. The client
// must report one error, start neither a thread nor the host, and stay in the creating state.
TEST(CaptureStreamClientTest, RefusesARegionShorterThanItsSegments) {
  RecordingSink sink;
  RecordingHost host;
  CaptureStreamClient client(MonoParams(), &sink, &host, false, 0, false);
  client.OnStreamRequested();
  testing::PeerDevice peer;
  client.OnStreamCreated(ipc::core::SharedMemoryRegion::Create(4096), peer.TakeClientSocket(),
                         false);
  EXPECT_FALSE(client.has_audio_thread());
  EXPECT_EQ(client.state(), CaptureStreamClient::kCreating);
  EXPECT_TRUE(host.calls.empty());
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_NE(sink.events[0].find("too short"), std::string::npos);
}

TEST(StreamLivenessCheckerTest, ASilentStreamIsReportedDeadOnce) {
  base::MessageLoop loop;
  base::RunLoop run;
  int dead = 0;
  StreamLivenessChecker checker(
      [&] {
        ++dead;
        // Ends run.Run() below, so the test lasts only until the first report.
        run.Quit();
      },
      1000, 2000, false, true);
  checker.NotifyAlive();
  checker.Start();
  run.Run();
  EXPECT_EQ(dead, 1);
  // Runs whatever is still ready on the loop, so a second report already queued would raise the
  // count.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(dead, 1);
}

TEST(CaptureStreamClientTest, LivenessCheckTimesAndRunningErrors) {
  base::MessageLoop loop;
  RecordingSink sink;
  RecordingHost host;
  CaptureStreamClient client(MonoParams(), &sink, &host, true, 0, false);
  client.OnStreamRequested();
  const AudioStreamParameters params = MonoParams();
  // Never started, so no child exists and the device end stays open in this process. The client's
  // thread sees a silent socket, not a closed one.
  testing::PeerDevice peer;
  client.OnStreamCreated(ipc::core::SharedMemoryRegion::Create(
                             uint64_t{CaptureSegmentLayout::SegmentLength(params)} *
                             kCaptureSegmentCount),
                         peer.TakeClientSocket(), false);
  ASSERT_NE(client.liveness_checker(), nullptr);
  // In microseconds: a check every 5 seconds and a timeout of 12 seconds.
  EXPECT_EQ(client.liveness_checker()->check_interval_us(), 5000000);
  EXPECT_EQ(client.liveness_checker()->timeout_us(), 12000000);
  // The stream is running by now, so code 7 gets the running error's message and kind, unlike the
  // creation errors above.
  client.OnError(7);
  EXPECT_EQ(client.error_kind(), CaptureStreamClient::kCaptureError);
  // Called directly, which spares the test the 12 second wait; it is reported with code 0.
  client.OnDeadStream();
  client.Stop();
  std::lock_guard<std::mutex> hold(sink.lock);
  // "started" comes from the audio thread, at any point among these.
  std::vector<std::string> errors;
  // Filtering keeps the order of the rest, so the comparison still checks that error 7 came before
  // the dead stream report.
  for (const std::string& event : sink.events)
    if (event != "started") errors.push_back(event);
  EXPECT_EQ(errors, (std::vector<std::string>{std::string("error 7: ") + kCaptureRunErrorMessage,
                                              std::string("error 0: ") +
                                                  kCaptureDeadStreamMessage}));
}

}  // namespace
}  // namespace media
