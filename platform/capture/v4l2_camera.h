// Cameras over V4L2: the /dev/video* devices that can capture and stream, the formats, frame
// sizes and frame rates each offers, and a camera that negotiates a format, maps its buffers
// and reads frames on one polling thread. Every system call goes through a seam, so that the
// layer can be run against a device of the caller's own.
#ifndef BRONTILE_PLATFORM_CAPTURE_V4L2_CAMERA_H_
#define BRONTILE_PLATFORM_CAPTURE_V4L2_CAMERA_H_

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The system calls the camera layer makes (errno carries their errors, as for the calls).
class V4l2Seam {
 public:
  virtual ~V4l2Seam() = default;
  virtual int Open(const std::string& path, int flags);
  virtual int Close(int fd);
  virtual int Ioctl(int fd, unsigned long request, void* argument);
  virtual void* Mmap(size_t length, int prot, int flags, int fd, off_t offset);
  virtual int Munmap(void* address, size_t length);
  virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms);
  // The device nodes to look at: /dev/video* in name order.
  virtual std::vector<std::string> DevicePaths();
};
// The seam of the real system calls.
V4l2Seam* SystemV4l2Seam();

struct V4l2FrameSize {
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> frame_rates;  // from the discrete frame intervals, fastest first as listed
};

struct V4l2DeviceInfo {
  std::string path;
  std::string card;
  std::string bus_info;
  std::vector<V4l2FrameSize> formats;
};

// Every device node that can capture video and stream, with its formats (VIDIOC_ENUM_FMT), frame
// sizes (discrete ones, or the smallest and largest of a range) and frame rates.
std::vector<V4l2DeviceInfo> EnumerateV4l2Devices(V4l2Seam* seam);

class V4l2Camera {
 public:
  // Number of mapped buffers asked for.
  static constexpr uint32_t kBufferCount = 4;
  using FrameCallback = std::function<void(const uint8_t* data, size_t size, int64_t timestamp_us)>;
  // A read that failed (errno value and text); the polling thread ends after it.
  using ErrorCallback = std::function<void(int error, const std::string& message)>;

  V4l2Camera(V4l2Seam* seam, std::string path) : seam_(seam), path_(std::move(path)) {}
  V4l2Camera(const V4l2Camera&) = delete;
  V4l2Camera& operator=(const V4l2Camera&) = delete;
  ~V4l2Camera() { Stop(); }

  // Opens the device, sets the listed size of `fourcc` nearest width x height and the listed
  // rate nearest `frame_rate`, maps the buffers, queues them and starts streaming and the polling
  // thread. The callbacks run on that thread and must not call Stop. False with `error` set when
  // any step fails; nothing stays open then.
  bool Start(uint32_t fourcc, int32_t width, int32_t height, float frame_rate, FrameCallback on_frame,
             ErrorCallback on_error, std::string* error);
  // Ends the polling thread, stops streaming, unmaps and releases the buffers (VIDIOC_REQBUFS
  // with a count of 0) and closes the device.
  void Stop();

  // What the device took.
  uint32_t fourcc() const { return fourcc_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  float frame_rate() const { return frame_rate_; }
  uint32_t bytes_per_line() const { return bytes_per_line_; }

 private:
  struct Buffer {
    void* address = nullptr;
    size_t length = 0;
  };
  void PollLoop();
  void Release();

  V4l2Seam* seam_;
  std::string path_;
  int fd_ = -1;
  int wake_fd_ = -1;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  FrameCallback on_frame_;
  ErrorCallback on_error_;
  uint32_t fourcc_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  float frame_rate_ = 0;
  uint32_t bytes_per_line_ = 0;
};

// "YU12" and the like.
std::string FourccText(uint32_t fourcc);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_CAPTURE_V4L2_CAMERA_H_
