// The render client against a device side in a child process, and its authorisation and
// device-information paths on a real IO thread.
#include "media/audio/clients/render_stream_client.h"

#include <cstring>
#include <mutex>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "media/audio/clients/segment_fields.h"
#include "media/audio/clients/tests/peer_device.h"

namespace media {
namespace {

// Sizes the buffers and also tells the peer where the last sample lies, at byte 4 × 479 = 1916 of
// the audio area.
constexpr int kFrames = 480;

// A host that answers nothing. Requests are only written to the list, so a test must call
// OnStreamCreated or OnDeviceAuthorized itself to move the client on.
class RecordingHost : public RenderStreamHost {
 public:
  explicit RecordingHost(std::vector<std::string>* calls) : calls_(calls) {}
  void RequestDeviceAuthorization(RenderStreamClient*, const AudioSelectionToken&,
                                  const std::string& id) override {
    calls_->push_back("authorize " + id);
  }
  void CreateStream(RenderStreamClient*, const AudioStreamParameters&) override {
    calls_->push_back("create");
  }
  void PlayStream() override { calls_->push_back("play"); }
  void CloseStream() override { calls_->push_back("close"); }

 private:
  std::vector<std::string>* calls_;  // touched on the IO thread only
};

// Marks its output with the number of the call, so the device side can tell from the samples alone
// which call filled them.
class RecordingCallback : public AudioRenderCallback {
 public:
  int Render(int64_t delay_us, int64_t, const AudioGlitchSummary& glitches,
             AudioSampleBus& dest) override {
    std::lock_guard<std::mutex> hold(lock);
    delays.push_back(delay_us);
    glitch_log.push_back(glitches);
    // Counted after the push, so the first call writes 1.0 into the frames and, for a bitstream,
    // reports 101 bytes.
    const int n = static_cast<int>(delays.size());
    if (dest.is_bitstream()) dest.SetBitstream(100 + n, 1536);
    for (int f = 0; f < dest.frames(); ++f) dest.channel(0)[f] = static_cast<float>(n);
    return dest.frames();
  }
  void OnRenderError() override { error.Signal(); }
  std::mutex lock;
  std::vector<int64_t> delays;
  std::vector<AudioGlitchSummary> glitch_log;
  base::WaitableEvent error;
};

class RenderStreamClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(io_.Start()); }
  void TearDown() override {
    // The client goes while the IO thread still runs, so anything its destruction posts there can
    // still be carried out.
    client_.reset();
    io_.Stop();
  }

  void Make(std::string device_id, base::TimeDelta timeout) {
    client_ = RenderStreamClient::Create(std::make_unique<RecordingHost>(&calls_),
                                         io_.task_runner(), RenderSinkParams{{}, device_id},
                                         timeout);
  }
  // Runs `work` on the IO thread after everything posted before it.
  void OnIo(std::function<void()> work) {
    // The task gets plain pointers to `work` and `done` on this stack, and the wait below keeps
    // them alive until it has finished. Called from the IO thread itself, this would wait for
    // ever.
    base::WaitableEvent done;
    io_.task_runner()->PostTask(base::SourceLocation::Current(),
                                base::BindOnce(
                                    [](std::function<void()>* work, base::WaitableEvent* done) {
                                      (*work)();
                                      done->Signal();
                                    },
                                    &work, &done));
    done.Wait();
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> copy;
    // Copying on the IO thread keeps calls_ to one thread and puts the copy after work already
    // posted there, such as the shutdown of a stop.
    OnIo([&] { copy = calls_; });
    return copy;
  }

  // Gives the test thread a task queue. Device-information answers arrive through it when a test
  // calls RunUntilIdle.
  base::MessageLoop loop_;
  base::Thread io_{"io"};
  std::vector<std::string> calls_;
  std::shared_ptr<RenderStreamClient> client_;
};

AudioStreamParameters Params(AudioStreamFormat format) {
  return AudioStreamParameters(format, ChannelLayout::kMono, 48000, kFrames);
}


