// The audio output sink: opened with a format and a render callback it calls on its own
// real-time thread once per buffer.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_SINK_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_SINK_H_

#include <cstdint>

#include "base/time/time.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"

namespace media {

// Device status codes of sink information.
inline constexpr int32_t kOutputDeviceStatusOk = 0;
inline constexpr int32_t kOutputDeviceStatusErrorNotFound = 1;
inline constexpr int32_t kOutputDeviceStatusErrorNotAuthorized = 2;
inline constexpr int32_t kOutputDeviceStatusErrorTimedOut = 3;
inline constexpr int32_t kOutputDeviceStatusErrorInternal = 4;

class AudioRendererSink {
 public:
  class RenderCallback {
   public:
    // Fills `dest` for playout `delay` after `delay_timestamp`; returns the frames filled.
    virtual int Render(base::TimeDelta delay, base::TimeTicks delay_timestamp,
                       const AudioGlitchSummary& glitch_info, AudioSampleBus* dest) = 0;
    virtual void OnRenderError() = 0;

   protected:
    virtual ~RenderCallback() = default;
  };

  virtual ~AudioRendererSink() = default;
  virtual void Initialize(const AudioStreamParameters& params, RenderCallback* callback) = 0;
  // Opens the device and begins rendering; Pause and Play stop and resume the render calls.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual bool SetVolume(double volume) = 0;
  virtual AudioSinkDeviceInfo GetOutputDeviceInfo() = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_SINK_H_
