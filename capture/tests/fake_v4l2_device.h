// A V4L2 camera of the tests' own behind the camera layer's seam: one streaming capture node that
// offers YU12 at three sizes and serves the frames of a Y4M file into mapped buffers, and one node
// that cannot capture. Its device descriptors are eventfds counting the filled buffers, so the
// layer polls them as it would a driver's.
#ifndef BRONTILE_CAPTURE_TESTS_FAKE_V4L2_DEVICE_H_
#define BRONTILE_CAPTURE_TESTS_FAKE_V4L2_DEVICE_H_

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_file_reader.h"
#include "platform/capture/v4l2_camera.h"

namespace capture::testing {

// Buffers move in a cycle: VIDIOC_REQBUFS allocates them, VIDIOC_QBUF appends an index to queued_,
// and VIDIOC_DQBUF takes the oldest index and copies the next file frame into that buffer. While
// streaming, the camera eventfd's counter stands for the queued buffers, so a poll reports
// readable as long as one is waiting. Call ok() before any ioctl, because several requests
// dereference reader_.
class FakeV4l2Device : public platform::V4l2Seam {
 public:
  static constexpr char kCameraPath[] = "/dev/video-fake0";
  static constexpr char kOutputPath[] = "/dev/video-fake1";

  explicit FakeV4l2Device(const std::string& y4m_path) {
    reader_ = OpenCaptureFileReader(y4m_path, &format_);
    // Half, native and double size; a 640 x 480 file gives 320 x 240, 640 x 480 and 1280 x 960.
    sizes_ = {{format_.width / 2, format_.height / 2}, {format_.width, format_.height},
              {format_.width * 2, format_.height * 2}};
  }
  bool ok() const { return reader_ != nullptr; }
  const CaptureFormat& file_format() const { return format_; }

  // Makes every later VIDIOC_DQBUF fail with ENODEV, as when the camera is unplugged.
  void Unplug() {
    // The extra signal wakes a poller that has no filled buffer waiting, so that it calls
    // VIDIOC_DQBUF and meets ENODEV. The flag is never cleared, so the device stays unplugged for
    // the rest of its life.
    std::lock_guard hold(lock_);
    unplugged_ = true;
    if (camera_fd_ >= 0) Signal(1);
  }
  // The counts as the caller asked for them, before the cap of three, including requests refused
  // with EBUSY.
  std::vector<uint32_t> reqbufs_counts() {
    std::lock_guard hold(lock_);
    return reqbufs_counts_;
  }
  int unmapped() {
    std::lock_guard hold(lock_);
    return unmapped_;
  }
  int open_descriptors() {
    std::lock_guard hold(lock_);
    return open_;
  }
  v4l2_fract last_interval() {
    std::lock_guard hold(lock_);
    return interval_;
  }

  std::vector<std::string> DevicePaths() override { return {kCameraPath, kOutputPath}; }

  int Open(const std::string& path, int flags) override {
    std::lock_guard hold(lock_);
    if (path != kCameraPath && path != kOutputPath) {
      errno = ENOENT;
      return -1;
    }
    // EFD_SEMAPHORE makes a read take one from the counter instead of emptying it, so one dequeue
    // uses up one buffer. EFD_NONBLOCK makes a read at zero fail at once; a blocking read would
    // hang while holding lock_.
    const int fd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (path == kCameraPath) camera_fd_ = fd;
    ++open_;
    return fd;
  }

  int Close(int fd) override {
    std::lock_guard hold(lock_);
    // Forgetting the descriptor keeps Unplug from writing to a closed number, which the system may
    // already have given to something else.
    if (fd == camera_fd_) camera_fd_ = -1;
    --open_;
    return close(fd);
  }

  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override {
    std::lock_guard hold(lock_);
    // The offset is only a token for the index that VIDIOC_QUERYBUF handed out: 8192 / 4096 is
    // buffer 2, however large the buffers are.
    const size_t index = size_t(offset) / kOffsetStep;
    if (fd != camera_fd_ || index >= buffers_.size() || length > buffers_[index].size()) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    // The caller gets the vector's own storage, so frames copied in by VIDIOC_DQBUF show up
    // without a real mapping. The pointer holds until the next successful VIDIOC_REQBUFS replaces
    // the vectors.
    return buffers_[index].data();
  }

  int Munmap(void* address, size_t length) override {
    std::lock_guard hold(lock_);
    // Nothing was really mapped, so there is only the call to count.
    ++unmapped_;
    return 0;
  }

