// Output streams pooled per configuration, and the clients' streams over them.
//
// A PooledOutputDispatcher owns the physical streams for one device id and one set of parameters
// and lends them to OutputStreamProxy objects, each bound to a physical stream only while it
// plays. Streams no proxy plays stay open in an idle list (a stack) and are closed by a restartable
// timer once nothing has happened for the close delay.
//
// A FallbackOutputOpener stands in front of one such dispatcher: when the first stream cannot be
// opened with low-latency parameters it retries with high-latency parameters of at least 2048
// frames on the default device, then with simulated output on its own device. It converts each
// client's audio to what the dispatcher opened when the two differ.
#ifndef BRONTILE_MEDIA_AUDIO_OUTPUT_DISPATCHER_H_
#define BRONTILE_MEDIA_AUDIO_OUTPUT_DISPATCHER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "media/audio/audio_io.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"

namespace media {

class OutputDeviceChangeObserver;
class OutputStreamProxy;

inline constexpr char kFallbackUsedHistogram[] = "Media.Audio.OutputFallbackUsed";
inline constexpr char kOpenOutcomeHistogram[] = "Media.Audio.OutputOpenOutcome";
// High-latency output asks for at least this many frames per buffer.
inline constexpr int32_t kMinHighLatencyFrames = 2048;

// What a dispatcher needs of the manager that made it.
class OutputDispatcherHost {
 public:
  virtual ~OutputDispatcherHost() = default;
  virtual void AddOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) = 0;
  virtual void RemoveOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) = 0;
  virtual std::unique_ptr<StreamLog> CreateAudioLog(StreamLogComponent component, int32_t component_id) = 0;
  // A physical stream, or null.
  virtual AudioOutputStream* MakeOutputStream(const AudioStreamParameters& params, const std::string& device_id,
                                              const StreamLogCallback& log_callback) = 0;
  // Where the dispatchers run (their timers fire there).
  virtual std::shared_ptr<base::SequencedTaskRunner> GetDispatcherTaskRunner() = 0;
};

enum class ProxyState : uint32_t {
  kCreated = 0,
  kOpened = 1,
  kPlaying = 2,
  kClosed = 3,
  kOpenFailed = 4,
  kStartFailed = 5,
};

// What a proxy asks of the dispatcher behind it.
class OutputDispatcher {
 public:
  explicit OutputDispatcher(OutputDispatcherHost* host) : host_(host) {}
  virtual ~OutputDispatcher() = default;
  OutputDispatcher(const OutputDispatcher&) = delete;
  OutputDispatcher& operator=(const OutputDispatcher&) = delete;

  virtual bool OpenStream() = 0;
  virtual bool StartStream(AudioSourceCallback* callback, OutputStreamProxy* proxy) = 0;
  virtual void StopStream(OutputStreamProxy* proxy) = 0;
  virtual void StreamVolumeSet(OutputStreamProxy* proxy, double volume) = 0;
  // The proxy will not play again.
  virtual void CloseStream(OutputStreamProxy* proxy) = 0;
  // A new proxy over this dispatcher, owned by the caller.
  virtual std::unique_ptr<OutputStreamProxy> MakeProxy() = 0;

  OutputDispatcherHost* host() const { return host_; }

 private:
  OutputDispatcherHost* host_;
};

class PooledOutputDispatcher : public OutputDispatcher {
 public:
  PooledOutputDispatcher(OutputDispatcherHost* host, const AudioStreamParameters& params, std::string device_id,
                         int64_t close_delay_us);
  ~PooledOutputDispatcher() override;

  bool OpenStream() override;
  bool StartStream(AudioSourceCallback* callback, OutputStreamProxy* proxy) override;
  void StopStream(OutputStreamProxy* proxy) override;
  void StreamVolumeSet(OutputStreamProxy* proxy, double volume) override;
  void CloseStream(OutputStreamProxy* proxy) override;
  std::unique_ptr<OutputStreamProxy> MakeProxy() override;

  // Closes the idle streams beyond the first `keep`.
  void CloseIdleStreams(size_t keep);
  // Idle streams, closed at once (the device they were opened on may be gone).
  void OnDeviceChange();

