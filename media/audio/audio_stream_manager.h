// The process's one entry point for opening device streams.
//
// AudioStreamManager owns the audio thread and names the most recently created manager process
// wide. AudioStreamManagerBase adds what every platform's manager shares: the limits on open
// streams (16 each way unless the platform says otherwise), the output-device-change observers,
// the open input streams, the dispatchers that pool output streams per configuration, the audio-log
// factory and the debug-recording manager. A platform manager supplies the device ids, the preferred
// parameters and the stream makers. Everything runs on the audio thread unless said otherwise.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_STREAM_MANAGER_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_STREAM_MANAGER_H_

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/audio/audio_debug_recording.h"
#include "media/audio/audio_device_ids.h"
#include "media/audio/audio_io.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/audio_thread.h"
#include "media/audio/output_dispatcher.h"
#include "platform/window/observer_pointers.h"

namespace media {

// No stream is opened at all, either way.
inline constexpr char kRefuseAudioStreamsSwitch[] = "refuse-audio-streams";
// Input streams are simulated (and only then does `fake-capture-file` apply).
inline constexpr char kFakeAudioInputSwitch[] = "fake-audio-input";
// Output streams are simulated.
inline constexpr char kFakeAudioOutputSwitch[] = "fake-audio-output";
// Frames per buffer that the user asks of output streams.
inline constexpr char kAudioBufferSizeSwitch[] = "audio-buffer-size";

inline constexpr char kInputStreamResultHistogram[] = "Media.Audio.InputStreamResult";
inline constexpr char kOutputStreamFormatHistogram[] = "Media.Audio.OutputStreamFormat";

inline constexpr int32_t kDefaultMaxOutputStreams = 16;
inline constexpr int32_t kMaxInputStreams = 16;
// What a dispatcher waits, without anything happening, before it closes its idle streams.
inline constexpr int64_t kDispatcherCloseDelayUs = 5'000'000;
// Appended to an input id that has no associated output device, as its group id.
inline constexpr char kInputGroupIdSuffix[] = "-input";

enum class InputStreamResult : int32_t {
  kCreated = 0,
  kRefused = 1,
  kInvalidParameters = 2,
  kTooManyStreams = 3,
  kNoStream = 4,
};

enum class OutputStreamFormatKind : int32_t {
  kBitstream = 0,
  kLinear = 1,
  kLowLatency = 2,
  kFakeForInvalidPreferred = 3,
  kFake = 4,
};

// Told when the output devices change (the default output device, one removed).
class OutputDeviceChangeObserver {
 public:
  virtual ~OutputDeviceChangeObserver() = default;
  virtual void OnOutputDeviceChange() = 0;
};


class AudioStreamManager {
 public:
  explicit AudioStreamManager(std::unique_ptr<AudioThreadRunner> audio_thread);
  virtual ~AudioStreamManager();
  AudioStreamManager(const AudioStreamManager&) = delete;
  AudioStreamManager& operator=(const AudioStreamManager&) = delete;

  // The most recently created manager (null before the first and after it is gone). Safe from
  // any thread.
  static AudioStreamManager* Get();

  AudioThreadRunner* audio_thread() const { return audio_thread_.get(); }
  const std::shared_ptr<base::SingleThreadTaskRunner>& GetTaskRunner() const { return audio_thread_->task_runner(); }
  const std::shared_ptr<base::SingleThreadTaskRunner>& GetWorkerTaskRunner() const {
    return audio_thread_->worker_task_runner();
  }

 protected:
  std::mutex lock_;

 private:
  std::unique_ptr<AudioThreadRunner> audio_thread_;
};

class AudioStreamManagerBase : public AudioStreamManager, public OutputDispatcherHost {
 public:
  AudioStreamManagerBase(std::unique_ptr<AudioThreadRunner> audio_thread, AudioLogFactory* log_factory);
  ~AudioStreamManagerBase() override;

  // The platform's manager, with its debug recording set up.
  static std::unique_ptr<AudioStreamManagerBase> Create(std::unique_ptr<AudioThreadRunner> audio_thread,
                                                        AudioLogFactory* log_factory);

  // On the audio thread; from elsewhere it posts itself there.
  void InitializeDebugRecording();
  AudioDebugRecordingManager* debug_recording_manager() const { return debug_recording_.get(); }

  // Null when refused, over the limit, or not made.
  AudioOutputStream* MakeOutputStream(const AudioStreamParameters& params, const std::string& device_id,
                                      const StreamLogCallback& log_callback) override;
  AudioInputStream* MakeInputStream(const AudioStreamParameters& params, const std::string& device_id,
                                    const StreamLogCallback& log_callback);
  // A client's stream over the dispatcher pooling the configuration.
  std::unique_ptr<OutputStreamProxy> MakeOutputStreamProxy(const AudioStreamParameters& params,
                                                           const std::string& device_id);
  // A stream goes back (its Close() calls these), and is deleted.
  void ReleaseOutputStream(AudioOutputStream* stream);
  void ReleaseInputStream(AudioInputStream* stream);

