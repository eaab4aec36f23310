/*
 * Opens a capture file by its suffix and plays it as a looping sequence of frames. Both readers
 * work in the same order: Initialize checks the file, fills the format and sets the first and next
 * positions, then GetNextFrame reads at the next position, moves it on and returns to the first
 * one when the file runs out. The Y4M reader copies each frame into one reused buffer with
 * positioned reads, while the Motion-JPEG reader maps the file and returns views into the mapping.
 */
#include "capture/capture_file_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "base/logging.h"

namespace capture {

namespace {

// Only `text` is folded to lower case, so `suffix` must already be lower case: "CLIP.Y4M" matches
// "y4m".
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A whole decimal integer of 32 bits (an optional minus sign, then digits only).
bool ParseInt32(std::string_view text, int32_t* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

// Loops because a single pread may return less than was asked for. A result below `size` means the
// file ended, which is how GetNextFrame notices a short frame; an error gives -1 even if some
// bytes had arrived.
ssize_t PreadFully(int fd, void* buffer, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, static_cast<uint8_t*>(buffer) + done, size - done, offset + int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

}  // namespace

// For 5x3 this is 15 luma bytes plus two chroma planes of 3x2, 27 in all.
int64_t Y4mFrameBytes(int32_t width, int32_t height) {
  int64_t w = width, h = height;
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// Tags that are absent keep their zero defaults: without W or H the validity check at the end
// fails, while a missing F leaves a rate of 0, which passes.
bool ParseY4mHeader(std::string_view header, CaptureFormat* format) {
  CaptureFormat parsed;
  parsed.pixel_format = kCapturePixelI420;
  size_t position = 0;
  while (position < header.size()) {
    size_t end = header.find_first_of(" \n", position);
    if (end == std::string_view::npos) end = header.size();
    std::string_view token = header.substr(position, end - position);
    // An empty token (two separators in a row) or a tag without a value.
    if (token.size() < 2) return false;
    const char tag = token[0];
    std::string_view value = token.substr(1);
    switch (tag) {
      case 'W':
      case 'H': {
        // A negative side is stored as 0, so the final validity check refuses it.
        int32_t number = 0;
        if (!ParseInt32(value, &number)) return false;
        (tag == 'W' ? parsed.width : parsed.height) = std::max(number, 0);
        break;
      }
      case 'F': {
        if (value[0] == 'R') break;  // the "FRAME" marker
        size_t colon = value.find(':');
        if (colon == std::string_view::npos) return false;
        int32_t numerator = 0, denominator = 0;
        if (!ParseInt32(value.substr(0, colon), &numerator) ||
            !ParseInt32(value.substr(colon + 1), &denominator)) {
          return false;
        }
        // A zero denominator, and the one quotient that does not fit, are no rate.
        if (denominator == 0 || (numerator == INT32_MIN && denominator == -1)) return false;
        // Both operands are integers, so the fraction is dropped: 30000:1001 gives 29. A negative
        // quotient is left to the final check.
        parsed.frame_rate = static_cast<float>(numerator / denominator);
        break;
      }
      case 'I':
        if (value[0] == 'm') return false;  // mixed interlacing
        break;
      case 'C':
        if (value != "420jpeg" && value != "420mpeg2" && value != "420paldv" && value != "420") return false;
        break;
      default:
        break;
    }
    // Initialize passes a whole window, so parsing has to stop at the newline; what follows it is
    // frame data, not tokens.
    if (end >= header.size() || header[end] == '\n') break;
    position = end + 1;
  }
  if (!IsValidCaptureFormat(parsed)) return false;
  *format = parsed;
  return true;
}

Y4mFileReader::~Y4mFileReader() { CloseFile(); }

void Y4mFileReader::CloseFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Y4mFileReader::Initialize(CaptureFormat* format) {
  CloseFile();
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  char header[kHeaderWindow] = {};
  if (PreadFully(fd_, header, sizeof(header), 0) < 0) return false;
  std::string_view text(header, sizeof(header));
  size_t marker = text.find("FRAME");
  if (marker == std::string_view::npos || marker >= kHeaderWindow - 4) return false;
  CaptureFormat parsed;
  if (!ParseY4mHeader(text, &parsed)) return false;
  // The six bytes added are "FRAME" and its newline, so a marker at 60 puts the first pixel data
  // at 66. Both positions refer to pixel data, not to the marker.
  first_frame_position_ = next_frame_position_ = int64_t(marker) + 6;
  // The parsed format has an area of at most 2^28, so about 1.5 times that many bytes still fits
  // in 32 bits.
  frame_size_ = static_cast<int32_t>(Y4mFrameBytes(parsed.width, parsed.height));
  frame_.assign(size_t(frame_size_), 0);
  *format = parsed;
  return true;
}

bool Y4mFileReader::SkipFrameLine(int64_t position) {
  // A frame line is "FRAME", optional parameters and a newline.
  char line[256];
  ssize_t n = PreadFully(fd_, line, sizeof(line), position);
  // Six bytes is the shortest frame line, "FRAME" and a newline; fewer means that the file ends
  // here.
  if (n < 6 || std::memcmp(line, "FRAME", 5) != 0) return false;
  const void* newline = std::memchr(line, '\n', size_t(n));
  if (!newline) return false;
  next_frame_position_ = position + (static_cast<const char*>(newline) - line) + 1;
  return true;
}

// The next position is moved past the following "FRAME" line right after a read, so reaching the
// end of the file rewinds it before the next call. With 12-byte frames and data at 60, the line
// starts at 72 and the next data at 78.
std::span<const uint8_t> Y4mFileReader::GetNextFrame() {
  if (fd_ < 0 || frame_size_ <= 0) return {};
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = PreadFully(fd_, frame_.data(), frame_.size(), next_frame_position_);
    if (n < 0) return {};
    if (n == ssize_t(frame_.size())) {
      if (!SkipFrameLine(next_frame_position_ + frame_size_)) next_frame_position_ = first_frame_position_;
      return frame_;
    }
    // A short frame at the end: start over.
    if (next_frame_position_ == first_frame_position_) return {};
    // The second attempt rereads from the start. A short read at the first position has already
    // returned empty, since rewinding there would repeat the same read.
    next_frame_position_ = first_frame_position_;
  }
  return {};
}

MjpegFileReader::~MjpegFileReader() { Unmap(); }

void MjpegFileReader::Unmap() {
  if (map_) munmap(const_cast<uint8_t*>(map_), map_size_);
  map_ = nullptr;
  map_size_ = 0;
}

// Walks the picture segment by segment instead of searching for FF D9, because a segment's
// payload, such as an embedded thumbnail, can contain that pair itself.
bool FindJpegPicture(std::span<const uint8_t> data, size_t from, size_t* start, size_t* end) {
  const size_t size = data.size();
  for (size_t soi = from; soi + 1 < size; ++soi) {
    if (data[soi] != 0xFF || data[soi + 1] != 0xD8) continue;
    size_t i = soi + 2;
    bool broken = false;
    while (!broken) {
      if (i >= size || data[i] != 0xFF) {
        broken = true;
        break;
      }
      while (i < size && data[i] == 0xFF) ++i;  // fill bytes
      if (i >= size) {
        broken = true;
        break;
      }
      const uint8_t marker = data[i++];
      if (marker == 0xD9) {
        *start = soi;
        *end = i;
        return true;
      }
      // Restart markers and 0x01 stand alone, with no length field to skip.
      if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
      if (i + 2 > size) {
        broken = true;
        break;
      }
      // The big-endian length counts its own two bytes, so 00 10 moves `i` on by 16 from here; a
      // value below 2 cannot be valid.
      const size_t length = (size_t(data[i]) << 8) | data[i + 1];
      if (length < 2 || i + length > size) {
        broken = true;
        break;
      }
      i += length;
      // Only a start of scan is followed by data without a length, which must be searched byte by
      // byte.
      if (marker != 0xDA) continue;
      // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
      while (i + 1 < size) {
        if (data[i] == 0xFF && data[i + 1] != 0x00 && !(data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7)) break;
        ++i;
      }
      if (i + 1 >= size) broken = true;
    }
    // A broken picture: look for the next start of image behind this one.
  }
  return false;
}

// Starts behind the two bytes of the start-of-image marker and must meet the frame header before
// the first scan.
bool ReadJpegSize(std::span<const uint8_t> picture, int32_t* width, int32_t* height) {
  size_t i = 2;
  while (i + 4 <= picture.size()) {
    if (picture[i] != 0xFF) return false;
    const uint8_t marker = picture[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;
    const size_t length = (size_t(picture[i + 2]) << 8) | picture[i + 3];
    if (length < 2 || i + 2 + length > picture.size()) return false;
    // C4, C8 and CC lie within the frame-header range but do not introduce a frame: C4, for one,
    // carries Huffman tables.
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      // Length, precision, height and width take 7 bytes, so this check keeps the reads below
      // inside the segment. Height comes first: 01 E0 02 80 means 480 rows of 640 pixels.
      if (length < 7) return false;
      *height = (int32_t(picture[i + 5]) << 8) | picture[i + 6];
      *width = (int32_t(picture[i + 7]) << 8) | picture[i + 8];
      return true;
    }
    i += 2 + length;
  }
  return false;
}

bool MjpegFileReader::Initialize(CaptureFormat* format) {
  Unmap();
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size <= 0) {
    close(fd);
    return false;
  }
  void* map = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed, so only Unmap has to release anything
  // later.
  close(fd);
  if (map == MAP_FAILED) return false;
  map_ = static_cast<const uint8_t*>(map);
  map_size_ = size_t(info.st_size);
  std::span<const uint8_t> data(map_, map_size_);
  size_t start = 0, end = 0;
  CaptureFormat parsed{0, 0, kFrameRate, kCapturePixelMJPEG};
  if (!FindJpegPicture(data, 0, &start, &end) ||
      !ReadJpegSize(data.subspan(start, end - start), &parsed.width, &parsed.height) ||
      !IsValidCaptureFormat(parsed)) {
    Unmap();
    return false;
  }
  first_frame_position_ = next_frame_position_ = int64_t(start);
  // This is the size of the first picture only; later pictures may differ, and GetNextFrame does
  // not update it.
  frame_size_ = static_cast<int32_t>(end - start);
  *format = parsed;
  return true;
}

// Searches from the end of the previous picture and, if nothing whole follows, again from the
// first one. Bytes between pictures are skipped, and the result points into the mapping, so it
// must not outlive the reader.
std::span<const uint8_t> MjpegFileReader::GetNextFrame() {
  if (!map_) return {};
  std::span<const uint8_t> data(map_, map_size_);
  size_t start = 0, end = 0;
  if (!FindJpegPicture(data, size_t(next_frame_position_), &start, &end) &&
      !FindJpegPicture(data, size_t(first_frame_position_), &start, &end)) {
    return {};
  }
  next_frame_position_ = int64_t(end);
  return data.subspan(start, end - start);
}

std::unique_ptr<CaptureFileReader> OpenCaptureFileReader(const std::string& path, CaptureFormat* format) {
  std::unique_ptr<CaptureFileReader> reader;
  if (EndsWithIgnoringCase(path, "y4m")) {
    reader = std::make_unique<Y4mFileReader>(path);
  } else if (EndsWithIgnoringCase(path, "mjpeg")) {
    reader = std::make_unique<MjpegFileReader>(path);
  } else {
    LOG(ERROR) << "Unsupported capture file";
    return nullptr;
  }
  // On failure the reader is destroyed here, which closes its file or mapping, and `format` keeps
  // its old value because both Initialize methods write it last.
  if (!reader->Initialize(format)) return nullptr;
  return reader;
}

}  // namespace capture
