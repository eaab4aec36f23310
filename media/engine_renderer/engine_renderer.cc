/*
 * Connects a system media engine to the pipeline: it hands the engine its source, exports the
 * composition surface as a file descriptor, and turns the engine's running counters into deltas
 * for the client. Surface failures pass through ReportRendererError, which sends one message to
 * the log and the client, before the waiting reply gets an error status. Source and statistics
 * failures take quieter paths: a returned code, or a limited number of log lines. Statistics state
 * lives in the renderer between polls, so each delta is measured against the last record that
 * differed. The source has to be set before SetSourceOnEngine is called.
 */
#include "media/engine_renderer/engine_renderer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "absl/strings/str_format.h"
#include "base/metrics/histogram.h"
#include "media/base/media_helpers.h"

namespace media {

namespace {

constexpr char kNoMediaSource[] = "No media source set";
constexpr char kStatisticsFailed[] = "Failed to get media engine statistics, hresult is ";
constexpr char kStatisticsSuppressed[] = "Later statistics failures of this media engine are not reported.";
static_assert(sizeof(kNoMediaSource) - 1 == 19 && sizeof(kStatisticsFailed) - 1 == 50 &&
              sizeof(kStatisticsSuppressed) - 1 == 64 && sizeof(kEngineSourceUrl) - 1 == 13);

// Starting value of the handle passed to the engine, so a call that reports success without
// writing a handle is still caught by the range check.
constexpr uint64_t kInvalidHandle = ~uint64_t{0};

// The cast to unsigned prints a negative code as its bit pattern: -2147467259 becomes 0x80004005.
std::string ResultText(int32_t result) { return absl::StrFormat("0x%08X", static_cast<uint32_t>(result)); }

// An errno as a failure code (the form that wraps a system error number).
int32_t FailureFromErrno(int error) {
  // The top bit makes the value negative, so it passes the `result < 0` failure tests; the mask
  // keeps the errno out of the upper half. EBADF (9) gives 0x80070009.
  return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFF));
}

}  // namespace

// The enumerator's value is the index into the table, so the names must stay in enum order and
// grow together with kEngineRendererErrorReasonCount. A value outside the range reads as
// "kUnknown" instead of indexing past the end.
std::string_view EngineRendererErrorReasonName(EngineRendererErrorReason reason) {
  static constexpr std::string_view kNames[kEngineRendererErrorReasonCount] = {
      "kUnknown",
      "kDecryptorInInvalidState",
      "kFailedToSetSourceOnMediaEngine",
      "kFailedToSetCurrentTime",
      "kFailedToPlay",
      "kOnPlaybackError",
      "kOnEngineError",
      "kFailedToExitCompMode",
      "kFailedToSetVideoStreamEnabled",
      "kFailedToGetDcompSurface",
      "kFailedToGetSurfaceHandle",
      "kFailedToDuplicateHandle",
      "kFailedToCreateMediaEngine",
      "kFailedToCreateMediaSource",
      "kFailedToUpdateVideoStream",
  };
  const int index = static_cast<int>(reason);
  return index >= 0 && index < kEngineRendererErrorReasonCount ? kNames[index] : kNames[0];
}

void RenderingModeName(int32_t mode, std::ostream& out) {
  if (mode == 0)
    out << "Window Composition";
  else if (mode == 1)
    out << "Frame Server";
  else
    out << "Unsupported render mode = " << mode;
}

ScopedSurfaceHandle::ScopedSurfaceHandle(int fd) { Reset(fd); }

// Takes the descriptor out of `other`, leaving it at -1, and closes the one held until now, so a
// descriptor has one owner at a time.
ScopedSurfaceHandle& ScopedSurfaceHandle::operator=(ScopedSurfaceHandle&& other) noexcept {
  if (this != &other) Reset(other.release());
  return *this;
}

ScopedSurfaceHandle::~ScopedSurfaceHandle() { Reset(-1); }

int ScopedSurfaceHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void ScopedSurfaceHandle::Reset(int fd) {
  const int saved = errno;
  // Resetting to the descriptor already held must not close it, since it stays in use.
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
  errno = saved;
}

