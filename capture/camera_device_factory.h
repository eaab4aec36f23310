// Real cameras: a capture device factory over the V4L2 camera layer. It lists the cameras with
// the formats capture can take (I420, NV12, YUYV, Y16 and Motion-JPEG) and creates devices only
// for the nodes it listed.
#ifndef BRONTILE_CAPTURE_CAMERA_DEVICE_FACTORY_H_
#define BRONTILE_CAPTURE_CAMERA_DEVICE_FACTORY_H_

#include <memory>
#include <mutex>
#include <string>

#include "capture/capture_types.h"
#include "platform/capture/v4l2_camera.h"

namespace capture {

inline constexpr int32_t kCapturePixelYUY2 = 9;
// The camera could not be opened or set up.
inline constexpr int32_t kCaptureErrorCameraStartFailed = 27;
// A started camera stopped giving frames (it went away or a read failed).
inline constexpr int32_t kCaptureErrorCameraFailed = 28;

// The capture pixel format of a V4L2 format, or 0 for one capture does not take.
int32_t PixelFormatOfFourcc(uint32_t fourcc);
uint32_t FourccOfPixelFormat(int32_t pixel_format);

class CameraCaptureDevice final : public CaptureDevice {
 public:
  CameraCaptureDevice(platform::V4l2Seam* seam, std::string path) : camera_(seam, std::move(path)) {}
  ~CameraCaptureDevice() override;
  void AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) override;
  void StopAndDeAllocate() override;
  const platform::V4l2Camera& camera() const { return camera_; }

 private:
  platform::V4l2Camera camera_;
  std::mutex lock_;
  std::unique_ptr<CaptureClient> client_;
  CaptureFormat format_;
};

class CameraDeviceFactory final : public CaptureDeviceFactory {
 public:
  explicit CameraDeviceFactory(platform::V4l2Seam* seam = platform::SystemV4l2Seam()) : seam_(seam) {}
  void GetDevicesInfo(DevicesInfoCallback callback) override;
  // Error 26 for a node that is not a listed camera.
  CreateDeviceResult CreateDevice(const CaptureDeviceDescriptor& descriptor) override;

 private:
  platform::V4l2Seam* seam_;
};

}  // namespace capture

#endif  // BRONTILE_CAPTURE_CAMERA_DEVICE_FACTORY_H_
