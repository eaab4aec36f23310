// The device streams the audio stream manager makes, the callbacks they exchange audio through,
// and the per-stream log that records what happens to each.
//
// Streams come from the manager and go back to it: Close() releases the stream through the
// manager, which deletes it; nothing else deletes a stream.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_IO_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_IO_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/win/low_latency_output_stream.h"

namespace media {

// What an output stream plays: asked for one buffer at a time on the stream's own thread. The same
// interface as the low-latency stream's source.
using AudioSourceCallback = LowLatencyOutputStream::Source;

class AudioOutputStream {
 public:
  virtual ~AudioOutputStream() = default;
  virtual bool Open() = 0;
  virtual void Start(AudioSourceCallback* callback) = 0;
  virtual void Stop() = 0;
  virtual void SetVolume(double volume) = 0;
  virtual void GetVolume(double* volume) = 0;
  // Stops when started, then gives the stream back to its manager (which deletes it).
  virtual void Close() = 0;
};

class AudioInputStream {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void OnData(const AudioSampleBus& block, int64_t capture_time_us, double volume,
                        const AudioGlitchSummary& glitches) = 0;
    virtual void OnError() = 0;
  };
  virtual ~AudioInputStream() = default;
  virtual bool Open() = 0;
  virtual void Start(Callback* callback) = 0;
  virtual void Stop() = 0;
  virtual void SetVolume(double volume) = 0;
  virtual double GetVolume() = 0;
  virtual void Close() = 0;
};

// The log of one stream (the stream's creation, starts, stops, volume and its own log lines).
class StreamLog {
 public:
  virtual ~StreamLog() = default;
  virtual void OnCreated(const AudioStreamParameters& params, const std::string& device_id) = 0;
  virtual void OnStarted() = 0;
  virtual void OnStopped() = 0;
  virtual void OnClosed() = 0;
  virtual void OnError() {}
  virtual void OnSetVolume(double volume) = 0;
  virtual void OnLogMessage(const std::string& message) {}
};

// The component kinds a stream log is made for.
enum class StreamLogComponent : int32_t { kInputStream = 0, kInputController = 1, kOutputStream = 2 };

class AudioLogFactory {
 public:
  virtual ~AudioLogFactory() = default;
  virtual std::unique_ptr<StreamLog> CreateAudioLog(StreamLogComponent component, int32_t component_id) = 0;
};

// Log lines of a stream; empty when nobody listens.
using StreamLogCallback = std::function<void(const std::string&)>;

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_IO_H_