TEST_F(RenderStreamClientTest, RendersIntoTheSegmentThePeerReads) {
  // The compressed format makes the same trip as PCM, with the bitstream size and frame fields
  // checked as well.
  for (AudioStreamFormat format : {AudioStreamFormat::kLowLatencyPcm, AudioStreamFormat::kBitstreamAc3}) {
    SCOPED_TRACE(static_cast<int>(format));
    const bool bitstream = format != AudioStreamFormat::kLowLatencyPcm;
    const AudioStreamParameters params = Params(format);
    Make("", base::TimeDelta());
    RecordingCallback callback;
    client_->InitializeRenderStream(params, &callback);
    client_->StartRenderStream();
    ipc::core::SharedMemoryRegion region =
        ipc::core::SharedMemoryRegion::Create(RenderSegmentLayout::SegmentLength(params));
    // Mapped before the region is moved into the client and before the peer starts, since the
    // peer's code captures this address.
    auto device_view = ipc::core::SharedBufferMapping::Map(region, 0, region.size);
    ASSERT_TRUE(device_view);
    uint8_t* memory = device_view->address();
    testing::PeerDevice peer;
    // Three buffers; one glitch reported before the first. After each answer the device checks
    // that the glitch fields were cleared and reads what was rendered.
    peer.Start([&](int socket) {
      for (int b = 0; b < 3; ++b) {
        WriteSegmentField<int64_t>(memory, RenderSegmentLayout::kDelay, 1000 * (b + 1));
        WriteSegmentField<int64_t>(memory, RenderSegmentLayout::kDelayTimestamp, 77);
        if (b == 0) {
          WriteSegmentField<int64_t>(memory, RenderSegmentLayout::kGlitchDuration, 5000);
          WriteSegmentField<uint32_t>(memory, RenderSegmentLayout::kGlitchCount, 1);
        }
        uint32_t counter = 0;
        // The counter goes up with each buffer from 1, so round b expects b + 1. The codes 2 to 5
        // show through peer.Wait() which check failed.
        if (!testing::PeerDevice::Exchange(socket, 0, &counter) || counter != uint32_t(b + 1))
          return 2;
        if (ReadSegmentField<int64_t>(memory, RenderSegmentLayout::kGlitchDuration) != 0 ||
            ReadSegmentField<uint32_t>(memory, RenderSegmentLayout::kGlitchCount) != 0)
          return 3;
        float sample = 0;
        // Reading the last frame rather than the first shows that the buffer was filled to its
        // end. In round 2 the value must be 3.0.
        std::memcpy(&sample, memory + RenderSegmentLayout::kAudio + 4 * (kFrames - 1), 4);
        if (sample != static_cast<float>(b + 1)) return 4;
        if (bitstream && (ReadSegmentField<uint32_t>(memory, RenderSegmentLayout::kBitstreamDataSize) !=
                              uint32_t(101 + b) ||
                          ReadSegmentField<uint32_t>(memory, RenderSegmentLayout::kBitstreamFrames) != 1536))
          return 5;
      }
      return 0;
    });
    OnIo([&] {
      // The device id is empty, so the client has asked for the stream although no authorisation
      // answer was given. A failed ASSERT here leaves only the lambda, not the test.
      ASSERT_EQ(client_->state(), RenderStreamClient::kCreateRequested);
      client_->OnStreamCreated(std::move(region), peer.TakeClientSocket(), false);
      EXPECT_TRUE(client_->has_socket_thread());
    });
    EXPECT_EQ(peer.Wait(), 0);
    client_->StopRenderStream();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"authorize ", "create", "play", "close"}));
    // Render filled these logs under the same lock, away from the test thread.
    std::lock_guard<std::mutex> hold(callback.lock);
    EXPECT_EQ(callback.delays, (std::vector<int64_t>{1000, 2000, 3000}));
    ASSERT_EQ(callback.glitch_log.size(), 3u);
    // The glitch appears in the first call alone, because the client cleared its fields before the
    // second buffer.
    EXPECT_EQ(callback.glitch_log[0], (AudioGlitchSummary{5000, 1}));
    EXPECT_EQ(callback.glitch_log[1], AudioGlitchSummary{});
    EXPECT_EQ(callback.glitch_log[2], AudioGlitchSummary{});
    // `callback` ends with this iteration, so the client holding its pointer goes first. The list
    // is then emptied on the IO thread for the next format.
    client_.reset();
    OnIo([&] { calls_.clear(); });
  }
}

// Puts the arrival of the stream between the stop request and its shutdown. Both calls sit in one
// IO task, so the shutdown cannot slip in ahead of OnStreamCreated.
TEST_F(RenderStreamClientTest, CreationWhileStoppingStartsNoThread) {
  Make("", base::TimeDelta());
  RecordingCallback callback;
  client_->InitializeRenderStream(Params(AudioStreamFormat::kLowLatencyPcm), &callback);
  client_->StartRenderStream();
  testing::PeerDevice peer;
  OnIo([&] {
    client_->StopRenderStream();  // its shutdown runs after this task
    client_->OnStreamCreated(ipc::core::SharedMemoryRegion::Create(1 << 16),
                             peer.TakeClientSocket(), true);
    EXPECT_FALSE(client_->has_socket_thread());
  });
}

