// IVF files that ffmpeg writes, read frame by frame, and the MD5 that the vpxdec and dav1d tools
// print for decoded pictures (every visible row of every plane, in order).
#ifndef BRONTILE_MEDIA_TESTS_IVF_TEST_UTIL_H_
#define BRONTILE_MEDIA_TESTS_IVF_TEST_UTIL_H_

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/frames/video_frame.h"
#include "media/frames/video_pixel_format.h"

namespace media::testing {

struct IvfFrame {
  int64_t pts = 0;
  std::vector<uint8_t> bytes;
};

inline uint32_t IvfLe32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

inline std::vector<IvfFrame> ReadIvf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  std::vector<IvfFrame> frames;
  if (file.size() < 32) return frames;
  size_t at = file[6] | file[7] << 8;  // header length
  while (at + 12 <= file.size()) {
    const uint32_t size = IvfLe32(&file[at]);
    const int64_t pts = IvfLe32(&file[at + 4]) | int64_t{IvfLe32(&file[at + 8])} << 32;
    at += 12;
    if (at + size > file.size()) break;
    frames.push_back({pts, std::vector<uint8_t>(file.begin() + at, file.begin() + at + size)});
    at += size;
  }
  return frames;
}

// Planes [first_plane, end_plane) of every frame; 4:2:0 chroma, 2 bytes a sample past 8 bits.
inline std::string PlanesMd5(const std::vector<VideoFrameRef>& frames, int first_plane = 0,
                             int end_plane = 3) {
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
  for (const VideoFrameRef& frame : frames) {
    const int32_t format = frame->format();
    const int bytes =
        format == kPixelFormatYUV420P10 || format == kPixelFormatYUV420P12 ? 2 : 1;
    for (int plane = first_plane; plane < end_plane; ++plane) {
      const bool chroma = plane == 1 || plane == 2;
      const int width = chroma ? (frame->coded_size().width + 1) / 2 : frame->coded_size().width;
      const int height = chroma ? (frame->coded_size().height + 1) / 2 : frame->coded_size().height;
      for (int y = 0; y < height; ++y)
        EVP_DigestUpdate(md5, frame->data(plane) + static_cast<size_t>(y) * frame->stride(plane),
                         static_cast<size_t>(width) * bytes);
    }
  }
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md5, digest, &length);
  EVP_MD_CTX_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// The first word of a tool's output.
inline std::string FirstWord(const std::string& text) {
  const size_t end = text.find_first_of(" \r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_TESTS_IVF_TEST_UTIL_H_
