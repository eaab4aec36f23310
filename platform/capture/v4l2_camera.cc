/*
 * Lists capture nodes and runs one camera from format negotiation to frame delivery. Enumeration
 * and Start share the same capability test and format listing, so a size reported for a device is
 * also one Start can choose. Start works on the caller's thread and hands the descriptor, the
 * mapped buffers and the callbacks to a polling thread, which lends each filled buffer to the
 * frame callback and queues it again. Stop wakes and joins that thread before Release touches the
 * shared state, and a Start that fails goes straight to Release because no thread exists yet.
 */
#include "platform/capture/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/threading/signal_stack.h"

namespace platform {

int V4l2Seam::Open(const std::string& path, int flags) { return ::open(path.c_str(), flags); }
int V4l2Seam::Close(int fd) { return ::close(fd); }
int V4l2Seam::Ioctl(int fd, unsigned long request, void* argument) {
  int result;
  // A signal can interrupt a blocking request; it is repeated here so that callers see only real
  // errors. Poll has no such loop, and PollLoop handles EINTR itself.
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}
void* V4l2Seam::Mmap(size_t length, int prot, int flags, int fd, off_t offset) {
  return ::mmap(nullptr, length, prot, flags, fd, offset);
}
int V4l2Seam::Munmap(void* address, size_t length) { return ::munmap(address, length); }
int V4l2Seam::Poll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }
std::vector<std::string> V4l2Seam::DevicePaths() {
  std::vector<std::string> paths;
  std::error_code error;
  // With the error_code overload, a directory that can't be opened gives an empty list instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) == 0) paths.push_back(entry.path().string());
  }
  // Directory order is unspecified, so sorting makes the result repeatable. The order is by text:
  // video10 comes before video2.
  std::sort(paths.begin(), paths.end());
  return paths;
}

V4l2Seam* SystemV4l2Seam() {
  static V4l2Seam seam;
  return &seam;
}

std::string FourccText(uint32_t fourcc) {
  std::string text;
  // The first character sits in the lowest byte: 0x32315559 gives 59 55 31 32, which is "YU12".
  for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((fourcc >> (8 * i)) & 0xFF));
  return text;
}