// A zero timeout sets no timer, so the client simply stays in kAuthorizing. With 1 ms the timer
// supplies the answer the host never gives.
TEST_F(RenderStreamClientTest, AuthorizationTimer) {
  Make("speakers", base::TimeDelta());
  client_->RequestOutputAuthorization();
  OnIo([&] {
    EXPECT_EQ(client_->state(), RenderStreamClient::kAuthorizing);
    EXPECT_FALSE(client_->has_authorization_timer());
  });
  client_.reset();

  Make("speakers", base::Milliseconds(1));
  RecordingCallback callback;
  // Comes before the request so that the callback is in place when the timer fires; otherwise the
  // wait below would have nothing to wake it.
  client_->InitializeRenderStream(Params(AudioStreamFormat::kLowLatencyPcm), &callback);
  client_->RequestOutputAuthorization();
  callback.error.Wait();  // the timer's answer fails the stream
  OnIo([&] {
    EXPECT_FALSE(client_->has_authorization_timer());
    EXPECT_EQ(client_->device_status(), kOutputDeviceTimedOut);
  });
  // Both clients write into the same list, hence two authorisations. No create appears, as neither
  // client was granted the device.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"authorize speakers", "authorize speakers",
                                               "close"}));
}

TEST_F(RenderStreamClientTest, DeviceInformationAndReauthorization) {
  for (const char* device_id : {"", "headset"}) {
    SCOPED_TRACE(device_id);
    Make(device_id, base::TimeDelta());
    std::vector<AudioSinkDeviceInfo> answers;
    client_->OutputDeviceInfoAsync([&](AudioSinkDeviceInfo r) { answers.push_back(r); });
    client_->InitializeRenderStream(Params(AudioStreamFormat::kLowLatencyPcm), nullptr);
    client_->StartRenderStream();
    const AudioStreamParameters output = Params(AudioStreamFormat::kLowLatencyPcm);
    OnIo([&] { client_->OnDeviceAuthorized(kOutputDeviceOk, output, "matched"); });
    // The answer is delivered on this thread, so `answers` needs no lock.
    base::RunLoop().RunUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].device_status, kOutputDeviceOk);
    // The id reported is the one the client was made with, not the "matched" id that came with the
    // authorisation.
    EXPECT_EQ(answers[0].device_id, device_id);
    EXPECT_EQ(answers[0].output_params, output);
    // A later failure changes nothing of what was authorised.
    OnIo([&] { client_->OnDeviceAuthorized(kOutputDeviceNotFound, AudioStreamParameters(), ""); });
    client_->StopRenderStream();
    client_->StartRenderStream();
    const std::string again = std::string("authorize ") + device_id;
    // One close belongs to the late failure and one to the stop. On the restart "headset" is
    // authorised again before create and play, while the empty id goes straight to create.
    std::vector<std::string> want{again, "create", "play", "close", "close"};
    if (*device_id != 0) want.push_back(again);
    want.push_back("create");
    want.push_back("play");
    EXPECT_EQ(Calls(), want);
    // Answered from the stored authorisation: still kOutputDeviceOk, although
    // kOutputDeviceNotFound came in later.
    client_->OutputDeviceInfoAsync([&](AudioSinkDeviceInfo r) { answers.push_back(r); });
    base::RunLoop().RunUntilIdle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].device_status, kOutputDeviceOk);
    client_.reset();
    OnIo([&] { calls_.clear(); });
  }
}

TEST_F(RenderStreamClientTest, DestructionAnswersAPendingRequestWithStatus4) {
  Make("speakers", base::TimeDelta());
  std::vector<AudioSinkDeviceInfo> answers;
  client_->OutputDeviceInfoAsync([&](AudioSinkDeviceInfo r) { answers.push_back(r); });
  // The client holds one pending request at a time, so this one takes the place of the first and
  // is the one answered on destruction.
  client_->OutputDeviceInfoAsync([&](AudioSinkDeviceInfo r) { answers.push_back(r); });
  client_.reset();
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(answers.size(), 1u);  // the replaced request is released unanswered
  EXPECT_EQ(answers[0].device_status, kOutputDeviceInternalError);
  EXPECT_EQ(answers[0].device_id, "speakers");
}

}  // namespace
}  // namespace media
