#include "rtc/capture_source/capture_track_source.h"

#include <utility>

namespace rtc {

// The device's client: it outlives nothing of the source, only the shared state.
class CaptureTrackSource::Client final : public capture::CaptureClient {
 public:
  explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void OnStarted() override {}
  void OnError(int32_t code, const base::SourceLocation&, const std::string& message) override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->error = "capture error " + std::to_string(code) + ": " + message;
  }
  void OnIncomingCapturedData(const uint8_t* data, size_t size, const capture::CaptureFormat& format,
                              int64_t) override {
    FrameCallback on_frame;
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      state_->width = format.width;
      state_->height = format.height;
      ++state_->frames;
      on_frame = state_->on_frame;
    }
    if (on_frame) on_frame(std::span<const uint8_t>(data, size), format);
  }

 private:
  std::shared_ptr<State> state_;
};

CaptureTrackSource::CaptureTrackSource(std::unique_ptr<capture::CaptureDevice> device)
    : device_(std::move(device)), state_(std::make_shared<State>()) {}

std::shared_ptr<CaptureTrackSource> CaptureTrackSource::Start(std::unique_ptr<capture::CaptureDevice> device,
                                                              const capture::CaptureParams& params,
                                                              FrameCallback on_frame) {
  if (!device) return nullptr;
  std::shared_ptr<CaptureTrackSource> source(new CaptureTrackSource(std::move(device)));
  source->state_->on_frame = std::move(on_frame);
  source->device_->AllocateAndStart(params, std::make_unique<Client>(source->state_));
  return source;
}

CaptureTrackSource::~CaptureTrackSource() { Stop(); }

void CaptureTrackSource::Stop() {
  if (stopped_) return;
  stopped_ = true;
  device_->StopAndDeAllocate();
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->on_frame = nullptr;
}

bool CaptureTrackSource::GetInputSize(int32_t* width, int32_t* height) const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (state_->frames == 0) return false;
  *width = state_->width;
  *height = state_->height;
  return true;
}

int64_t CaptureTrackSource::frames() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->frames;
}

std::string CaptureTrackSource::error() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->error;
}

}  // namespace rtc
