// Outside bytes read by FFmpeg through the I/O context and the blocking reader, with the demuxer
// and decoder allow-lists on, and every packet of the first audio stream decoded by the software
// audio decoder; no input may stop the process.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/task/message_loop.h"
#include "media/ffmpeg/tests/audio_decode_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static base::MessageLoop* loop = [] {
    av_log_set_level(AV_LOG_QUIET);
    return new base::MessageLoop();
  }();
  (void)loop;
  media::MemoryDataSource source(std::vector<uint8_t>(data, data + size));
  media::testing::DecodeAudioSource(&source);
  return 0;
}
