/*
 * Turns V4L2 cameras into capture devices, with one table translating between fourcc codes and
 * capture pixel formats in both directions. The factory enumerates cameras through its seam, and a
 * device is then created by the node path reported as its id. A started device passes frames and
 * errors from the camera's callbacks to its client, with lock_ guarding the client and the
 * negotiated format.
 */
#include "capture/camera_device_factory.h"

#include <linux/videodev2.h>

#include <cstdlib>

namespace capture {

namespace {

// Lookups take the first matching row, so when two fourccs share a pixel format the earlier one
// answers the reverse lookup: kCapturePixelMJPEG gives V4L2_PIX_FMT_MJPEG, not V4L2_PIX_FMT_JPEG.
struct FormatPair {
  uint32_t fourcc;
  int32_t pixel_format;
};
// In order of preference when a request leaves the choice to the device.
constexpr FormatPair kFormats[] = {{V4L2_PIX_FMT_YUV420, kCapturePixelI420},
                                   {V4L2_PIX_FMT_NV12, kCapturePixelNV12},
                                   {V4L2_PIX_FMT_YUYV, kCapturePixelYUY2},
                                   {V4L2_PIX_FMT_Y16, kCapturePixelY16},
                                   {V4L2_PIX_FMT_MJPEG, kCapturePixelMJPEG},
                                   {V4L2_PIX_FMT_JPEG, kCapturePixelMJPEG}};

std::vector<CaptureFormat> CaptureFormatsOf(const platform::V4l2DeviceInfo& device) {
  std::vector<CaptureFormat> formats;
  for (const platform::V4l2FrameSize& size : device.formats) {
    const int32_t pixel_format = PixelFormatOfFourcc(size.fourcc);
    if (!pixel_format) continue;
    // A size without listed rates is still reported, once, with rate 0; one with rates 30 and 15
    // gives two entries.
    if (size.frame_rates.empty()) formats.push_back({size.width, size.height, 0.0f, pixel_format});
    for (float rate : size.frame_rates) formats.push_back({size.width, size.height, rate, pixel_format});
  }
  return formats;
}

}  // namespace

int32_t PixelFormatOfFourcc(uint32_t fourcc) {
  for (const FormatPair& pair : kFormats) {
    if (pair.fourcc == fourcc) return pair.pixel_format;
  }
  return 0;
}

uint32_t FourccOfPixelFormat(int32_t pixel_format) {
  for (const FormatPair& pair : kFormats) {
    if (pair.pixel_format == pixel_format) return pair.fourcc;
  }
  return 0;
}

// Stops the camera while lock_ and client_ still exist: both are declared after camera_, so they
// are destroyed before it, and its callbacks use them.
CameraCaptureDevice::~CameraCaptureDevice() { StopAndDeAllocate(); }

void CameraCaptureDevice::AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) {
  // Stopped before lock_ is taken, because the callbacks take the same lock.
  camera_.Stop();
  std::unique_lock hold(lock_);
  client_ = std::move(client);
  const CaptureFormat& wanted = params.requested_format;
  // The requested pixel format when the camera has it, else the first the camera offers in the
  // order of preference.
  std::vector<uint32_t> candidates;
  if (uint32_t fourcc = FourccOfPixelFormat(wanted.pixel_format)) candidates.push_back(fourcc);
  // The wanted fourcc may appear twice, which only repeats a failed attempt. A camera with JPEG
  // alone, asked for kCapturePixelMJPEG, is tried with MJPEG first and reaches JPEG as the last
  // candidate.
  for (const FormatPair& pair : kFormats) candidates.push_back(pair.fourcc);
  std::string error = "no format the camera offers";
  // The lock is held until the format is known, so the first frame waits for it.
  for (uint32_t fourcc : candidates) {
    const bool started = camera_.Start(
        fourcc, wanted.width, wanted.height, wanted.frame_rate,
        [this](const uint8_t* data, size_t size, int64_t timestamp_us) {
          std::lock_guard frame_hold(lock_);
          if (client_) client_->OnIncomingCapturedData(data, size, format_, timestamp_us);
        },
        [this](int code, const std::string& message) {
          std::lock_guard error_hold(lock_);
          if (client_) client_->OnError(kCaptureErrorCameraFailed, base::SourceLocation::Current(), message);
        },
        &error);
    if (!started) continue;
    // Holds what the camera settled on, which may differ from the request, and goes out with each
    // frame.
    format_ = {camera_.width(), camera_.height(), camera_.frame_rate(), PixelFormatOfFourcc(fourcc)};
    // Runs under lock_, which is not recursive, so the client must not call StopAndDeAllocate from
    // here.
    client_->OnStarted();
    return;
  }
  client_->OnError(kCaptureErrorCameraStartFailed, base::SourceLocation::Current(), error);
  client_.reset();
}

void CameraCaptureDevice::StopAndDeAllocate() {
  camera_.Stop();
  std::lock_guard hold(lock_);
  client_.reset();
}

void CameraDeviceFactory::GetDevicesInfo(DevicesInfoCallback callback) {
  std::vector<CaptureDeviceInfo> devices;
  for (const platform::V4l2DeviceInfo& camera : platform::EnumerateV4l2Devices(seam_)) {
    CaptureDeviceInfo info;
    info.descriptor.display_name = camera.card.empty() ? camera.path : camera.card;
    info.descriptor.device_id = camera.path;
    info.descriptor.capture_api = kCaptureApiLinuxV4L2;
    info.descriptor.transport = kTransportOther;
    // May be empty: a camera with no convertible format is still listed.
    info.supported_formats = CaptureFormatsOf(camera);
    devices.push_back(std::move(info));
  }
  callback(std::move(devices));
}

CreateDeviceResult CameraDeviceFactory::CreateDevice(const CaptureDeviceDescriptor& descriptor) {
  CreateDeviceResult result;
  // Enumerates afresh, so a camera gone since it was listed ends in the error below.
  for (const platform::V4l2DeviceInfo& camera : platform::EnumerateV4l2Devices(seam_)) {
    if (camera.path != descriptor.device_id) continue;
    result.device = std::make_unique<CameraCaptureDevice>(seam_, camera.path);
    return result;
  }
  result.error = kCaptureErrorDeviceCreationFailed;
  return result;
}

}  // namespace capture
