// What the video encoder tests share: ffmpeg's testsrc2 pattern as I420 frames, encoders driven
// synchronously, their outputs written to files ffmpeg reads, and ffmpeg's PSNR of a decode
// against the source.
#ifndef BRONTILE_MEDIA_TESTS_ENCODER_TEST_UTIL_H_
#define BRONTILE_MEDIA_TESTS_ENCODER_TEST_UTIL_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/files/file_util.h"
#include "media/encoding/video_encoder.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media::testing {

// `count` frames of testsrc2 at `size` as one yuv420p file; returns false when ffmpeg fails.
inline bool WritePattern(const std::string& path, MediaSize size, int count) {
  const std::string command = absl::StrFormat(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=%dx%d:rate=30 -frames:v %d "
      "-pix_fmt yuv420p -f rawvideo '%s'",
      size.width, size.height, count, path);
  return std::system(command.c_str()) == 0;
}

// Frame `index` of a yuv420p file as an I420 frame at 30 frames a second.
inline VideoFrameRef PatternFrame(const std::string& raw, MediaSize size, int index) {
  const size_t frame_bytes = static_cast<size_t>(size.width) * size.height * 3 / 2;
  if (raw.size() < (index + 1) * frame_bytes) return nullptr;
  VideoFrameRef frame = CreateVideoFrame(kPixelFormatI420, size, {0, 0, size.width, size.height},
                                         size, index * int64_t{1000000} / 30);
  const uint8_t* at = reinterpret_cast<const uint8_t*>(raw.data()) + index * frame_bytes;
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane ? size.width / 2 : size.width;
    const int height = plane ? size.height / 2 : size.height;
    for (int row = 0; row < height; ++row, at += width) {
      std::memcpy(frame->writable_data(plane) + row * frame->stride(plane), at, width);
    }
  }
  return frame;
}

// Runs encoder calls whose completion comes back before they return, keeping the outputs.
struct EncoderHarness {
  std::vector<VideoEncoderOutput> outputs;
  std::vector<EncoderInfo> infos;

  VideoEncoder::OutputCallback Output() {
    return base::BindRepeating([](EncoderHarness* self, VideoEncoderOutput output) {
      self->outputs.push_back(std::move(output));
    }, this);
  }
  VideoEncoder::InfoCallback Info() {
    return base::BindRepeating([](EncoderHarness* self, const EncoderInfo& info) {
      self->infos.push_back(info);
    }, this);
  }
  static VideoEncoder::DoneCallback Store(std::shared_ptr<std::vector<MediaStatus>> statuses) {
    return base::BindOnce([](std::shared_ptr<std::vector<MediaStatus>> into, MediaStatus status) {
      into->push_back(std::move(status));
    }, std::move(statuses));
  }
  MediaStatus Initialize(VideoEncoder& encoder, int32_t profile, const VideoEncoderOptions& options) {
    auto statuses = std::make_shared<std::vector<MediaStatus>>();
    encoder.Initialize(profile, options, Info(), Output(), Store(statuses));
    return statuses->size() == 1 ? std::move(statuses->front()) : MakeEncoderStatus(999, "no answer");
  }
  static MediaStatus Encode(VideoEncoder& encoder, VideoFrameRef frame, VideoEncodeOptions options = {}) {
    auto statuses = std::make_shared<std::vector<MediaStatus>>();
    encoder.Encode(std::move(frame), options, Store(statuses));
    return statuses->size() == 1 ? std::move(statuses->front()) : MakeEncoderStatus(999, "no answer");
  }
  static MediaStatus Flush(VideoEncoder& encoder) {
    auto statuses = std::make_shared<std::vector<MediaStatus>>();
    encoder.Flush(Store(statuses));
    return statuses->size() == 1 ? std::move(statuses->front()) : MakeEncoderStatus(999, "no answer");
  }
};

inline void PutLe(std::ofstream& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// An IVF file of the outputs; `fourcc` is "VP80", "VP90" or "AV01".
inline void WriteIvf(const std::string& path, const char* fourcc, MediaSize size,
                     const std::vector<VideoEncoderOutput>& outputs) {
  std::ofstream out(path, std::ios::binary);
  out.write("DKIF", 4);
  PutLe(out, 0, 2);
  PutLe(out, 32, 2);
  out.write(fourcc, 4);
  PutLe(out, size.width, 2);
  PutLe(out, size.height, 2);
  PutLe(out, 30, 4);
  PutLe(out, 1, 4);
  PutLe(out, outputs.size(), 4);
  PutLe(out, 0, 4);
  int64_t index = 0;
  for (const VideoEncoderOutput& output : outputs) {
    PutLe(out, output.data.size(), 4);
    PutLe(out, index++, 8);
    out.write(reinterpret_cast<const char*>(output.data.data()), static_cast<std::streamsize>(output.data.size()));
  }
}

// The Annex B stream of the outputs, as one file.
inline void WriteStream(const std::string& path, const std::vector<VideoEncoderOutput>& outputs) {
  std::ofstream out(path, std::ios::binary);
  for (const VideoEncoderOutput& output : outputs) {
    out.write(reinterpret_cast<const char*>(output.data.data()), static_cast<std::streamsize>(output.data.size()));
  }
}

struct DecodeCheck {
  int frames = -1;
  double psnr = 0;
};

// Decodes `encoded` (with `input_options` before -i) and compares it to the yuv420p source.
inline DecodeCheck CheckDecode(const std::string& encoded, const std::string& source, MediaSize size,
                               const std::string& input_options = "") {
  DecodeCheck check;
  const std::string count = Capture(
      "ffprobe -v error " + input_options + " -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" + encoded + "'");
  if (!count.empty()) check.frames = std::atoi(count.c_str());
  // Decoded to raw pictures first, so that both sides of the comparison pair up frame by frame
  // whatever timestamps the container gives.
  const std::string decoded = encoded + ".yuv";
  if (std::system(("ffmpeg -nostdin -v error -y " + input_options + " -i '" + encoded +
                   "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + decoded + "'").c_str()) != 0) {
    return check;
  }
  const std::string psnr = Capture(absl::StrFormat(
      "ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s %dx%d -i '%s' -f rawvideo "
      "-pix_fmt yuv420p -s %dx%d -i '%s' -lavfi psnr -f null - 2>&1",
      size.width, size.height, decoded, size.width, size.height, source));
  std::smatch match;
  if (std::regex_search(psnr, match, std::regex("average:([0-9.]+|inf)"))) {
    check.psnr = match[1] == "inf" ? 1000 : std::stod(match[1]);
  }
  return check;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_TESTS_ENCODER_TEST_UTIL_H_
