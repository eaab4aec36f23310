// Files made with ffmpeg for the capture tests, and their frame hashes as ffmpeg sees them.
#ifndef BRONTILE_CAPTURE_TESTS_CAPTURE_TEST_UTIL_H_
#define BRONTILE_CAPTURE_TESTS_CAPTURE_TEST_UTIL_H_

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/tests/ffmpeg_test_util.h"

namespace capture::testing {

// Output of a shell command (the media tests' runner).
inline std::string Run(const std::string& command) { return media::testing::Capture(command); }

inline std::string Md5Hex(const uint8_t* data, size_t size) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

// A test-source clip of `frames` frames at w x h written by ffmpeg to `path` (".y4m" or ".mjpeg").
inline bool MakeClip(const std::string& path, int width, int height, int frames, int rate) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=" + std::to_string(rate) + " -frames:v " +
                              std::to_string(frames) + " -pix_fmt yuv420p '" + path + "' 2>&1";
  return Run(command).empty();
}

// Frame hashes of a Y4M file (framemd5), in order.
inline std::vector<std::string> Y4mFrameHashes(const std::string& path) {
  std::vector<std::string> hashes;
  std::istringstream lines(Run("ffmpeg -nostdin -v error -i '" + path + "' -f framemd5 - 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    while (!hash.empty() && hash.front() == ' ') hash.erase(hash.begin());
    hashes.push_back(hash);
  }
  return hashes;
}

// Packet hashes of a Motion-JPEG file as ffprobe reads it, in order.
inline std::vector<std::string> MjpegPacketHashes(const std::string& path) {
  std::vector<std::string> hashes;
  std::istringstream lines(
      Run("ffprobe -v error -show_packets -show_data_hash md5 '" + path + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const std::string key = "data_hash=MD5:";
    if (line.rfind(key, 0) == 0) hashes.push_back(line.substr(key.size()));
  }
  return hashes;
}

// Pictures ffmpeg decodes from `path` (0 when it decodes none or cannot read the file).
inline int DecodedFrameCount(const std::string& path) {
  const std::string out = Run("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null");
  return std::atoi(out.c_str());
}

}  // namespace capture::testing

#endif  // BRONTILE_CAPTURE_TESTS_CAPTURE_TEST_UTIL_H_