const platform::Guid AgileCallbackObject::kAgileObjectInterface = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
const platform::Guid AgileCallbackObject::kMarshalInterface = {
    0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The free-threaded marshaler is the object itself here: any thread may call it.
AgileCallbackObject::AgileCallbackObject() : has_marshaler_(true) {}

// A null `out` is refused before anything is written. An unknown interface clears `*out`, so the
// caller is not left with a pointer from an earlier query.
int32_t AgileCallbackObject::QueryInterface(const platform::Guid& interface_id, void** out) {
  if (!out) return platform::kPlatformInvalidArgument;
  if (interface_id == kAgileObjectInterface || interface_id == kMarshalInterface) {
    *out = this;
    return 0;
  }
  *out = nullptr;
  return platform::kPlatformNoInterface;
}

// `log` and `client` are kept as raw pointers and must outlive the renderer. The engine is called
// without a null check and must be set. A null client drops error and statistics notices, and an
// empty reporter turns off the long-playback notice.
EngineRenderer::EngineRenderer(MediaEventLog* log, EngineRendererClient* client,
                               std::shared_ptr<platform::MediaEngine> engine, std::function<void()> long_playback_reporter)
    : log_(log), client_(client), engine_(std::move(engine)), long_playback_reporter_(std::move(long_playback_reporter)) {}

// The default `location` is evaluated at the call site, so the status points at the failing step
// and not at this function. Logging and the histogram happen even when there is no client.
void EngineRenderer::ReportRendererError(EngineRendererErrorReason reason, int32_t result,
                                         const std::source_location& location) {
  const std::string message =
      std::string(EngineRendererErrorReasonName(reason)) + ": the media engine failed (hr = " + ResultText(result) + ")";
  MEDIA_LOG(kError, log_) << message;
  base::RecordHistogramEnumeration("Media.EngineRenderer.ErrorReason", static_cast<int>(reason),
                                   kEngineRendererErrorReasonCount);
  if (client_) client_->OnRendererError(MakePipelineStatus(kEngineRendererErrorCode, message, location));
}

// Runs `reply` once on each path, before returning. On failure the client hears of the error
// first, then the reply gets an invalid handle.
void EngineRenderer::GetCompositionSurfaceHandle(SurfaceReply reply) {
  int32_t result = engine_->SetupSurface(surface_width_, surface_height_);
  if (result < 0) {
    ReportRendererError(EngineRendererErrorReason::kFailedToGetDcompSurface, result);
    return reply(MakePipelineStatus(kEngineRendererErrorCode), ScopedSurfaceHandle());
  }
  uint64_t handle = kInvalidHandle;
  result = engine_->GetSurfaceHandle(&handle);
  // A success code is not enough: the value must also fit a descriptor, because it is narrowed to
  // int below. Zero counts as no handle.
  if (result < 0 || handle == 0 || handle == kInvalidHandle || handle > INT32_MAX) {
    ReportRendererError(EngineRendererErrorReason::kFailedToGetSurfaceHandle, result);
    return reply(MakePipelineStatus(kEngineRendererErrorCode), ScopedSurfaceHandle());
  }
  // Duplicated within this process; the engine's handle is closed by the duplication.
  const int source = static_cast<int>(handle);
  // Picks the lowest free descriptor, and marks it to be closed on exec so that it does not leak
  // into child programs.
  const int duplicated = fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (duplicated < 0) {
    // Read at once, because the logging inside the report may change errno.
    const int error = errno;
    ReportRendererError(EngineRendererErrorReason::kFailedToDuplicateHandle, FailureFromErrno(error));
    return reply(MakePipelineStatus(kEngineRendererErrorCode), ScopedSurfaceHandle());
  }
  // The duplicate refers to the same open file, so closing the source leaves the surface reachable
  // through the handle given to the reply.
  close(source);
  reply(MediaStatus(), ScopedSurfaceHandle(duplicated));
}

int32_t EngineRenderer::SetSourceOnEngine() {
  if (!media_source_) {
    MEDIA_LOG(kError, log_) << kNoMediaSource;
    return platform::kPlatformInvalidState;
  }
  // The source object goes in before the URL; if it is refused, the URL is not set and the
  // engine's code goes back to the caller.
  const int32_t result = engine_->SetCurrentSource(media_source_);
  if (result < 0) return result;
  return engine_->SetSource(u"engine://self");
}

// The timer is the last member declared and so the first destroyed, which ends the polling while
// the members it reads still exist.
void EngineRenderer::StartStatisticsPolling(base::TimeDelta period) {
  // The timer is a member: its task never outlives the renderer.
  statistics_timer_.Start(base::SourceLocation::Current(), period, base::BindRepeating([this] { UpdateStatistics(); }));
}

void EngineRenderer::UpdateStatistics() {
  platform::MediaEngineStatistics engine_statistics;
  const int32_t result = engine_->GetStatistics(&engine_statistics);
  if (result < 0) {
    // The count is not reset by a later success, so a renderer logs three failures in its whole
    // life. The third carries the notice that later ones stay silent.
    if (statistics_failures_ <= 2) {
      ++statistics_failures_;
      MEDIA_LOG(kWarning, log_) << (statistics_failures_ == 3 ? std::string(kStatisticsSuppressed) + " " : "")
                                << kStatisticsFailed
                                << ResultText(result);
    }
    return;
  }
  PlaybackStatistics record = InitMediaCounterRecord();
  record.video_frames_decoded = engine_statistics.frames_presented;
  record.video_frames_dropped = engine_statistics.frames_dropped;
  // Checked against the running total, not the delta. The flag is set before the call, so the
  // reporter runs at most once even if it leads back here.
  if (!long_playback_reported_ && long_playback_reporter_ && record.video_frames_decoded >= kLongPlaybackFrames) {
    long_playback_reported_ = true;
    long_playback_reporter_();
  }
  if (record == last_statistics_) return;
  PlaybackStatistics delta = InitMediaCounterRecord();
  // Clamps at zero, because unsigned subtraction would wrap to a huge number when the engine's
  // counter goes down: 10 then 7 gives 0, not 4294967293.
  const auto difference = [](uint32_t now, uint32_t before) { return now > before ? now - before : 0u; };
  delta.video_frames_decoded = difference(record.video_frames_decoded, last_statistics_.video_frames_decoded);
  delta.video_frames_dropped = difference(record.video_frames_dropped, last_statistics_.video_frames_dropped);
  // Stored before the client is told, so last_statistics() is already current inside the callback.
  // A lower total becomes the new base too: after 7, a total of 5400 gives 5393.
  last_statistics_ = record;
  if (client_) client_->OnStatisticsUpdate(delta);
}

}  // namespace media
