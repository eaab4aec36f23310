// Media-stream requests of pages and the devices that answer them: the request record, a device
// (with what a display capture shows), the device sets of a reply, the desktop-media id that names
// a screen, a window or a page to capture with its text form, and the page-capture id text.
#ifndef BRONTILE_ENGINE_COMMON_MEDIA_STREAM_H_
#define BRONTILE_ENGINE_COMMON_MEDIA_STREAM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Media stream types a page may ask for.
enum MediaStreamType : int32_t {
  kNoMediaService = 0,
  kDeviceAudioCapture = 1,
  kDeviceVideoCapture = 2,
  kPageAudioCapture = 3,
  kPageVideoCapture = 4,
  kDesktopVideoCapture = 5,
  kDesktopAudioCapture = 6,
  kDisplayVideoCapture = 7,
  kDisplayAudioCapture = 8,
  kDisplayVideoCaptureThisPage = 9,
  kDisplayVideoCaptureSet = 10,
};

// Answers to a media request.
enum MediaRequestResult : int32_t {
  kMediaRequestOk = 0,
  kMediaPermissionDenied = 1,
  kMediaNoHardware = 4,
  // The capture could not be set up: nobody chose what to capture, or the choice was malformed.
  kMediaCaptureFailure = 8,
  kMediaNotSupported = 12,
};

struct MediaStreamRequest {
  int32_t render_process_id = -1;
  uint32_t render_frame_id = 0;
  std::string security_origin;
  int32_t audio_type = kNoMediaService;
  int32_t video_type = kNoMediaService;
  std::string requested_audio_device_id;
  std::string requested_video_device_id;
  bool user_gesture = false;
};

// What a display capture shows.
enum class DisplaySurface : int32_t { kMonitor = 0, kWindow = 1, kBrowserPage = 2 };
enum class CursorCaptureMode : int32_t { kNever = 0, kAlways = 1, kMotion = 2 };

// The captured page's handle as its capturer may see it.
struct CaptureHandle {
  std::optional<std::string> origin;
  std::string handle;
  friend bool operator==(const CaptureHandle&, const CaptureHandle&) = default;
};

struct DisplayMediaInfo {
  DisplaySurface display_surface = DisplaySurface::kMonitor;
  bool logical_surface = true;
  CursorCaptureMode cursor = CursorCaptureMode::kNever;
  std::optional<CaptureHandle> capture_handle;
  friend bool operator==(const DisplayMediaInfo&, const DisplayMediaInfo&) = default;
};

// What a page lets those who capture it see of it: its origin, a handle text, and for which
// capturing origins.
struct CaptureHandleConfig {
  bool expose_origin = false;
  std::string handle;
  bool all_origins_permitted = false;
  std::vector<std::string> permitted_origins;
};

struct MediaStreamDevice {
  int32_t type = kNoMediaService;
  std::string id;
  std::string name;
  std::optional<DisplayMediaInfo> display_media_info;
  friend bool operator==(const MediaStreamDevice&, const MediaStreamDevice&) = default;
};

// One stream's devices, and the streams of a reply.
struct StreamDevices {
  std::optional<MediaStreamDevice> audio_device;
  std::optional<MediaStreamDevice> video_device;
  friend bool operator==(const StreamDevices&, const StreamDevices&) = default;
};
using StreamDevicesSet = std::vector<StreamDevices>;

// A page's main frame by its renderer's host id and routing id.
struct PageFrameId {
  int32_t render_process_id = 0;
  int32_t main_frame_routing_id = 0;
  friend bool operator==(const PageFrameId&, const PageFrameId&) = default;
};

// Names a screen, a window or a page to capture. Text forms: "screen:<id>:<window id>",
// "window:<id>:<window id>" and, for a page, its page-capture id text.
struct DesktopMediaId {
  enum Type : int32_t { kNone = 0, kScreen = 1, kWindow = 2, kPage = 3 };
  Type type = kNone;
  int64_t id = 0;
  // The native window behind a screen or window source; 0 for none.
  int64_t window_id = 0;
  PageFrameId page;

  std::string ToString() const;
  // A text of no known form, or with numbers out of range, gives the none id.
  static DesktopMediaId Parse(std::string_view text);
  friend bool operator==(const DesktopMediaId&, const DesktopMediaId&) = default;
};

// "page-capture:<process id>:<routing id>", with ":no-local-echo" when the captured page's own
// sound is to be muted while captured.
std::string PageCaptureIdText(int32_t render_process_id, int32_t routing_id, bool disable_local_echo);
// False for any other text.
bool ParsePageCaptureId(std::string_view text, int32_t* render_process_id, int32_t* routing_id,
                        bool* disable_local_echo);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_MEDIA_STREAM_H_
