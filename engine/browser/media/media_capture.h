// What the engine tells its embedder about media capture: a capture observer hears how a page's
// capture requests go, and the media-stream UI provider is told when a granted stream starts and
// stops, to show whatever tells the user that capture is on. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_MEDIA_MEDIA_CAPTURE_H_
#define BRONTILE_ENGINE_BROWSER_MEDIA_MEDIA_CAPTURE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

enum class MediaCaptureType : int32_t {
  kNone = 0,
  kAudioCapture = 1,
  kVideoCapture = 2,
  kDisplayAudioCapture = 3,
  kDisplayVideoCapture = 4,
};

enum class MediaRequestState : int32_t {
  kNotRequested = 0,
  kRequested = 1,
  kPendingApproval = 2,
  kOpening = 3,
  kDone = 4,
  kClosing = 5,
  kError = 6,
};

struct MediaCaptureDevice {
  MediaCaptureType type = MediaCaptureType::kNone;
  std::string id;
  std::string name;
};

class MediaCaptureObserver {
 public:
  virtual ~MediaCaptureObserver() = default;
  // A frame's request for `type` moved to `state`.
  virtual void OnRequestUpdate(int32_t process_id, int32_t frame_id, MediaCaptureType type,
                               MediaRequestState state) = 0;
  // A frame is making an audio stream from a capture device.
  virtual void OnCreatingAudioStream(int32_t process_id, int32_t frame_id) = 0;
};

class MediaStreamUiProvider {
 public:
  virtual ~MediaStreamUiProvider() = default;
  // The stream `label` of the frame started with these devices.
  virtual void OnStreamStarted(int32_t process_id, int32_t frame_id, const std::string& label,
                               const std::vector<MediaCaptureDevice>& devices) = 0;
  virtual void OnStreamStopped(const std::string& label) = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_MEDIA_MEDIA_CAPTURE_H_
