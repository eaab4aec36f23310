// Readers of the files that the file-backed capture device plays: YUV4MPEG2 (".y4m"), whose
// header line of tagged tokens is followed by frames that each start with a "FRAME" line, and
// Motion-JPEG (".mjpeg"), a run of whole JPEG pictures. A reader learns the format from the file
// and then hands out one frame's bytes at a time, starting over at the end of the file.
#ifndef BRONTILE_CAPTURE_CAPTURE_FILE_READER_H_
#define BRONTILE_CAPTURE_CAPTURE_FILE_READER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_types.h"

namespace capture {

class CaptureFileReader {
 public:
  explicit CaptureFileReader(std::string path) : path_(std::move(path)) {}
  CaptureFileReader(const CaptureFileReader&) = delete;
  CaptureFileReader& operator=(const CaptureFileReader&) = delete;
  virtual ~CaptureFileReader() = default;

  // Opens the file, reads its header and fills `format`; true when frames can be handed out.
  virtual bool Initialize(CaptureFormat* format) = 0;
  // The next frame's bytes, valid until the next call; after the last frame the first comes
  // again. Empty when the file can no longer be read.
  virtual std::span<const uint8_t> GetNextFrame() = 0;

  const std::string& path() const { return path_; }
  int32_t frame_size() const { return frame_size_; }
  int64_t first_frame_position() const { return first_frame_position_; }
  int64_t next_frame_position() const { return next_frame_position_; }

 protected:
  std::string path_;
  int32_t frame_size_ = 0;
  int64_t first_frame_position_ = 0;
  int64_t next_frame_position_ = 0;
};

class Y4mFileReader final : public CaptureFileReader {
 public:
  // Bytes of the header window that is searched for the first "FRAME".
  static constexpr size_t kHeaderWindow = 200;

  explicit Y4mFileReader(std::string path) : CaptureFileReader(std::move(path)) {}
  ~Y4mFileReader() override;
  bool Initialize(CaptureFormat* format) override;
  std::span<const uint8_t> GetNextFrame() override;

 private:
  void CloseFile();
  // Moves the next-frame position past the "FRAME" line at `position`; false at the end of the
  // file or where no such line is.
  bool SkipFrameLine(int64_t position);

  int fd_ = -1;
  std::vector<uint8_t> frame_;
};

class MjpegFileReader final : public CaptureFileReader {
 public:
  // Motion-JPEG files carry no rate; they are played at this one.
  static constexpr float kFrameRate = 30.0f;

  explicit MjpegFileReader(std::string path) : CaptureFileReader(std::move(path)) {}
  ~MjpegFileReader() override;
  bool Initialize(CaptureFormat* format) override;
  std::span<const uint8_t> GetNextFrame() override;

 private:
  void Unmap();

  const uint8_t* map_ = nullptr;
  size_t map_size_ = 0;
};

// Fills `format` from a Y4M header (the text from the file's first byte); false for a malformed
// header, which leaves `format` as it was.
bool ParseY4mHeader(std::string_view header, CaptureFormat* format);

// The [start, end) of the first whole JPEG picture (start of image to end of image) at or after
// `from` in `data`; false when there is none.
bool FindJpegPicture(std::span<const uint8_t> data, size_t from, size_t* start, size_t* end);
// Width and height of the frame header of the JPEG picture `picture`; false without one.
bool ReadJpegSize(std::span<const uint8_t> picture, int32_t* width, int32_t* height);

// Bytes of one planar 4:2:0 frame as a Y4M file stores it (chroma sides rounded up).
int64_t Y4mFrameBytes(int32_t width, int32_t height);

// The reader for `path` by its suffix ("y4m", then "mjpeg", any letter case), initialised; null
// for another suffix or a file it cannot read.
std::unique_ptr<CaptureFileReader> OpenCaptureFileReader(const std::string& path, CaptureFormat* format);

}  // namespace capture

#endif  // BRONTILE_CAPTURE_CAPTURE_FILE_READER_H_
