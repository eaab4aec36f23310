// Outside bytes as an MP4 file whose movie box the container demuxer reads for the protection of
// its tracks before FFmpeg probes them: no input may stop the process, read outside the bytes or
// leave the source anywhere but where it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "media/ffmpeg/io_context.h"
#include "media/ffmpeg/mp4_protection.h"
#include "media/playback/data_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::MemoryDataSource source(std::vector<uint8_t>(data, data + size));
  media::BlockingSourceReader reader(&source, base::BindRepeating([] {}));
  const int64_t start = static_cast<int64_t>(size / 2);
  FUZZ_ASSERT(reader.SetPosition(start));
  const media::Mp4ProtectionRecord record = media::ReadMp4Protection(&reader, nullptr);
  int64_t position = -1;
  FUZZ_ASSERT(reader.GetPosition(&position) && position == start);
  for (const media::Mp4TrackProtection& track : record.tracks) {
    FUZZ_ASSERT(record.FindTrack(track.track_id) != nullptr);
    FUZZ_ASSERT(track.channels >= 0 && track.sample_rate >= 0);
  }
  return 0;
}
