// Debug recordings of audio streams: while recording is on, every buffer an input stream captures
// and every buffer an output stream plays is written to a WAV file of its own (32-bit float
// samples, the stream's rate and channels), named <base>.input.<id>.wav or <base>.output.<id>.wav.
//
//   AudioRecordingCallback record = manager->RegisterStream(AudioRecordingDirection::kInput, params);
//   record(bus);   // from any thread; writes only while recording is on
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_DEBUG_RECORDING_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_DEBUG_RECORDING_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "media/audio/audio_io.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"

namespace media {

enum class AudioRecordingDirection : int32_t { kInput = 0, kOutput = 1 };

// Takes one buffer of a stream; does nothing while recording is off.
using AudioRecordingCallback = std::function<void(const AudioSampleBus& bus)>;

class AudioDebugRecordingManager {
 public:
  AudioDebugRecordingManager();
  // Ends the files being written.
  ~AudioDebugRecordingManager();
  AudioDebugRecordingManager(const AudioDebugRecordingManager&) = delete;
  AudioDebugRecordingManager& operator=(const AudioDebugRecordingManager&) = delete;

  // Streams write from their next buffer on; `base_path` is the start of every file name. A
  // second enable with recording on changes nothing.
  void EnableDebugRecording(const std::string& base_path);
  // Ends every file being written; streams go on unrecorded.
  void DisableDebugRecording();
  bool recording() const;

  // A recorder for one stream: it owns its file, so it may outlive the manager.
  AudioRecordingCallback RegisterStream(AudioRecordingDirection direction, const AudioStreamParameters& params);

  // The files made so far, by stream id.
  std::map<int32_t, std::string> recordings() const;
  size_t recording_count() const { return recordings().size(); }
  base::WeakReference<AudioDebugRecordingManager> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  struct Shared;
  class Recorder;
  std::shared_ptr<Shared> shared_;
  std::vector<std::weak_ptr<Recorder>> recorders_;  // audio thread
  base::WeakReferenceFactory<AudioDebugRecordingManager> weak_factory_{this};
};

// An input stream that passes every call through and hands each captured buffer to a recorder
// before its client gets it.
class RecordingInputStream final : public AudioInputStream, private AudioInputStream::Callback {
 public:
  RecordingInputStream(AudioInputStream* inner, AudioRecordingCallback record);
  AudioInputStream* inner() const { return inner_; }

  bool Open() override { return inner_->Open(); }
  void Start(AudioInputStream::Callback* callback) override;
  void Stop() override { inner_->Stop(); }
  void SetVolume(double volume) override { inner_->SetVolume(volume); }
  double GetVolume() override { return inner_->GetVolume(); }
  // The inner stream's close releases both it and this wrapper.
  void Close() override;

 private:
  void OnData(const AudioSampleBus& block, int64_t capture_time_us, double volume,
              const AudioGlitchSummary& glitches) override;
  void OnError() override;

  AudioInputStream* inner_;
  AudioRecordingCallback record_;
  std::atomic<AudioInputStream::Callback*> client_{nullptr};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_DEBUG_RECORDING_H_