namespace {

std::string Text(const uint8_t* bytes, size_t size) {
  // The driver's name fields are fixed arrays, so the length is bounded by the array in case no
  // terminator is present.
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

std::vector<float> FrameRates(V4l2Seam* seam, int fd, uint32_t fourcc, uint32_t width, uint32_t height) {
  std::vector<float> rates;
  for (uint32_t index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    // The driver ends the list by refusing an index, so a failure here is the normal exit. A
    // driver without this request gives an empty list, and Start then keeps the caller's rate.
    if (seam->Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
    // Intervals are seconds per frame, so the rate is the inverse: 1/30 becomes 30. For a range,
    // the shortest interval is taken, which is its highest rate, and the range yields just that
    // one entry.
    const v4l2_fract& f = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
    if (f.numerator != 0) rates.push_back(float(double(f.denominator) / f.numerator));
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  return rates;
}

std::vector<V4l2FrameSize> Formats(V4l2Seam* seam, int fd) {
  std::vector<V4l2FrameSize> formats;
  for (uint32_t index = 0;; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (seam->Ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
    for (uint32_t size_index = 0;; ++size_index) {
      v4l2_frmsizeenum size{};
      size.index = size_index;
      size.pixel_format = description.pixelformat;
      if (seam->Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        formats.push_back({description.pixelformat, int32_t(size.discrete.width), int32_t(size.discrete.height),
                           FrameRates(seam, fd, description.pixelformat, size.discrete.width, size.discrete.height)});
        continue;
      }
      // A range: its two ends.
      const v4l2_frmsize_stepwise& s = size.stepwise;
      formats.push_back({description.pixelformat, int32_t(s.min_width), int32_t(s.min_height),
                         FrameRates(seam, fd, description.pixelformat, s.min_width, s.min_height)});
      // A range whose ends coincide is one size and is listed once.
      if (s.max_width != s.min_width || s.max_height != s.min_height) {
        formats.push_back({description.pixelformat, int32_t(s.max_width), int32_t(s.max_height),
                           FrameRates(seam, fd, description.pixelformat, s.max_width, s.max_height)});
      }
      break;
    }
  }
  return formats;
}

// The capabilities of the node itself when the driver reports them apart.
uint32_t NodeCapabilities(const v4l2_capability& capability) {
  // The general field covers the whole physical device, which may have several nodes. Without this
  // choice, a metadata node could pass for a capture node because its sibling captures.
  return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
}

std::string ErrnoText(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

}  // namespace

std::vector<V4l2DeviceInfo> EnumerateV4l2Devices(V4l2Seam* seam) {
  std::vector<V4l2DeviceInfo> devices;
  for (const std::string& path : seam->DevicePaths()) {
    const int fd = seam->Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that can't be opened, for instance for lack of permission, is left out and the rest
    // are still listed.
    if (fd < 0) continue;
    v4l2_capability capability{};
    if (seam->Ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
      const uint32_t caps = NodeCapabilities(capability);
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
        V4l2DeviceInfo info;
        info.path = path;
        info.card = Text(capability.card, sizeof(capability.card));
        info.bus_info = Text(capability.bus_info, sizeof(capability.bus_info));
        info.formats = Formats(seam, fd);
        devices.push_back(std::move(info));
      }
    }
    seam->Close(fd);
  }
  return devices;
}

bool V4l2Camera::Start(uint32_t fourcc, int32_t width, int32_t height, float frame_rate, FrameCallback on_frame,
                       ErrorCallback on_error, std::string* error) {
  // Ends an earlier run first, so Start may be called again on a running camera.
  Stop();
  auto fail = [&](std::string message) {
    *error = std::move(message);
    Release();
    return false;
  };
  fd_ = seam_->Open(path_, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return fail(ErrnoText("open", errno));
  v4l2_capability capability{};
  if (seam_->Ioctl(fd_, VIDIOC_QUERYCAP, &capability) != 0) return fail(ErrnoText("VIDIOC_QUERYCAP", errno));
  const uint32_t caps = NodeCapabilities(capability);
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return fail("not a streaming capture device");

  // The listed size of the format nearest the wish, then the listed rate nearest the wish.
  const std::vector<V4l2FrameSize> formats = Formats(seam_, fd_);
  const V4l2FrameSize* chosen = nullptr;
  int64_t best = INT64_MAX;
  for (const V4l2FrameSize& size : formats) {
    if (size.fourcc != fourcc) continue;
    // Distance is the sum of both differences. For a wish of 1280x720, 640x480 scores 640 + 240 =
    // 880 and 1920x1080 scores 640 + 360 = 1000, so the smaller wins. On a tie the first listed
    // stays.
    const int64_t distance = std::abs(int64_t{size.width} - width) + std::abs(int64_t{size.height} - height);
    if (distance < best) {
      best = distance;
      chosen = &size;
    }
  }
  if (!chosen) return fail("the device offers no " + FourccText(fourcc));
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = uint32_t(chosen->width);
  format.fmt.pix.height = uint32_t(chosen->height);
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (seam_->Ioctl(fd_, VIDIOC_S_FMT, &format) != 0) return fail(ErrnoText("VIDIOC_S_FMT", errno));
  // S_FMT may succeed with values other than those asked for. Another pixel format is refused,
  // while a changed size is accepted and read back below, along with the line stride.
  if (format.fmt.pix.pixelformat != fourcc) return fail("the device refused " + FourccText(fourcc));
  fourcc_ = fourcc;
  width_ = int32_t(format.fmt.pix.width);
  height_ = int32_t(format.fmt.pix.height);
  bytes_per_line_ = format.fmt.pix.bytesperline;

  float rate = frame_rate;
  if (!chosen->frame_rates.empty()) {
    rate = *std::min_element(chosen->frame_rates.begin(), chosen->frame_rates.end(),
                             [&](float a, float b) { return std::fabs(a - frame_rate) < std::fabs(b - frame_rate); });
  }
  frame_rate_ = rate;
  if (rate > 0) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is in thousandths to keep fractional rates: 29.97 is sent as 1000/29970.
    parameters.parm.capture.timeperframe = {1000, uint32_t(std::lround(double(rate) * 1000))};
    // Drivers without frame-rate control refuse it; the camera runs at its own rate then.
    if (seam_->Ioctl(fd_, VIDIOC_S_PARM, &parameters) == 0 && parameters.parm.capture.timeperframe.numerator) {
      const v4l2_fract& f = parameters.parm.capture.timeperframe;
      frame_rate_ = float(double(f.denominator) / f.numerator);
    }
  }

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a different number of buffers than requested, so the loop below uses the
  // count it wrote back.
  if (seam_->Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return fail(ErrnoText("VIDIOC_REQBUFS", errno));
  if (request.count == 0) return fail("the device gave no buffers");
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (seam_->Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return fail(ErrnoText("VIDIOC_QUERYBUF", errno));
    void* address = seam_->Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, off_t(buffer.m.offset));
    if (address == MAP_FAILED) return fail(ErrnoText("mmap", errno));
    // Recorded before queueing, so that Release unmaps this buffer too if VIDIOC_QBUF fails.
    buffers_.push_back({address, buffer.length});
    if (seam_->Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return fail(ErrnoText("VIDIOC_QBUF", errno));
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (seam_->Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return fail(ErrnoText("VIDIOC_STREAMON", errno));
  streaming_ = true;
  // This descriptor is a real eventfd whatever the seam is. A substitute Poll must return once it
  // becomes readable, or Stop would wait in join.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail(ErrnoText("eventfd", errno));
  on_frame_ = std::move(on_frame);
  on_error_ = std::move(on_error);
  // Callbacks and flag are set before the thread starts because it reads them at once; an earlier
  // Stop left the flag true.
  stopping_ = false;
  thread_ = std::thread([this] {
    base::EnsureSignalStack();
    PollLoop();
  });
  return true;
}

void V4l2Camera::PollLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // There is no timeout: only a frame, a device error, a signal or the wake descriptor ends the
    // wait.
    const int ready = seam_->Poll(fds, 2, -1);
    // Checked before the result, so a requested stop isn't reported as an error.
    if (stopping_) return;
    if (ready < 0) {
      if (errno == EINTR) continue;
      on_error_(errno, ErrnoText("poll", errno));
      return;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      on_error_(ENODEV, "the device went away");
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (seam_->Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
      // The descriptor is non-blocking, so a wake-up with no buffer ready just returns to polling.
      if (errno == EAGAIN) continue;
      on_error_(errno, ErrnoText("VIDIOC_DQBUF", errno));
      return;
    }
    // A buffer flagged as corrupt skips the callback but is still queued again, so the driver
    // doesn't run out of buffers.
    if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
      const size_t used = std::min<size_t>(buffer.bytesused, buffers_[buffer.index].length);
      const int64_t timestamp = int64_t(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec;
      // The data points into the mapped buffer, which the driver may overwrite once it is queued
      // again; a callback that needs the frame later must copy it.
      on_frame_(static_cast<const uint8_t*>(buffers_[buffer.index].address), used, timestamp);
    }
    if (seam_->Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
      on_error_(errno, ErrnoText("VIDIOC_QBUF", errno));
      return;
    }
  }
}

void V4l2Camera::Stop() {
  if (thread_.joinable()) {
    // The flag goes up before the write, so the thread finds it set when the wake descriptor ends
    // its poll. A thread that already ended after an error is still joinable and is joined here
    // too.
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof(one));
    thread_.join();
  }
  Release();
}

void V4l2Camera::Release() {
  if (fd_ >= 0) {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      seam_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    // Mappings go before the zero-count request, since a driver may refuse to free buffers that
    // are still mapped.
    for (const Buffer& buffer : buffers_) seam_->Munmap(buffer.address, buffer.length);
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    seam_->Ioctl(fd_, VIDIOC_REQBUFS, &request);
    seam_->Close(fd_);
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  // Clearing the descriptors makes a repeated call harmless, as when the destructor follows Stop.
  fd_ = wake_fd_ = -1;
  buffers_.clear();
  streaming_ = false;
}

}  // namespace platform
