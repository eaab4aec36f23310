// What a sub-renderer reports to its owner: the media renderer's client operations plus
// configuration changes and whether the resource has video.
#ifndef BRONTILE_MEDIA_RENDERERS_RENDERER_REPORT_SINK_H_
#define BRONTILE_MEDIA_RENDERERS_RENDERER_REPORT_SINK_H_

#include "media/base/audio_stream_config.h"
#include "media/base/media_status.h"
#include "media/base/video_stream_config.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

// Not owned by the renderer; it outlives the renderer's initialisation and every report. All
// calls arrive on the renderer's sequence.
class RendererReportSink : public MediaRendererClient {
 public:
  virtual void OnAudioConfigChange(const AudioStreamConfig& config) = 0;
  virtual void OnVideoConfigChange(const VideoStreamConfig& config) = 0;
  virtual bool IsVideoStreamAvailable() = 0;

 protected:
  ~RendererReportSink() override = default;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_RENDERER_REPORT_SINK_H_
