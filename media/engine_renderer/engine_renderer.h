// The renderer over the system media engine: its error reasons and how an error is reported, the
// export of the engine's composition surface, statistics polling, handing the media source to the
// engine, the rendering-mode names and the callback objects' threading model.
#ifndef BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_RENDERER_H_
#define BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_RENDERER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

#include "base/task/timer.h"
#include "base/time/time.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/engine_renderer/engine_media_source.h"
#include "media/playback/pipeline_interfaces.h"
#include "platform/media/media_engine.h"

namespace media {

enum class EngineRendererErrorReason : int32_t {
  kUnknown = 0,
  kDecryptorInInvalidState = 1,
  kFailedToSetSourceOnMediaEngine = 2,
  kFailedToSetCurrentTime = 3,
  kFailedToPlay = 4,
  kOnPlaybackError = 5,
  kOnEngineError = 6,
  kFailedToExitCompMode = 7,
  kFailedToSetVideoStreamEnabled = 8,
  kFailedToGetDcompSurface = 9,
  kFailedToGetSurfaceHandle = 10,
  kFailedToDuplicateHandle = 11,
  kFailedToCreateMediaEngine = 12,
  kFailedToCreateMediaSource = 13,
  kFailedToUpdateVideoStream = 14,
};
inline constexpr int kEngineRendererErrorReasonCount = 15;
std::string_view EngineRendererErrorReasonName(EngineRendererErrorReason reason);

// The one status code of every renderer error.
inline constexpr uint16_t kEngineRendererErrorCode = 8;
inline constexpr char kEngineSourceUrl[] = "engine://self";
inline constexpr uint32_t kLongPlaybackFrames = 5400;

// 0 "Window Composition", 1 "Frame Server", others "Unsupported render mode = <n>".
void RenderingModeName(int32_t mode, std::ostream& out);

// A descriptor that closes itself; storing and closing keep errno as it was.
class ScopedSurfaceHandle {
 public:
  ScopedSurfaceHandle() = default;
  explicit ScopedSurfaceHandle(int fd);
  ScopedSurfaceHandle(ScopedSurfaceHandle&& other) noexcept : fd_(other.release()) {}
  ScopedSurfaceHandle& operator=(ScopedSurfaceHandle&& other) noexcept;
  ~ScopedSurfaceHandle();
  int get() const { return fd_; }
  bool is_valid() const { return fd_ >= 0; }
  int release();

 private:
  void Reset(int fd);
  int fd_ = -1;
};

// What the renderer tells the pipeline.
class EngineRendererClient {
 public:
  virtual ~EngineRendererClient() = default;
  virtual void OnRendererError(MediaStatus status) = 0;
  virtual void OnStatisticsUpdate(const PlaybackStatistics& delta) = 0;
};

// A callback object handed to the engine: usable from any thread, and answering only the
// agile-object and marshaling interfaces besides its own.
class AgileCallbackObject {
 public:
  static const platform::Guid kAgileObjectInterface;
  static const platform::Guid kMarshalInterface;
  AgileCallbackObject();
  // 0 and this object for the two interfaces (no reference taken here), else E_NOINTERFACE.
  int32_t QueryInterface(const platform::Guid& interface_id, void** out);
  bool has_marshaler() const { return has_marshaler_; }

 private:
  bool has_marshaler_ = false;
};

class EngineRenderer {
 public:
  using SurfaceReply = std::function<void(MediaStatus status, ScopedSurfaceHandle handle)>;

  EngineRenderer(MediaEventLog* log, EngineRendererClient* client, std::shared_ptr<platform::MediaEngine> engine,
                 std::function<void()> long_playback_reporter);

  void set_media_source(std::shared_ptr<EngineMediaSource> source) { media_source_ = std::move(source); }
  void set_surface_size(uint32_t width, uint32_t height) {
    surface_width_ = width;
    surface_height_ = height;
  }

  void ReportRendererError(EngineRendererErrorReason reason, int32_t result,
                           const std::source_location& location = std::source_location::current());
  void GetCompositionSurfaceHandle(SurfaceReply reply);
  int32_t SetSourceOnEngine();
  void UpdateStatistics();
  // Runs UpdateStatistics every `period` on the current sequence until StopStatisticsPolling or
  // the renderer's end.
  void StartStatisticsPolling(base::TimeDelta period);
  void StopStatisticsPolling() { statistics_timer_.Stop(); }

  const PlaybackStatistics& last_statistics() const { return last_statistics_; }

 private:
  MediaEventLog* log_;
  EngineRendererClient* client_;
  std::shared_ptr<platform::MediaEngine> engine_;
  std::shared_ptr<EngineMediaSource> media_source_;
  int statistics_failures_ = 0;
  PlaybackStatistics last_statistics_ = InitMediaCounterRecord();
  bool long_playback_reported_ = false;
  std::function<void()> long_playback_reporter_;
  uint32_t surface_width_ = 1;
  uint32_t surface_height_ = 1;
  base::RepeatingTimer statistics_timer_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_RENDERER_H_
