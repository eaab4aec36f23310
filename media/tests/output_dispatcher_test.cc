// The pooled output dispatcher, its proxies and the fallback opener over a host whose streams
// record what is done to them; the simulated streams and the null sink; the audio thread's hang
// monitor on a hand-run clock.
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "base/threading/waitable_event.h"
#include "gtest/gtest.h"
#include "media/audio/audio_stream_manager.h"
#include "media/audio/audio_thread.h"
#include "media/audio/fake_audio_streams.h"
#include "media/audio/null_audio_sink.h"
#include "media/audio/output_dispatcher.h"
#include "media/tests/audio_task_runners.h"
#include "media/tests/ffmpeg_test_util.h"
#include "media/tests/scoped_audio_endpoints.h"

namespace media {
namespace {

using testing::ManualTaskRunner;
using testing::ScopedSwitch;

// Its format appears as 2 in the strings TestHost records, so the default request on device "usb"
// reads "2/480@usb".
AudioStreamParameters LowLatency(int frames = 480) {
  return AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000, frames);
}

// The stream calls into the host and the host creates streams, so the stream's Open() and Close()
// are defined only after both classes are complete.
class TestHost;

// A physical stream that records what is done to it; Close() gives it back to the host.
class TestStream : public AudioOutputStream {
 public:
  // Whether Open() succeeds is fixed when the stream is made; changing the host's `fails` later
  // affects only streams made after that.
  TestStream(TestHost* host, bool open_ok) : host_(host), open_ok_(open_ok) {}
  bool Open() override;
  // The callback is dropped: this stream never asks for audio, so a source in the dispatcher tests
  // can only be told about errors.
  void Start(AudioSourceCallback*) override { started = true; }
  void Stop() override { started = false; }
  void SetVolume(double v) override { volume = v; }
  void GetVolume(double* v) override { *v = volume; }
  void Close() override;

  bool started = false;
  double volume = 1.0;

 private:
  TestHost* host_;
  bool open_ok_;
};

// Writes one line per event, led by the log's id, into the host's list, so the events of several
// streams appear in one common order. The list belongs to the host, so a log must not outlive it.
class TestLog : public StreamLog {
 public:
  TestLog(std::vector<std::string>* events, int32_t id) : events_(events), id_(std::to_string(id)) {}
  void OnCreated(const AudioStreamParameters&, const std::string&) override { Add("created"); }
  void OnStarted() override { Add("started"); }
  void OnStopped() override { Add("stopped"); }
  void OnClosed() override { Add("closed"); }
  // to_string gives six decimals; the first four characters turn 0.250000 into "0.25".
  void OnSetVolume(double volume) override { Add("volume " + std::to_string(volume).substr(0, 4)); }

 private:
  void Add(const std::string& what) { events_->push_back(id_ + " " + what); }
  std::vector<std::string>* events_;
  std::string id_;
};

// Plays the manager for the dispatcher: it hands out recording streams, keeps the observer list
// and supplies a runner whose clock moves only when a test moves it. The tests read its counters
// and lists directly.
class TestHost : public OutputDispatcherHost {
 public:
  void AddOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) override { observers.push_back(observer); }
  void RemoveOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) override {
    std::erase(observers, observer);
  }
  std::unique_ptr<StreamLog> CreateAudioLog(StreamLogComponent component, int32_t id) override {
    EXPECT_EQ(component, StreamLogComponent::kOutputStream);
    log_ids.push_back(id);
    return std::make_unique<TestLog>(&events, id);
  }
  AudioOutputStream* MakeOutputStream(const AudioStreamParameters& params, const std::string& device_id,
                                      const StreamLogCallback&) override {
    // Recorded as format/frames@device before the refusal below, so refused requests show up too.
    // The default device has an empty id, which leaves nothing after the "@".
    made.push_back(std::to_string(static_cast<int>(params.format)) + "/" + std::to_string(params.frames_per_buffer) +
                   "@" + device_id);
    if (refuse) return nullptr;
    // Counts from creation, not from a successful Open(), and goes down only in Close(). A stream
    // that failed to open must therefore still be closed to bring the count back to zero.
    ++open_streams;
    return new TestStream(this, !fails(params, device_id));
  }
  std::shared_ptr<base::SequencedTaskRunner> GetDispatcherTaskRunner() override { return runner; }

  // Which opens fail, by the parameters and the device.
  std::function<bool(const AudioStreamParameters&, const std::string&)> fails = [](auto&, auto&) { return false; };
  // Gives no stream at all, whereas `fails` gives a stream whose Open() answers false.
  bool refuse = false;
  int opens = 0;
  int closes = 0;
  int open_streams = 0;
  std::vector<std::string> made;
  std::vector<int32_t> log_ids;
  std::vector<std::string> events;
  std::vector<OutputDeviceChangeObserver*> observers;
  // Tasks wait here until a test advances the clock, so the idle-close timer cannot fire on its
  // own.
  std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
};

