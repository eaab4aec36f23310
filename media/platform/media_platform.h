// The media platform: its libraries loaded and the platform started once per process, and three
// helpers of the layer shared with the decoders (device health, debug names, codec subtypes).
// On Linux the platform's libraries are FFmpeg's codec and format libraries.
#ifndef BRONTILE_MEDIA_PLATFORM_MEDIA_PLATFORM_H_
#define BRONTILE_MEDIA_PLATFORM_MEDIA_PLATFORM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/graphics_device.h"
#include "platform/shell/guid.h"

namespace media {

// The first part of the message of a library that cannot be loaded or a start that fails.
inline constexpr char kMediaPlatformUnavailable[] =
    "The media platform is unavailable: hardware and platform-provided decoding, the platform "
    "decryption module and the system media engine are turned off for this process";

// The platform's two libraries by absolute path, in load order.
const std::vector<std::string>& MediaPlatformLibraryPaths();

// Start-up codes: 0 started; a positive code is a success that still leaves it unstarted.
inline constexpr int32_t kMediaPlatformStartFailed = static_cast<int32_t>(0x80004005);

// The loading and start of the platform, each done once. The process has one (below); tests make
// their own with their libraries and start function.
class MediaPlatformInstance {
 public:
  // The start gives 0 when the platform runs; `shutdown` runs at teardown when it started.
  using StartFunction = std::function<int32_t()>;
  MediaPlatformInstance(std::vector<std::string> libraries, StartFunction start, std::function<void()> shutdown);
  // Shuts the platform down when it started.
  ~MediaPlatformInstance();
  MediaPlatformInstance(const MediaPlatformInstance&) = delete;
  MediaPlatformInstance& operator=(const MediaPlatformInstance&) = delete;

  // Loads every library in order, computed on the first call. A library given by a relative name
  // or one that cannot be loaded is logged as an error naming it, and the rest are not tried.
  bool PreloadLibraries();
  // False when the libraries are not there; otherwise whether the start, run once by the first
  // caller while the others wait, gave exactly 0.
  bool Start();

  int start_count() const { return start_count_.load(); }
  // The libraries loaded by the preload, in order.
  const std::vector<std::string>& loaded_libraries() const { return loaded_; }

 private:
  const std::vector<std::string> libraries_;
  StartFunction start_;
  std::function<void()> shutdown_;
  std::once_flag preload_once_;
  bool preloaded_ = false;
  std::vector<std::string> loaded_;
  std::once_flag start_once_;
  bool started_ = false;
  std::atomic<int> start_count_{0};
};

// The process's loader over MediaPlatformLibraryPaths(): the start asks both libraries for their
// versions and holds a named semaphore while the platform runs; shut down at exit.
bool PreloadMediaPlatformLibraries();
// The same question for callers that only need the libraries (the decoders' loader).
bool LoadMediaPlatformLibraries();
bool StartMediaPlatform();

// The device shared with the decoders, replaced when lost. Hands the device out through `out`
// (when given) and answers its removal reason, or 0xC00D36BB when there was none; when the
// re-creation fails, `out` is cleared and that code is still the answer.
inline constexpr int32_t kMediaPlatformUnexpected = static_cast<int32_t>(0xC00D36BB);
int32_t EnsureGraphicsDevice(platform::GraphicsDeviceManager& manager,
                             std::shared_ptr<platform::GraphicsDevice>* out);

// The debug-object-name key of graphics objects.
extern const platform::Guid kGraphicsDebugObjectNameKey;
int32_t SetGraphicsObjectDebugName(platform::GraphicsDeviceChild& object, const char* name);

// The platform's video subtype of a codec (and, for Dolby Vision, its profile); all zero for a
// codec the platform has no subtype for.
platform::Guid VideoCodecToPlatformSubtype(int32_t codec, int32_t profile);

}  // namespace media

#endif  // BRONTILE_MEDIA_PLATFORM_MEDIA_PLATFORM_H_
