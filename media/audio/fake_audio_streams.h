// Streams without a device, paced by the fake audio worker instead of a device clock:
// FakeRenderStream asks its source for one buffer per tick and drops it; FakeCaptureStream hands
// its callback one buffer per tick from a capture source on a thread of its own, "FakeAudioInput".
//
// The capture source is a beep unless the fake-input switch is given together with
// `fake-capture-file=PATH[,noloop]`: then it is that WAV file, looped unless "noloop" follows.
// Nothing but a WAV file is read from the path.
#ifndef BRONTILE_MEDIA_AUDIO_FAKE_AUDIO_STREAMS_H_
#define BRONTILE_MEDIA_AUDIO_FAKE_AUDIO_STREAMS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threading/thread.h"
#include "media/audio/audio_io.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/fake_audio_worker.h"

namespace media {

class AudioStreamManagerBase;

inline constexpr char kFakeCaptureFileSwitch[] = "fake-capture-file";
inline constexpr char kFakeCaptureThreadName[] = "FakeAudioInput";
inline constexpr char kFakeCaptureNoLoop[] = "noloop";
// Between the path and "noloop".
inline constexpr char kFakeCaptureFileSeparator = ',';

// Where a simulated capture stream's samples come from.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Fills the whole bus.
  virtual void Read(AudioSampleBus* bus) = 0;
};

// A WAV file's samples, channel c taken from file channel c modulo the file's channels and
// resampled linearly when the rates differ. Past the end: from the start again when looping, else
// silence. A file that does not read as WAV gives silence (and one error line).
class FileCaptureSource : public CaptureSource {
 public:
  FileCaptureSource(const AudioStreamParameters& params, std::string path, bool loop);
  void Read(AudioSampleBus* bus) override;
  bool loop() const { return loop_; }
  const std::string& path() const { return path_; }
  bool loaded() const { return !samples_.empty(); }

 private:
  AudioStreamParameters params_;
  std::string path_;
  bool loop_;
  std::vector<float> samples_;  // interleaved
  int channels_ = 0;
  int rate_ = 0;
  double position_ = 0.0;  // in file frames
};

// A 400 Hz beep of a tenth of a second every second.
class BeepCaptureSource : public CaptureSource {
 public:
  explicit BeepCaptureSource(const AudioStreamParameters& params);
  void Read(AudioSampleBus* bus) override;

 private:
  AudioStreamParameters params_;
  int64_t frame_ = 0;
};

// The source the switches choose, owned by the caller.
std::unique_ptr<CaptureSource> ChooseFakeCaptureSource(const AudioStreamParameters& params);

class FakeRenderStream : public AudioOutputStream {
 public:
  // `manager` gives the task runner and takes the stream back on Close (may be null in tests,
  // with `task_runner` given).
  FakeRenderStream(AudioStreamManagerBase* manager, const AudioStreamParameters& params,
                   std::shared_ptr<base::TaskRunner> task_runner = nullptr, FakeAudioWorker::Clock clock = nullptr);
  ~FakeRenderStream() override;

  bool Open() override;
  void Start(AudioSourceCallback* callback) override;
  void Stop() override;
  void SetVolume(double volume) override {}
  void GetVolume(double* volume) override { *volume = 0.0; }
  void Close() override;

  // One worker tick.
  void Tick(base::TimeTicks ideal_time, base::TimeTicks now);
  int64_t delay_offset_us() const { return delay_offset_us_; }
  const AudioSampleBus& bus() const { return *bus_; }

 private:
  AudioStreamManagerBase* manager_;
  int64_t delay_offset_us_;
  AudioSourceCallback* callback_ = nullptr;
  FakeAudioWorker worker_;
  std::unique_ptr<AudioSampleBus> bus_;
};

class FakeCaptureStream : public AudioInputStream {
 public:
  FakeCaptureStream(AudioStreamManagerBase* manager, const AudioStreamParameters& params);
  ~FakeCaptureStream() override;

  bool Open() override { return true; }
  void Start(Callback* callback) override;
  void Stop() override;
  void SetVolume(double volume) override { volume_ = volume; }
  double GetVolume() override { return volume_; }
  void Close() override;

 private:
  void ReadStep(base::TimeTicks ideal_time, base::TimeTicks now);

  AudioStreamManagerBase* manager_;
  std::mutex lock_;
  Callback* callback_ = nullptr;
  AudioStreamParameters params_;
  std::unique_ptr<FakeAudioWorker> worker_;
  std::unique_ptr<base::Thread> thread_;
  std::unique_ptr<CaptureSource> source_;
  std::unique_ptr<AudioSampleBus> bus_;
  std::atomic<double> volume_{1.0};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_FAKE_AUDIO_STREAMS_H_
