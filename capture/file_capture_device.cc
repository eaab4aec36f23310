#include "capture/file_capture_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "base/command_line.h"
#include "base/functional/callback.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/time/time.h"

namespace capture {

namespace {

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string CaptureFilePath() {
  return base::CommandLine::ForCurrentProcess()->GetSwitchValue(kCaptureFileSwitch);
}

}  // namespace

int GpuMemoryBufferSupport::CreateBuffer(const uint8_t* data, size_t size) {
  int fd = memfd_create("capture-gpu-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += size_t(n);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
  while (b != 0) {
    int32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

FileCaptureDevice::FileCaptureDevice(std::string path, std::unique_ptr<GpuMemoryBufferSupport> gmb_support)
    : path_(std::move(path)),
      gmb_support_(gmb_support ? std::move(gmb_support) : std::make_unique<GpuMemoryBufferSupport>()) {}

FileCaptureDevice::~FileCaptureDevice() {
  {
    std::lock_guard hold(lock_);
    ++generation_;
  }
  capture_thread_.Stop();
  client_.reset();
}

void FileCaptureDevice::AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) {
  std::unique_lock hold(lock_);
  ++generation_;
  client_ = std::move(client);
  use_gpu_memory_buffers_ = params.buffer_kind == kBufferKindGpuMemory;
  CaptureFormat format;
  reader_ = OpenCaptureFileReader(path_, &format);
  if (!reader_) {
    client_->OnError(kCaptureErrorFileOpenFailed, base::SourceLocation::Current(), kFileOpenFailedMessage);
    return;
  }
  capture_format_ = format;
  // The readers give no frame with a side of 0.
  gcd_ = GreatestCommonDivisor(format.width, format.height);
  aspect_width_ = format.width / gcd_;
  aspect_height_ = format.height / gcd_;
  zoom_ = pan_ = 0;
  max_zoom_level_ = gcd_ - 1;
  client_->OnStarted();
  if (!capture_thread_.IsRunning()) capture_thread_.Start();
  start_us_ = NowMicros();
  frames_ = 0;
  capture_thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                          base::BindOnce(&FileCaptureDevice::CaptureTask, this, generation_));
}

void FileCaptureDevice::StopAndDeAllocate() {
  std::lock_guard hold(lock_);
  ++generation_;
  reader_.reset();
  client_.reset();
}

void FileCaptureDevice::CaptureTask(uint64_t generation) {
  std::lock_guard hold(lock_);
  if (generation != generation_ || !reader_ || !client_) return;
  std::span<const uint8_t> frame = reader_->GetNextFrame();
  const int64_t timestamp = NowMicros() - start_us_;
  if (frame.empty()) {
    client_->OnError(kCaptureErrorFileOpenFailed, base::SourceLocation::Current(), kFileOpenFailedMessage);
    return;
  }
  if (use_gpu_memory_buffers_) {
    int fd = gmb_support_->CreateBuffer(frame.data(), frame.size());
    if (fd >= 0) client_->OnIncomingCapturedGpuBuffer(fd, frame.size(), capture_format_, timestamp);
  } else {
    client_->OnIncomingCapturedData(frame.data(), frame.size(), capture_format_, timestamp);
  }
  // The next frame is due one interval after the last one was; a late task catches up.
  ++frames_;
  const double rate = capture_format_.frame_rate > 0 ? capture_format_.frame_rate : 30.0;
  const int64_t due = start_us_ + static_cast<int64_t>(double(frames_) * 1e6 / rate);
  const int64_t delay = std::max<int64_t>(due - NowMicros(), 0);
  capture_thread_.task_runner()->PostDelayedTask(base::SourceLocation::Current(),
                                                 base::BindOnce(&FileCaptureDevice::CaptureTask, this, generation),
                                                 base::TimeDelta::FromMicroseconds(delay));
}

void FileCaptureDeviceFactory::GetDevicesInfo(DevicesInfoCallback callback) {
  std::vector<CaptureDeviceInfo> devices;
  {
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
    const std::string path = CaptureFilePath();
    CaptureDeviceInfo info;
    info.descriptor.display_name = path;
    info.descriptor.device_id = kFileCaptureDeviceId;
    info.descriptor.capture_api = kCaptureApiSoftware;
    info.descriptor.transport = kTransportOther;
    CaptureFormat format;
    if (OpenCaptureFileReader(path, &format)) info.supported_formats.push_back(format);
    devices.push_back(std::move(info));
  }
  callback(std::move(devices));
}

CreateDeviceResult FileCaptureDeviceFactory::CreateDevice(const CaptureDeviceDescriptor& descriptor) {
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  CreateDeviceResult result;
  if (descriptor.device_id != kFileCaptureDeviceId) {
    result.error = kCaptureErrorDeviceCreationFailed;
    return result;
  }
  result.device = std::make_unique<FileCaptureDevice>(CaptureFilePath());
  return result;
}

}  // namespace capture
