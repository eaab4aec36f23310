// The file-backed capture device: plays a Y4M or Motion-JPEG file as if it came from a camera,
// reading its frames on its own thread ("CaptureThread") at the file's frame rate and starting
// over at the end of the file. Its factory offers the one file named by the "capture-file"
// switch of the process.
#ifndef BRONTILE_CAPTURE_FILE_CAPTURE_DEVICE_H_
#define BRONTILE_CAPTURE_FILE_CAPTURE_DEVICE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/threading/thread.h"
#include "capture/capture_file_reader.h"
#include "capture/capture_types.h"

namespace capture {

// The switch that names the file, and the id of the one device the file factory lists.
inline constexpr char kCaptureFileSwitch[] = "capture-file";
inline constexpr char kFileCaptureDeviceId[] = "brontile:capture:file-backed-software-capture-device";
inline constexpr char kFileOpenFailedMessage[] = "Cannot open capture file.";

// Stand-in for the GPU memory buffers a device may paint into: it hands out sealed memory files.
class GpuMemoryBufferSupport {
 public:
  virtual ~GpuMemoryBufferSupport() = default;
  // A memory file of `size` bytes holding `data`, or -1.
  virtual int CreateBuffer(const uint8_t* data, size_t size);
};

class FileCaptureDevice final : public CaptureDevice {
 public:
  FileCaptureDevice(std::string path, std::unique_ptr<GpuMemoryBufferSupport> gmb_support = nullptr);
  ~FileCaptureDevice() override;

  void AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) override;
  void StopAndDeAllocate() override;

  // What the start worked out from the file's format.
  const CaptureFormat& capture_format() const { return capture_format_; }
  int32_t gcd() const { return gcd_; }
  int32_t aspect_width() const { return aspect_width_; }
  int32_t aspect_height() const { return aspect_height_; }
  int32_t zoom() const { return zoom_; }
  int32_t pan() const { return pan_; }
  int32_t max_zoom_level() const { return max_zoom_level_; }
  bool uses_gpu_memory_buffers() const { return use_gpu_memory_buffers_; }

 private:
  void CaptureTask(uint64_t generation);

  base::Thread capture_thread_{"CaptureThread"};
  std::mutex lock_;  // guards the client, the reader and the generation
  std::unique_ptr<CaptureClient> client_;
  std::string path_;
  std::unique_ptr<CaptureFileReader> reader_;
  CaptureFormat capture_format_;
  int32_t gcd_ = 0;
  int32_t aspect_width_ = 0;
  int32_t aspect_height_ = 0;
  int32_t zoom_ = 0;
  int32_t pan_ = 0;
  int32_t max_zoom_level_ = 0;
  bool use_gpu_memory_buffers_ = false;
  std::unique_ptr<GpuMemoryBufferSupport> gmb_support_;
  // Each start gets a new generation; capture tasks of an earlier one do nothing.
  uint64_t generation_ = 0;
  int64_t start_us_ = 0;
  int64_t frames_ = 0;
};

class FileCaptureDeviceFactory final : public CaptureDeviceFactory {
 public:
  void GetDevicesInfo(DevicesInfoCallback callback) override;
  // Opens the file of the switch whatever the descriptor's display name says; a descriptor of
  // another device gets error 26.
  CreateDeviceResult CreateDevice(const CaptureDeviceDescriptor& descriptor) override;
};

// Greatest common divisor by Euclid's algorithm (0 when both are 0).
int32_t GreatestCommonDivisor(int32_t a, int32_t b);

}  // namespace capture

#endif  // BRONTILE_CAPTURE_FILE_CAPTURE_DEVICE_H_