  const AudioStreamParameters& params() const { return params_; }
  const std::string& device_id() const { return device_id_; }
  uint64_t idle_proxy_count() const { return idle_proxies_; }
  size_t idle_stream_count() const { return idle_streams_.size(); }
  size_t playing_count() const { return playing_.size(); }
  size_t log_count() const { return logs_.size(); }
  bool close_timer_running() const { return close_timer_.IsRunning(); }
  // Runs the close timer's task now.
  void FireCloseTimerForTesting() { close_timer_.FireNow(); }

 private:
  class DeviceChangeListener;
  bool CreateAndOpenPhysicalStream();
  void StopPhysicalStream(AudioOutputStream* stream);
  void RestartCloseTimer();
  StreamLog* LogOf(AudioOutputStream* stream);

  AudioStreamParameters params_;
  std::string device_id_;
  uint64_t idle_proxies_ = 0;
  std::vector<AudioOutputStream*> idle_streams_;
  int64_t close_delay_us_;
  base::OneShotTimer close_timer_;
  std::vector<std::pair<OutputStreamProxy*, AudioOutputStream*>> playing_;  // by proxy address
  std::vector<std::pair<AudioOutputStream*, std::unique_ptr<StreamLog>>> logs_;  // by stream address
  uint32_t next_stream_id_ = 0;
  std::unique_ptr<DeviceChangeListener> listener_;
  base::WeakReferenceFactory<PooledOutputDispatcher> weak_factory_{this};
};

class FallbackOutputOpener : public OutputDispatcher {
 public:
  // `input_params` are what the clients give; `output_params` what is preferred for the device.
  // Makes the recorder of one played stream (its parameters as played); empty: nothing recorded.
  using DebugRecordingCallback = std::function<std::function<void(const AudioSampleBus&)>(const AudioStreamParameters&)>;
  FallbackOutputOpener(OutputDispatcherHost* host, const AudioStreamParameters& input_params,
                       const AudioStreamParameters& output_params, std::string device_id, int64_t close_delay_us,
                       DebugRecordingCallback debug_recording = {});
  ~FallbackOutputOpener() override;

  bool OpenStream() override;
  bool StartStream(AudioSourceCallback* callback, OutputStreamProxy* proxy) override;
  void StopStream(OutputStreamProxy* proxy) override;
  void StreamVolumeSet(OutputStreamProxy* proxy, double volume) override;
  void CloseStream(OutputStreamProxy* proxy) override;
  std::unique_ptr<OutputStreamProxy> MakeProxy() override;

  const AudioStreamParameters& output_params() const { return output_params_; }
  PooledOutputDispatcher* inner() const { return dispatcher_.get(); }

 private:
  class Converter;
  class RecordingTap;
  bool OpenWithFallback();
  void MakeDispatcher(const std::string& device_id);
  // Every fallback failed: the preferred parameters are tried again on the next open.
  void Restore();
  void StopConverter(OutputStreamProxy* proxy);

  std::unique_ptr<PooledOutputDispatcher> dispatcher_;
  std::vector<std::pair<OutputStreamProxy*, std::unique_ptr<Converter>>> converters_;
  // What each proxy's stream plays, handed to its recorder; made at the stream's first start.
  std::vector<std::pair<OutputStreamProxy*, std::unique_ptr<RecordingTap>>> taps_;
  DebugRecordingCallback debug_recording_;
  int64_t close_delay_us_;
  AudioStreamParameters input_params_;
  AudioStreamParameters output_params_;
  AudioStreamParameters preferred_params_;
  std::string device_id_;
  base::WeakReferenceFactory<FallbackOutputOpener> weak_factory_{this};
};

// A client's output stream. Open, start, stop, volume and close go to the dispatcher; without one
// (it is gone) open and start fail.
class OutputStreamProxy : public AudioOutputStream {
 public:
  explicit OutputStreamProxy(base::WeakReference<OutputDispatcher> dispatcher);
  // Closes when not closed.
  ~OutputStreamProxy() override;

  bool Open() override;
  void Start(AudioSourceCallback* callback) override;
  void Stop() override;
  void SetVolume(double volume) override;
  void GetVolume(double* volume) override { *volume = volume_; }
  void Close() override;

  ProxyState state() const { return state_; }
  double volume() const { return volume_; }

 private:
  base::WeakReference<OutputDispatcher> dispatcher_;
  ProxyState state_ = ProxyState::kCreated;
  double volume_ = 1.0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_OUTPUT_DISPATCHER_H_
