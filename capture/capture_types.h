// The records and interfaces every capture device shares: the capture format, device descriptors,
// start parameters, the client a started device hands its frames to, the device and factory
// interfaces and the capture error codes.
#ifndef BRONTILE_CAPTURE_CAPTURE_TYPES_H_
#define BRONTILE_CAPTURE_CAPTURE_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/location.h"

namespace capture {

// Values of the media pixel-format enumeration that capture uses.
inline constexpr int32_t kCapturePixelI420 = 1;
inline constexpr int32_t kCapturePixelNV12 = 6;
inline constexpr int32_t kCapturePixelMJPEG = 14;
inline constexpr int32_t kCapturePixelY16 = 26;

struct CaptureFormat {
  int32_t width = 0;
  int32_t height = 0;
  float frame_rate = 0.0f;
  int32_t pixel_format = 0;
  bool operator==(const CaptureFormat&) const = default;
};

// Limits of the media layer's capture formats.
inline constexpr int32_t kMaxCaptureDimension = 32767;
inline constexpr int64_t kMaxCaptureArea = int64_t{1} << 28;
inline constexpr float kMaxCaptureFrameRate = 1000.0f;
// Frame size within the frame limits (sides 1..32767, area at most 2^28), frame rate in
// [0, 1000] and a pixel format of the enumeration other than unknown (1..39).
bool IsValidCaptureFormat(const CaptureFormat& format);
// Bytes of one frame of `pixel_format` at width x height, planes rounded up for subsampling.
uint64_t VideoFrameAllocationSize(int32_t pixel_format, int32_t width, int32_t height);

// Capture errors reported to clients.
inline constexpr int32_t kCaptureErrorFileOpenFailed = 24;
inline constexpr int32_t kCaptureErrorDeviceCreationFailed = 26;

inline constexpr int32_t kCaptureApiSoftware = 4;
inline constexpr int32_t kCaptureApiLinuxV4L2 = 1;
inline constexpr int32_t kTransportOther = 1;

struct ControlSupport {
  bool pan = false;
  bool tilt = false;
  bool zoom = false;
  bool operator==(const ControlSupport&) const = default;
};

struct CaptureDeviceDescriptor {
  std::string display_name;
  std::string device_id;
  int32_t capture_api = kCaptureApiSoftware;
  ControlSupport control_support;
  int32_t transport = kTransportOther;
};

struct CaptureDeviceInfo {
  CaptureDeviceDescriptor descriptor;
  std::vector<CaptureFormat> supported_formats;
};

// Buffer kinds of the start parameters; kind 2 asks for GPU memory buffers.
inline constexpr int32_t kBufferKindSharedMemory = 0;
inline constexpr int32_t kBufferKindGpuMemory = 2;

struct CaptureParams {
  CaptureFormat requested_format;
  int32_t buffer_kind = kBufferKindSharedMemory;
};

// A buffer that the client lends a device to paint into.
struct ClientBuffer {
  int32_t id = -1;
  uint8_t* data = nullptr;
  size_t size = 0;
};

// What a started device calls. A device owns its client from start to stop and destroys it last.
// Frames and errors may come on the device's own thread; a client must not stop or destroy the
// device from inside one of these calls.
class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  virtual void OnStarted() = 0;
  virtual void OnError(int32_t code, const base::SourceLocation& from, const std::string& message) = 0;
  // One frame in the device's own memory, valid during the call.
  virtual void OnIncomingCapturedData(const uint8_t* data, size_t size, const CaptureFormat& format,
                                      int64_t timestamp_us) = 0;
  // Client buffers: a buffer of at least `size` bytes, or none when the client has none free.
  virtual std::optional<ClientBuffer> ReserveOutputBuffer(const CaptureFormat& format, size_t size) {
    return std::nullopt;
  }
  virtual void OnIncomingCapturedBuffer(const ClientBuffer& buffer, const CaptureFormat& format,
                                        int64_t timestamp_us) {}
  // A GPU memory buffer (a sealed memory file here); the client takes the descriptor.
  virtual void OnIncomingCapturedGpuBuffer(int fd, size_t size, const CaptureFormat& format,
                                           int64_t timestamp_us) {}
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual void AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) = 0;
  virtual void StopAndDeAllocate() = 0;
};

// Either an owned device or a capture error code.
struct CreateDeviceResult {
  std::unique_ptr<CaptureDevice> device;
  int32_t error = 0;
  bool ok() const { return device != nullptr; }
};

class CaptureDeviceFactory {
 public:
  using DevicesInfoCallback = std::function<void(std::vector<CaptureDeviceInfo>)>;
  virtual ~CaptureDeviceFactory() = default;
  virtual void GetDevicesInfo(DevicesInfoCallback callback) = 0;
  virtual CreateDeviceResult CreateDevice(const CaptureDeviceDescriptor& descriptor) = 0;
};

// 50 or 60 Hz mains for the current country, or 0 when the country is not known (the default
// applies). The country is the territory of the process's locale (LC_ALL, LC_CTYPE, LANG).
int32_t GetPowerLineFrequencyForLocation();
int32_t GetPowerLineFrequencyForCountry(const std::string& country_code);

}  // namespace capture

#endif  // BRONTILE_CAPTURE_CAPTURE_TYPES_H_
