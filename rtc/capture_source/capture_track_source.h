// A video track's source over a capture device: it starts the device with a client of its own,
// remembers the size of the frames the device delivers (what statistics ask a track's source),
// and hands each frame to a callback on the device's thread.
//
//   auto source = CaptureTrackSource::Start(std::move(device), params, on_frame);
//   track->set_video_source(source);
//   ...
//   source->Stop();   // also on destruction
#ifndef BRONTILE_RTC_CAPTURE_SOURCE_CAPTURE_TRACK_SOURCE_H_
#define BRONTILE_RTC_CAPTURE_SOURCE_CAPTURE_TRACK_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "capture/capture_types.h"
#include "rtc/peer_connection/media_track.h"

namespace rtc {

class CaptureTrackSource final : public VideoTrackSource {
 public:
  // One frame as the device delivered it (its bytes valid during the call), on the device's thread.
  using FrameCallback = std::function<void(std::span<const uint8_t> frame, const capture::CaptureFormat& format)>;

  static std::shared_ptr<CaptureTrackSource> Start(std::unique_ptr<capture::CaptureDevice> device,
                                                   const capture::CaptureParams& params, FrameCallback on_frame);
  ~CaptureTrackSource() override;

  // Stops the device; frames stop before this returns. Later calls do nothing.
  void Stop();

  bool GetInputSize(int32_t* width, int32_t* height) const override;
  int64_t frames() const;
  // The device's error, empty while none.
  std::string error() const;

 private:
  class Client;
  struct State {
    mutable std::mutex mutex;
    int32_t width = 0;
    int32_t height = 0;
    int64_t frames = 0;
    std::string error;
    FrameCallback on_frame;
  };
  explicit CaptureTrackSource(std::unique_ptr<capture::CaptureDevice> device);

  std::unique_ptr<capture::CaptureDevice> device_;
  std::shared_ptr<State> state_;
  bool stopped_ = false;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_CAPTURE_SOURCE_CAPTURE_TRACK_SOURCE_H_