  AudioStreamParameters DefaultOutputParameters();
  std::string OutputGroupId(const std::string& output_device_id);
  std::string InputGroupId(const std::string& input_device_id);
  std::vector<AudioDeviceRecord> GetAudioDeviceDescriptions(bool is_input);

  void AddOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) override;
  void RemoveOutputDeviceChangeObserver(OutputDeviceChangeObserver* observer) override;
  // Tells the observers (on the audio thread).
  void NotifyAllOutputDeviceChangeListeners();

  std::unique_ptr<StreamLog> CreateAudioLog(StreamLogComponent component, int32_t component_id) override;
  std::shared_ptr<base::SequencedTaskRunner> GetDispatcherTaskRunner() override { return GetTaskRunner(); }

  // The user's frames per buffer: the switch's value when it parses and is not negative, else 0.
  static int BufferSizeSwitchValue();
  // Runs `callback` with "AUDIO: " and the formatted text (when the callback is set).
  static void SendStreamLogMessage(const StreamLogCallback& callback, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  int32_t max_output_streams() const { return max_output_streams_; }
  int32_t open_output_stream_count() const { return open_output_streams_; }
  int32_t open_input_stream_count() const { return static_cast<int32_t>(input_streams_.size()); }
  size_t dispatcher_count() const { return dispatchers_.size(); }
  OutputDispatcher* dispatcher_at(size_t index) const;

  // Platform operations.
  virtual bool HasAudioOutputDevices() = 0;
  virtual bool HasAudioInputDevices() = 0;
  virtual void GetAudioInputDeviceNames(std::vector<AudioDeviceEntry>* names) = 0;
  virtual void GetAudioOutputDeviceNames(std::vector<AudioDeviceEntry>* names) = 0;
  virtual std::string GetAssociatedOutputDeviceId(const std::string& input_device_id) { return {}; }
  virtual std::string GetDefaultInputDeviceId() { return {}; }
  virtual std::string GetDefaultOutputDeviceId() { return {}; }
  virtual std::string GetCommunicationsInputDeviceId() { return {}; }
  virtual std::string GetCommunicationsOutputDeviceId() { return {}; }
  virtual AudioStreamParameters GetInputStreamParameters(const std::string& device_id) = 0;
  // The parameters of one output device as it reports them (invalid when it cannot be asked).
  virtual AudioStreamParameters GetOutputStreamParameters(const std::string& device_id) = 0;
  virtual const char* GetName() = 0;

 protected:
  virtual AudioOutputStream* MakeLinearOutputStream(const AudioStreamParameters& params,
                                                    const StreamLogCallback& log_callback) = 0;
  virtual AudioOutputStream* MakeLowLatencyOutputStream(const AudioStreamParameters& params,
                                                        const std::string& device_id,
                                                        const StreamLogCallback& log_callback) = 0;
  virtual AudioOutputStream* MakeBitstreamOutputStream(const AudioStreamParameters& params,
                                                       const std::string& device_id,
                                                       const StreamLogCallback& log_callback) {
    return nullptr;
  }
  virtual AudioInputStream* MakeLinearInputStream(const AudioStreamParameters& params, const std::string& device_id,
                                                  const StreamLogCallback& log_callback) = 0;
  virtual AudioInputStream* MakeLowLatencyInputStream(const AudioStreamParameters& params,
                                                      const std::string& device_id,
                                                      const StreamLogCallback& log_callback) = 0;
  // What the platform prefers for output on `output_device_id` given what the client asked.
  virtual AudioStreamParameters GetPreferredOutputStreamParameters(const std::string& output_device_id,
                                                                   const AudioStreamParameters& input_params) = 0;

  void set_max_output_streams(int32_t max) { max_output_streams_ = max; }
  // Stops and deletes the dispatchers (a platform manager calls it first in its destructor).
  void Shutdown();

 private:
  struct DispatcherEntry {
    AudioStreamParameters input_params;
    AudioStreamParameters output_params;
    std::string device_id;
    std::unique_ptr<OutputDispatcher> dispatcher;
  };

  int32_t max_output_streams_ = kDefaultMaxOutputStreams;
  int32_t open_output_streams_ = 0;
  platform::ObserverPointerList<OutputDeviceChangeObserver> output_listeners_;
  std::set<AudioInputStream*> input_streams_;
  // The recording wrappers handed out for input streams, by the stream they wrap; each goes when
  // its stream is released.
  std::map<AudioInputStream*, std::unique_ptr<RecordingInputStream>> recording_wrappers_;
  AudioLogFactory* log_factory_;
  std::unique_ptr<AudioDebugRecordingManager> debug_recording_;
  std::vector<std::unique_ptr<DispatcherEntry>> dispatchers_;
  base::WeakReferenceFactory<AudioStreamManagerBase> weak_factory_{this};
};

// The platform's manager (the Windows one here).
std::unique_ptr<AudioStreamManagerBase> CreatePlatformAudioStreamManager(std::unique_ptr<AudioThreadRunner> audio_thread,
                                                                         AudioLogFactory* log_factory);

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_STREAM_MANAGER_H_
