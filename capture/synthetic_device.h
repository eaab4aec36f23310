// Synthetic capture devices: cameras that paint their own moving test picture. An option string
// decides which devices exist and what they offer; the factory lists them and creates them by id.
//
// Options, separated by commas or spaces ("key=value", keys in any letter case):
//   device-count=N            devices 0..N-1 (clamped to 0..10; default 1)
//   fps=R                     the one frame rate of every format (clamped; default 20)
//   ownership=client          paint into buffers the client lends
//   controls-support=none | pan|tilt|zoom
//   display-media-type=tab | browser | window | monitor
//   errors=GetPhotoStateFails | TakePhotoFails | SetPhotoOptionsFails  (one failing device)
#ifndef BRONTILE_CAPTURE_SYNTHETIC_DEVICE_H_
#define BRONTILE_CAPTURE_SYNTHETIC_DEVICE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threading/thread.h"
#include "capture/capture_types.h"
#include "capture/file_capture_device.h"
#include "capture/frame_painter.h"

namespace capture {

enum class FrameDeliveryMode : int32_t { OwnBuffers = 0, ClientBuffers = 1, GpuMemoryBuffers = 2 };

inline constexpr float kMinSyntheticFrameRate = 0.1f;
inline constexpr float kMaxSyntheticFrameRate = 60.0f;
inline constexpr int32_t kMaxSyntheticDeviceCount = 10;
inline constexpr char kNoFormatsMessage[] = "Synthetic device has no formats.";

struct SyntheticDeviceSettings {
  std::string device_id;
  FrameDeliveryMode delivery_mode = FrameDeliveryMode::OwnBuffers;
  std::vector<CaptureFormat> supported_formats;
  PhotoConfig photo_config;
  int32_t category = 0;
};

// Fills `settings` from the option string (see above); a malformed token is logged and ends the
// parse, keeping what was built.
void ParseSyntheticDeviceOptions(const std::string& options, std::vector<SyntheticDeviceSettings>* settings);
// Whether devices 0 and 3 on paint NV12 in place of I420 (off by default).
void SetSyntheticNv12Enabled(bool enabled);
std::string SyntheticDeviceId(int index);
std::string SyntheticDisplayName(int index);

enum class DelivererKind { OwnBuffer, ClientBuffer, JpegEncoding, GpuMemoryBuffer };

// Paints each frame and hands it to the client in one of the delivery modes.
class FrameDeliverer {
 public:
  explicit FrameDeliverer(std::unique_ptr<SyntheticFramePainter> painter) : painter_(std::move(painter)) {}
  virtual ~FrameDeliverer() = default;
  virtual DelivererKind kind() const = 0;
  void Initialize(CaptureClient* client, const CaptureFormat& format) {
    client_ = client;
    format_ = format;
  }
  virtual void PaintAndDeliverNextFrame(int64_t elapsed_us) = 0;
  const SyntheticFramePainter& painter() const { return *painter_; }

 protected:
  // Paints a whole frame of the format (luma, chroma at grey, or widened Y16) into `frame`.
  void PaintPlanarFrame(int64_t elapsed_us, uint8_t* frame) const;
  size_t FrameBytes() const;

  std::unique_ptr<SyntheticFramePainter> painter_;
  CaptureClient* client_ = nullptr;
  CaptureFormat format_;
};

class FrameDelivererFactory {
 public:
  FrameDelivererFactory(FrameDeliveryMode mode, std::shared_ptr<SyntheticDeviceState> state,
                        std::shared_ptr<GpuMemoryBufferSupport> gmb_support)
      : mode_(mode), state_(std::move(state)), gmb_support_(std::move(gmb_support)) {}
  std::unique_ptr<FrameDeliverer> CreateFrameDeliverer(const CaptureFormat& format, bool use_gpu_memory_buffers) const;

 private:
  FrameDeliveryMode mode_;
  std::shared_ptr<SyntheticDeviceState> state_;
  std::shared_ptr<GpuMemoryBufferSupport> gmb_support_;
};

class SyntheticCaptureDevice final : public CaptureDevice {
 public:
  SyntheticCaptureDevice(std::vector<CaptureFormat> supported_formats,
                         std::unique_ptr<FrameDelivererFactory> deliverer_factory,
                         std::unique_ptr<SyntheticPhotoDevice> photo_device,
                         std::shared_ptr<SyntheticDeviceState> state);
  ~SyntheticCaptureDevice() override;
  void AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) override;
  void StopAndDeAllocate() override;

  const SyntheticPhotoDevice& photo_device() const { return *photo_device_; }
  const SyntheticDeviceState& state() const { return *state_; }
  const FrameDeliverer* deliverer() const { return deliverer_.get(); }

 private:
  void CaptureTask(uint64_t generation);

  std::vector<CaptureFormat> supported_formats_;
  std::unique_ptr<FrameDelivererFactory> deliverer_factory_;
  std::unique_ptr<SyntheticPhotoDevice> photo_device_;
  std::shared_ptr<SyntheticDeviceState> state_;
  base::Thread thread_{"SyntheticCaptureThread"};
  std::mutex lock_;
  std::unique_ptr<CaptureClient> client_;
  std::unique_ptr<FrameDeliverer> deliverer_;
  uint64_t generation_ = 0;
  int64_t start_us_ = 0;
  int64_t frames_ = 0;
};

// Started, it reports error 26 with its message and destroys the client.
class FailingCaptureDevice final : public CaptureDevice {
 public:
  void AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) override;
  void StopAndDeAllocate() override {}
};

class SyntheticDeviceFactory final : public CaptureDeviceFactory {
 public:
  explicit SyntheticDeviceFactory(std::vector<SyntheticDeviceSettings> settings) : settings_(std::move(settings)) {}
  void GetDevicesInfo(DevicesInfoCallback callback) override;
  CreateDeviceResult CreateDevice(const CaptureDeviceDescriptor& descriptor) override;
  // A failing device for settings without formats; null for an unsupported pixel format.
  static std::unique_ptr<CaptureDevice> CreateDeviceWithSettings(const SyntheticDeviceSettings& settings,
                                                                 std::shared_ptr<GpuMemoryBufferSupport> gmb_support);

 private:
  std::vector<SyntheticDeviceSettings> settings_;
};

}  // namespace capture

#endif  // BRONTILE_CAPTURE_SYNTHETIC_DEVICE_H_
