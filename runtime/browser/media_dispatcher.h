// The browser process's media dispatcher: the one object that is the engine's capture observer and
// media-stream UI provider. It keeps nothing: the application learns of capture through its
// permission handlers, and shows its own indicator. Made on first use, from any thread; deleted at
// process exit.
#ifndef BRONTILE_RUNTIME_BROWSER_MEDIA_DISPATCHER_H_
#define BRONTILE_RUNTIME_BROWSER_MEDIA_DISPATCHER_H_

#include "engine/browser/media/media_capture.h"

namespace runtime {

class MediaDispatcher : public engine::MediaCaptureObserver, public engine::MediaStreamUiProvider {
 public:
  MediaDispatcher() = default;
  MediaDispatcher(const MediaDispatcher&) = delete;
  MediaDispatcher& operator=(const MediaDispatcher&) = delete;

  engine::MediaStreamUiProvider* ui_provider() { return this; }

  // engine::MediaCaptureObserver:
  void OnRequestUpdate(int32_t process_id, int32_t frame_id, engine::MediaCaptureType type,
                       engine::MediaRequestState state) override {}
  void OnCreatingAudioStream(int32_t process_id, int32_t frame_id) override {}

  // engine::MediaStreamUiProvider: a started stream is written to the log while the engine's
  // capture-log feature is on.
  void OnStreamStarted(int32_t process_id, int32_t frame_id, const std::string& label,
                       const std::vector<engine::MediaCaptureDevice>& devices) override;
  void OnStreamStopped(const std::string& label) override {}
};

// The process's dispatcher, as the engine's capture observer.
MediaDispatcher* GetMediaDispatcher();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_MEDIA_DISPATCHER_H_