bool TestStream::Open() {
  // Counts failed attempts as well.
  ++host_->opens;
  return open_ok_;
}
// The stream deletes itself, so its pointer is dead once this returns and Close() may be called
// only once.
void TestStream::Close() {
  ++host_->closes;
  --host_->open_streams;
  delete this;
}

class Source : public AudioSourceCallback {
 public:
  // Claims a full buffer without writing a sample, because only the delays and times handed in are
  // of interest here.
  int ProvideRenderAudio(int64_t delay_us, int64_t delay_timestamp_us, const AudioGlitchSummary&,
                         AudioSampleBus* dest) override {
    delays.push_back(delay_us);
    timestamps.push_back(delay_timestamp_us);
    provided.Signal();
    return dest->frames();
  }
  void ReportRenderError(int32_t type) override { errors.push_back(type); }
  std::vector<int64_t> delays;
  std::vector<int64_t> timestamps;
  std::vector<int32_t> errors;
  base::WaitableEvent provided{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

TEST(PooledOutputDispatcherTest, StoppedStreamsIdleAndAreLentAgain) {
  TestHost host;
  {
    // The last argument is the idle close delay in microseconds, here five seconds.
    PooledOutputDispatcher dispatcher(&host, LowLatency(), "usb", 5'000'000);
    // The dispatcher registers itself as an observer on construction; the end of the test checks
    // that it has left the list again.
    EXPECT_EQ(host.observers.size(), 1u);
    Source source;
    auto a = dispatcher.MakeProxy();
    auto b = dispatcher.MakeProxy();
    ASSERT_TRUE(a->Open());
    ASSERT_TRUE(b->Open());
    EXPECT_EQ(host.opens, 1);  // b found a's idle stream
    a->Start(&source);
    // a's start took the one idle stream, so this start needs a second physical stream, which gets
    // log id 1.
    b->Start(&source);
    EXPECT_EQ(a->state(), ProxyState::kPlaying);
    EXPECT_EQ(host.log_ids, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(dispatcher.idle_proxy_count(), 0u);

    a->Stop();
    // Stopping returns a's stream to the pool but leaves a open, so one stream and one proxy are
    // idle.
    EXPECT_EQ(dispatcher.idle_stream_count(), 1u);
    EXPECT_EQ(dispatcher.idle_proxy_count(), 1u);
    auto c = dispatcher.MakeProxy();
    // Set before the proxy has a stream, so the proxy keeps the value and applies it on Start():
    // "0 volume 0.25" comes just before the second "0 started".
    c->SetVolume(0.25);
    ASSERT_TRUE(c->Open());
    c->Start(&source);
    EXPECT_EQ(host.opens, 2);  // a's stream again, not a new one
    // The log stays with the physical stream and not with the proxy, so lending stream 0 to c
    // creates no third log and no second "0 created".
    EXPECT_EQ(host.log_ids.size(), 2u);
    EXPECT_EQ(dispatcher.idle_stream_count(), 0u);
    EXPECT_EQ(host.events, (std::vector<std::string>{"0 created", "0 volume 1.00", "0 started", "1 created",
                                                     "1 volume 1.00", "1 started", "0 stopped", "0 volume 0.25",
                                                     "0 started"}));
    EXPECT_TRUE(source.errors.empty());
    // Volume reaches only a playing proxy's stream.
    c->SetVolume(0.5);
    EXPECT_EQ(host.events.back(), "0 volume 0.50");
    // The stream a used now plays for c. Passing this volume on would change c's sound, so a only
    // remembers it.
    a->SetVolume(0.75);
    EXPECT_EQ(host.events.back(), "0 volume 0.50");
    EXPECT_EQ(a->volume(), 0.75);
    c->Close();
    b->Close();
    a->Close();
  }
  // Destruction closed every stream and left the manager's list.
  EXPECT_EQ(host.open_streams, 0);
  EXPECT_TRUE(host.observers.empty());
}

TEST(PooledOutputDispatcherTest, CloseIdleStreamsKeepsTheFirstOnes) {
  TestHost host;
  PooledOutputDispatcher dispatcher(&host, LowLatency(), "", 5'000'000);
  Source source;
  std::vector<std::unique_ptr<OutputStreamProxy>> proxies;
  for (int i = 0; i < 3; ++i) {
    proxies.push_back(dispatcher.MakeProxy());
    ASSERT_TRUE(proxies.back()->Open());
  }
  // The first start takes the idle stream left by the opens and the other two need new ones, so
  // log ids follow the order of starting.
  for (auto& proxy : proxies) proxy->Start(&source);
  EXPECT_EQ(host.log_ids, (std::vector<int32_t>{0, 1, 2}));
  for (auto& proxy : proxies) proxy->Stop();
  ASSERT_EQ(dispatcher.idle_stream_count(), 3u);
  // Drops the events of starting and stopping, so that only the closes remain to be compared.
  host.events.clear();

  // The argument is how many idle streams to keep, not how many to close: 3 of three closes none,
  // while 1 closes two.
  dispatcher.CloseIdleStreams(3);
  EXPECT_EQ(host.closes, 0);
  dispatcher.CloseIdleStreams(1);
  EXPECT_EQ(host.closes, 2);
  EXPECT_EQ(dispatcher.idle_stream_count(), 1u);
  EXPECT_EQ(dispatcher.log_count(), 1u);
  // The first idle stream is the one started first (stream 0): starting again needs no open.
  EXPECT_EQ(host.events, (std::vector<std::string>{"1 closed", "2 closed"}));

  // Nothing happens for the close delay: the timer closes the rest.
  host.runner->RunUntil(host.runner->now + base::Microseconds(4'999'999));
  EXPECT_EQ(host.closes, 2);
  // This last microsecond completes the 5'000'000 of the close delay, and a task due at exactly
  // that time runs. The clock is the runner's own, so the test does not really wait.
  host.runner->RunUntil(host.runner->now + base::Microseconds(1));
  EXPECT_EQ(host.closes, 3);
  EXPECT_EQ(dispatcher.log_count(), 0u);
  for (auto& proxy : proxies) proxy->Close();
  // Drops what is still queued without running it, while host and dispatcher still exist.
  host.runner->DropPendingTasks();
}

TEST(PooledOutputDispatcherTest, DeviceChangeClosesIdleStreams) {
  TestHost host;
  PooledOutputDispatcher dispatcher(&host, LowLatency(), "", 5'000'000);
  auto proxy = dispatcher.MakeProxy();
  ASSERT_TRUE(proxy->Open());
  ASSERT_EQ(host.observers.size(), 1u);
  // Calls the observer directly, as the manager would. The clock is not advanced, so the close
  // cannot come from the timer.
  host.observers[0]->OnOutputDeviceChange();
  EXPECT_EQ(host.closes, 1);
  // The proxy is still open although the stream its Open() created is gone: an open proxy holds no
  // stream of its own until it starts.
  proxy->Close();
  host.runner->DropPendingTasks();
}

TEST(OutputStreamProxyTest, FailsWithoutAStreamOrADispatcher) {
  const struct {
    const char* name;
    bool dispatcher_gone;
    bool refuse;
    bool open_fails;
  } cases[] = {
      {"dispatcher gone", true, false, false},
      {"no stream made", false, true, false},
      {"stream does not open", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.refuse = c.refuse;
    host.fails = [&c](auto&, auto&) { return c.open_fails; };
    auto dispatcher = std::make_unique<PooledOutputDispatcher>(&host, LowLatency(), "", 5'000'000);
    std::unique_ptr<OutputStreamProxy> proxy = dispatcher->MakeProxy();
    // The proxy outlives its dispatcher here, so it has to notice by itself that there is nobody
    // left to ask for a stream.
    if (c.dispatcher_gone) dispatcher.reset();
    EXPECT_FALSE(proxy->Open());
    EXPECT_EQ(proxy->state(), ProxyState::kOpenFailed);
    Source source;
    // Starting after a failed open must not go unnoticed by the source: it gets exactly one error,
    // of type 0, and the proxy moves on to its own failure state.
    proxy->Start(&source);
    EXPECT_EQ(proxy->state(), ProxyState::kStartFailed);
    EXPECT_EQ(source.errors, std::vector<int32_t>{0});
    // No stream was left open by the failed open.
    EXPECT_EQ(host.open_streams, 0);
    proxy.reset();
    host.runner->DropPendingTasks();
  }
}

TEST(FallbackOutputOpenerTest, FirstOpenFallsBackInOrder) {
  // Low latency fails on "usb"; `high_latency_fails` makes the default device fail too.
  const struct {
    const char* name;
    AudioStreamParameters preferred;
    bool low_latency_fails;
    bool high_latency_fails;
    bool fake_fails;
    bool opened;
    // The bucket expected in the outcome histogram: 3 for the preferred parameters, 2 for high
    // latency on the default device, 1 for simulated output and 0 when nothing opened.
    int outcome;  // -1: none
    // Three cases: false and true expect one sample in that bucket, no value expects no sample at
    // all.
    std::optional<bool> fallback_used;
    // The requests in the order they were tried, with formats going from 2 (low latency) over 1
    // (linear) to 0 (simulated). The second step uses at least 2048 frames: 480 is raised to it,
    // 4096 is kept.
    std::vector<std::string> made;  // format/frames@device
  } cases[] = {
      {"preferred opens", LowLatency(), false, false, false, true, 3, false, {"2/480@usb"}},
      {"480 frames fall back to 2048", LowLatency(), true, false, false, true, 2, true, {"2/480@usb", "1/2048@"}},
      {"4096 frames stay", LowLatency(4096), true, false, false, true, 2, true, {"2/4096@usb", "1/4096@"}},
      {"simulated on the device", LowLatency(), true, true, false, true, 1, true,
       {"2/480@usb", "1/2048@", "0/512@usb"}},
      {"nothing opens", LowLatency(), true, true, true, false, 0, true, {"2/480@usb", "1/2048@", "0/512@usb"}},
      {"high latency asked: no fallback",
       AudioStreamParameters(AudioStreamFormat::kLinearPcm, ChannelLayout::kStereo, 48000, 480), true, true, false,
       false, -1, std::nullopt, {"1/480@usb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::HistogramTester histograms;
    TestHost host;
    host.fails = [&c](const AudioStreamParameters& p, const std::string& device) {
      // Has to come first: the simulated stream is also requested on "usb" and would otherwise
      // fail along with low latency. The device, not the format, decides the rest, so the linear
      // request on "usb" in the last row fails through low_latency_fails.
      if (p.format == AudioStreamFormat::kFake) return c.fake_fails;
      if (device == "usb") return c.low_latency_fails;
      return c.high_latency_fails;
    };
    // The clients' own parameters: the simulated fallback takes them.
    const AudioStreamParameters input(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kMono, 44100, 512);
    {
      // The clients' 512 frames differ from the preferred 480, so "0/512@usb" in the list proves
      // which set the simulated stream was given.
      FallbackOutputOpener opener(&host, input, c.preferred, "usb", 5'000'000);
      auto proxy = opener.MakeProxy();
      EXPECT_EQ(proxy->Open(), c.opened);
      EXPECT_EQ(host.made, c.made);
      if (c.outcome >= 0) {
        // The total is checked beside the bucket, so an extra sample for an intermediate step
        // would be caught.
        EXPECT_EQ(histograms.GetTotalCount(kOpenOutcomeHistogram), 1);
        EXPECT_EQ(histograms.GetBucketCount(kOpenOutcomeHistogram, c.outcome), 1);
      } else {
        EXPECT_EQ(histograms.GetTotalCount(kOpenOutcomeHistogram), 0);
      }
      if (c.fallback_used) {
        EXPECT_EQ(histograms.GetTotalCount(kFallbackUsedHistogram), 1);
        EXPECT_EQ(histograms.GetBucketCount(kFallbackUsedHistogram, *c.fallback_used ? 1 : 0), 1);
      } else {
        EXPECT_EQ(histograms.GetTotalCount(kFallbackUsedHistogram), 0);
      }
      if (c.opened) {
        // The device is what follows the "@" of the last request: "1/2048@" gives the empty
        // default id, "0/512@usb" gives "usb".
        EXPECT_EQ(opener.inner()->device_id(), c.made.back().substr(c.made.back().find('@') + 1));
      }
      // Called after a failed open as well, so closing such a proxy has to be harmless.
      proxy->Close();
    }
    EXPECT_EQ(host.open_streams, 0);
    host.runner->DropPendingTasks();
  }
}

TEST(FallbackOutputOpenerTest, LaterOpensUseTheDispatcherThatOpened) {
  const struct {
    bool fails_later;
    // Opens after the first successful one use their own buckets: 9 when they work, 8 when they
    // fail.
    int outcome;
  } cases[] = {{false, 9}, {true, 8}};
  for (const auto& c : cases) {
    base::HistogramTester histograms;
    TestHost host;
    FallbackOutputOpener opener(&host, LowLatency(), LowLatency(), "usb", 5'000'000);
    auto first = opener.MakeProxy();
    ASSERT_TRUE(first->Open());
    Source source;
    first->Start(&source);  // the idle stream is taken: the next open needs a stream of its own
    // Switched only after the first open has worked, so it decides the second open alone.
    host.fails = [&c](auto&, auto&) { return c.fails_later; };
    auto second = opener.MakeProxy();
    EXPECT_EQ(second->Open(), !c.fails_later);
    EXPECT_EQ(histograms.GetBucketCount(kOpenOutcomeHistogram, c.outcome), 1);
    EXPECT_EQ(histograms.GetTotalCount(kFallbackUsedHistogram), 1);  // the first open's only
    // Both rows expect the same two requests: even when the later open fails, no high-latency or
    // simulated stream is tried.
    EXPECT_EQ(host.made, (std::vector<std::string>{"2/480@usb", "2/480@usb"}));
    second->Close();
    first->Close();
    host.runner->DropPendingTasks();
  }
}

// ---- Simulated streams ----

TEST(FakeRenderStreamTest, TickDelayIsTheOffsetPlusTheTimeUntilTheIdealTime) {
  // Keeps posted tasks without running them, so the source is fed only by the Tick() calls made
  // below.
  auto runner = std::make_shared<testing::QueueRunner>();
  const AudioStreamParameters params = LowLatency();
  FakeRenderStream stream(nullptr, params, runner);
  EXPECT_EQ(stream.delay_offset_us(), 20'000);  // two buffers of 480 frames at 48 kHz
  ASSERT_TRUE(stream.Open());
  Source source;
  stream.Start(&source);
  const base::TimeTicks now = base::TimeTicks::FromInternalValue(1'000'000);
  // The delay never drops below the offset: an ideal time 3 ms in the past counts as 0 and gives
  // 20'000, while one 5 ms ahead gives 20'000 + 5'000 = 25'000.
  const struct {
    int64_t ideal_minus_now_us;
    int64_t delay_us;
  } cases[] = {{-3'000, 20'000}, {0, 20'000}, {5'000, 25'000}};
  for (const auto& c : cases) stream.Tick(now + base::Microseconds(c.ideal_minus_now_us), now);
  ASSERT_EQ(source.delays.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(source.delays[i], cases[i].delay_us);
    // The source gets the current time as its timestamp, not the ideal one, so it is the same for
    // all three ticks.
    EXPECT_EQ(source.timestamps[i], now.ToInternalValue());
  }
  stream.Stop();
  runner->tasks.clear();  // the queued tick holds the worker, which holds the runner
}

TEST(FakeCaptureSourceTest, TheSwitchesChooseTheSource) {
  // Spaces around the path and the option are dropped. Looping ends only for exactly "noloop"
  // after a single comma: other letter case or a further part leaves it on. A path that is empty
  // after trimming gives the beep.
  const struct {
    const char* value;  // null: no fake-capture-file switch
    bool fake_input;
    bool file;
    bool loop;
    const char* path;
  } cases[] = {
      {nullptr, true, false, false, ""},
      {"/tmp/a.wav", true, true, true, "/tmp/a.wav"},
      {" /tmp/a.wav , noloop ", true, true, false, "/tmp/a.wav"},
      {"/tmp/a.wav,noloop,more", true, true, true, "/tmp/a.wav"},
      {"/tmp/a.wav,NoLoop", true, true, true, "/tmp/a.wav"},
      {" , ", true, false, false, ""},
      // A path from the command line is read only with simulated input asked for.
      {"/tmp/a.wav", false, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    // Set only in rows that need them, and destroyed at the end of the pass, so that one row's
    // switches do not reach the next.
    std::optional<ScopedSwitch> file;
    std::optional<ScopedSwitch> fake;
    if (c.value) file.emplace(kFakeCaptureFileSwitch, c.value);
    if (c.fake_input) fake.emplace(kFakeAudioInputSwitch);
    std::unique_ptr<CaptureSource> source = ChooseFakeCaptureSource(LowLatency());
    auto* file_source = dynamic_cast<FileCaptureSource*>(source.get());
    EXPECT_EQ(file_source != nullptr, c.file);
    // Every row must give one of the two sources; a null or some third kind would fail here or in
    // the check above.
    EXPECT_EQ(dynamic_cast<BeepCaptureSource*>(source.get()) != nullptr, !c.file);
    if (file_source) {
      EXPECT_EQ(file_source->loop(), c.loop);
      EXPECT_EQ(file_source->path(), c.path);
    }
  }
}

TEST(FakeCaptureSourceTest, FileLoopsOrEndsInSilence) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string wav = dir.GetPath().Append("sine.wav").value();
  testing::Capture("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.01 "
                   "-c:a pcm_f32le -y '" + wav + "'");
  // The expected samples are read back from the file itself. It stores 32-bit floats, so nothing
  // is converted and the comparison below can be exact.
  const std::string raw = testing::Capture("ffmpeg -nostdin -v error -i '" + wav + "' -f f32le -");
  // 0.01 s at 48000 Hz is 480 samples of four bytes.
  ASSERT_EQ(raw.size(), 480u * 4);
  std::vector<float> file(480);
  std::memcpy(file.data(), raw.data(), raw.size());
  // 256 does not divide 480, so the second read covers frames 256 to 511 and crosses the end of
  // the file within one buffer.
  const AudioStreamParameters params(AudioStreamFormat::kFake, ChannelLayout::kMono, 48000, 256);
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    // A fresh source for each pass, so that both start at the beginning of the file.
    FileCaptureSource source(params, wav, loop);
    ASSERT_TRUE(source.loaded());
    std::vector<float> read;
    auto bus = AudioSampleBus::Create(1, 256);
    for (int i = 0; i < 3; ++i) {
      source.Read(bus.get());
      read.insert(read.end(), bus->channel(0), bus->channel(0) + 256);
    }
    for (size_t f = 0; f < read.size(); ++f) {
      // Three reads give 768 frames. That is less than two rounds of 480, so f - 480 reaches at
      // most 287 and stays inside the file.
      const float want = f < 480 ? file[f] : (loop ? file[f - 480] : 0.0f);
      ASSERT_EQ(read[f], want) << f;
    }
  }
  // Anything but a WAV file is silence.
  const std::string text = dir.GetPath().Append("notes.txt").value();
  ASSERT_TRUE(base::WriteFile(base::FilePath(text), "not audio"));
  FileCaptureSource other(params, text, true);
  EXPECT_FALSE(other.loaded());
}

TEST(NullAudioSinkTest, TakesOnlySilenceAndPausesOnlyWhenPlaying) {
  auto runner = std::make_shared<testing::QueueRunner>();
  NullAudioSink sink(runner);
  // Zero is the one volume accepted of those tried here: a half and full volume are both refused.
  EXPECT_TRUE(sink.SetVolume(0.0));
  EXPECT_FALSE(sink.SetVolume(0.5));
  EXPECT_FALSE(sink.SetVolume(1.0));
  sink.Pause();  // not playing: nothing to stop
  EXPECT_TRUE(runner->tasks.empty());
}

// ---- The audio thread ----

TEST(AudioHangMonitorTest, CheckIntervalIsATimeoutThird) {
  // The division is on integers, so 10 gives 3 and not 3.33. A timeout of 0 is treated like a
  // missing one and takes the default, which avoids an interval of zero.
  const struct {
    std::optional<int64_t> timeout_us;
    int64_t interval_us;
  } cases[] = {
      {10, 3},
      {0, kDefaultAudioHangTimeoutUs / 3},
      {std::nullopt, kDefaultAudioHangTimeoutUs / 3},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<ManualTaskRunner>();
    // No audio runner is passed (nullptr). That works because the runner is never advanced in this
    // test, so no check gets to run.
    AudioHangMonitor::Owned monitor =
        AudioHangMonitor::Create(AudioHangAction::kRecordOnly, c.timeout_us, [runner] { return runner->now; }, nullptr,
                                 runner);
    EXPECT_EQ(monitor->check_interval_us(), c.interval_us);
    monitor.reset();
    runner->DropPendingTasks();
  }
}

TEST(AudioHangMonitorTest, StartsOnItsSequenceRecordsOneAndChecksEveryInterval) {
  base::HistogramTester histograms;
  auto runner = std::make_shared<ManualTaskRunner>();
  auto audio = std::make_shared<testing::QueueRunner>();
  AudioHangMonitor::Owned monitor =
      AudioHangMonitor::Create(AudioHangAction::kRecordOnly, 10, [runner] { return runner->now; }, audio, runner);
  EXPECT_EQ(histograms.GetTotalCount(kAudioThreadStatusHistogram), 0);  // started by a task of its sequence
  // Does not move the clock; it only runs what is already due, here the start task, which records
  // status 1.
  runner->RunUntil(runner->now);
  EXPECT_EQ(histograms.GetBucketCount(kAudioThreadStatusHistogram, 1), 1);
  // A timeout of 10 gives an interval of 3, so checks fall at 3, 6 and 9 us: three within these 9
  // us.
  runner->RunUntil(runner->now + base::Microseconds(9));
  EXPECT_EQ(monitor->checks(), 3u);
  // The audio thread answered every check: no other status.
  EXPECT_EQ(histograms.GetTotalCount(kAudioThreadStatusHistogram), 1);
  monitor.reset();
  runner->DropPendingTasks();
}

TEST(AudioHangMonitorTest, ASilentThreadIsHungOnceAndRecoversWhenItAnswers) {
  base::HistogramTester histograms;
  auto runner = std::make_shared<ManualTaskRunner>();
  auto audio = std::make_shared<testing::QueueRunner>();
  AudioHangMonitor::Owned monitor =
      AudioHangMonitor::Create(AudioHangAction::kRecordOnly, 30, [runner] { return runner->now; }, audio, runner);
  // A timeout of 30 gives checks every 10 us, so 60 us is twice the timeout.
  runner->RunUntil(runner->now + base::Microseconds(60));  // the audio runner never runs its tasks
  EXPECT_EQ(monitor->status(), AudioThreadStatus::kHung);
  // The checks go on after the timeout has passed, yet the hang is counted once and not again at
  // each later check.
  EXPECT_EQ(histograms.GetBucketCount(kAudioThreadStatusHistogram, 2), 1);
  // Only now do the queued tasks run and give the monitor its answers. The status changes at the
  // next check, so the clock has to move on by one interval.
  audio->RunAll();
  runner->RunUntil(runner->now + base::Microseconds(10));
  EXPECT_EQ(monitor->status(), AudioThreadStatus::kRecovered);
  EXPECT_EQ(histograms.GetBucketCount(kAudioThreadStatusHistogram, 3), 1);
  monitor.reset();
  runner->DropPendingTasks();
}

TEST(AudioThreadRunnerTest, RunsAudioThreadWatchedFromElsewhere) {
  AudioThreadRunner thread;
  ASSERT_TRUE(thread.task_runner());
  EXPECT_EQ(thread.task_runner(), thread.worker_task_runner());
  ASSERT_TRUE(thread.hang_monitor());
  // Compared as plain addresses, so the two pointers need not have the same type. The monitor
  // needs a runner of its own, because checks queued on a hung audio thread would never run.
  EXPECT_NE(static_cast<void*>(thread.hang_monitor()->monitor_runner().get()),
            static_cast<void*>(thread.task_runner().get()));
  std::string name;
  // Starts as true, so the expectation below can pass only if the task really ran and wrote its
  // answer.
  bool monitor_on_audio_thread = true;
  base::WaitableEvent done;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
                                   char buffer[32] = {};
                                   pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
                                   name = buffer;
                                   monitor_on_audio_thread =
                                       thread.hang_monitor()->monitor_runner()->RunsTasksInCurrentSequence();
                                   // Has to be the last step: the waiting thread reads both values
                                   // as soon as it is released.
                                   done.Signal();
                                 }));
  // The task writes to local variables by reference, so the test must not go on, or return, before
  // it has finished.
  done.Wait();
  EXPECT_EQ(name, kAudioThreadName);
  EXPECT_FALSE(monitor_on_audio_thread);
}

}  // namespace
}  // namespace media