  int Ioctl(int fd, unsigned long request, void* argument) override {
    std::lock_guard hold(lock_);
    const bool camera = fd == camera_fd_;
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* capability = static_cast<v4l2_capability*>(argument);
        *capability = {};
        std::strcpy(reinterpret_cast<char*>(capability->card), camera ? "Fake camera" : "Fake output");
        capability->device_caps = camera ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_VIDEO_OUTPUT;
        capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        // EINVAL past the last index is how V4L2 enumerations end; here index 0 is the only
        // format.
        if (description->index != 0) return Fail(EINVAL);
        description->pixelformat = V4L2_PIX_FMT_YUV420;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        if (size->pixel_format != V4L2_PIX_FMT_YUV420 || size->index >= sizes_.size()) return Fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {uint32_t(sizes_[size->index].first), uint32_t(sizes_[size->index].second)};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(argument);
        if (interval->index >= 2) return Fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // Intervals are seconds per frame, so 1/30 and 1/15 mean 30 and 15 frames a second.
        interval->discrete = {1, interval->index == 0 ? 30u : 15u};
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
        format->fmt.pix.bytesperline = format->fmt.pix.width;
        // The image size follows the file's frames, whatever width and height were asked for.
        format->fmt.pix.sizeimage = uint32_t(reader_->frame_size());
        return 0;
      }
      case VIDIOC_S_PARM:
        interval_ = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
        return 0;
      case VIDIOC_REQBUFS: {
        auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
        reqbufs_counts_.push_back(buffers->count);
        if (streaming_) return Fail(EBUSY);
        // As with a driver, the granted count may be lower than the request: asking for 4 gives 3,
        // and asking for 0 frees them all. The caller has to read the count back.
        buffers->count = std::min(buffers->count, 3u);
        buffers_.assign(buffers->count, std::vector<uint8_t>(size_t(reader_->frame_size())));
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= buffers_.size()) return Fail(EINVAL);
        buffer->length = uint32_t(buffers_[buffer->index].size());
        buffer->m.offset = buffer->index * kOffsetStep;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= buffers_.size()) return Fail(EINVAL);
        queued_.push_back(buffer->index);
        // Buffers queued before streaming are not signalled here, because VIDIOC_STREAMON adds
        // them in one go. Signalling in both places would count them twice.
        if (streaming_) Signal(1);
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming_ = true;
        Signal(queued_.size());
        return 0;
      case VIDIOC_STREAMOFF: {
        streaming_ = false;
        queued_.clear();
        uint64_t drained = 0;
        // Each read takes one until the counter is zero and the read fails. Counts left behind
        // would make a restarted stream look readable with no buffer queued.
        while (read(camera_fd_, &drained, sizeof(drained)) > 0) {
        }
        return 0;
      }
      case VIDIOC_DQBUF: {
        if (unplugged_) return Fail(ENODEV);
        uint64_t one = 0;
        // The queue is checked first so that no count is used up when there is no index to hand
        // out.
        if (queued_.empty() || read(camera_fd_, &one, sizeof(one)) != sizeof(one)) return Fail(EAGAIN);
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        buffer->index = queued_.front();
        queued_.pop_front();
        std::span<const uint8_t> frame = reader_->GetNextFrame();
        std::memcpy(buffers_[buffer->index].data(), frame.data(), frame.size());
        buffer->bytesused = uint32_t(frame.size());
        buffer->flags = 0;
        // The whole time sits in the microseconds field: 33333 for the first frame, 99999 for the
        // third. sequence_ is not reset by VIDIOC_STREAMOFF, so times keep growing across
        // restarts.
        buffer->timestamp = {0, long(++sequence_ * 33333)};
        return 0;
      }
      default:
        return Fail(ENOTTY);
    }
  }

 private:
  static constexpr size_t kOffsetStep = 4096;
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  // Callers already hold lock_, which is not recursive, so this must not lock it again.
  void Signal(uint64_t count) {
    if (count) [[maybe_unused]] ssize_t n = write(camera_fd_, &count, sizeof(count));
  }

  std::mutex lock_;
  std::unique_ptr<CaptureFileReader> reader_;
  CaptureFormat format_;
  std::vector<std::pair<int32_t, int32_t>> sizes_;
  int camera_fd_ = -1;
  int open_ = 0;
  int unmapped_ = 0;
  bool streaming_ = false;
  bool unplugged_ = false;
  std::vector<std::vector<uint8_t>> buffers_;
  std::deque<uint32_t> queued_;
  std::vector<uint32_t> reqbufs_counts_;
  v4l2_fract interval_{};
  int64_t sequence_ = 0;
};

}  // namespace capture::testing

#endif  // BRONTILE_CAPTURE_TESTS_FAKE_V4L2_DEVICE_H_
