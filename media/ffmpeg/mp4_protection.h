// The protection of an MP4 file's tracks, read from their sample entries before FFmpeg probes the
// file. FFmpeg tells nothing of it until the first sample, and its probe decodes the still
// encrypted samples, so an encrypted track's audio parameters come out as noise: they are taken
// from the sample entry instead. Reads run on the demuxer's blocking sequence.
#ifndef BRONTILE_MEDIA_FFMPEG_MP4_PROTECTION_H_
#define BRONTILE_MEDIA_FFMPEG_MP4_PROTECTION_H_

#include <cstdint>
#include <vector>

#include "media/base/audio_format.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_log.h"
#include "media/ffmpeg/io_context.h"

namespace media {

// One track whose first sample entry is protected ("encv" or "enca").
struct Mp4TrackProtection {
  uint32_t track_id = 0;
  // Whether the entry can be played: its scheme is one we decrypt and its boxes could be read. A
  // track that cannot be is not to be played at all (its samples would reach a decoder encrypted).
  bool playable = false;
  // kUnencrypted for a protected entry whose track defaults say its samples are clear.
  EncryptionScheme scheme = EncryptionScheme::kUnencrypted;
  bool audio = false;
  // Audio entries: what the decoder will output as the entry states it (for AAC its
  // AudioSpecificConfig, for Opus its specific box, else the entry's own fields); 0 when unknown.
  ChannelLayout channel_layout = ChannelLayout::kNone;
  int channels = 0;
  int sample_rate = 0;
};

struct Mp4ProtectionRecord {
  std::vector<Mp4TrackProtection> tracks;
  // The movie's protection system boxes, whole and in order (the "cenc" init data form).
  std::vector<uint8_t> pssh;

  // The protection of track `track_id`, or null for a clear track.
  const Mp4TrackProtection* FindTrack(uint32_t track_id) const;
};

// Reads the movie box of the file behind `source`, from its start, and leaves the position where
// it was. Only box headers and the small boxes needed are read. A file without a readable movie
// box gives an empty record.
Mp4ProtectionRecord ReadMp4Protection(FfmpegByteSource* source, MediaEventLog* log);

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_MP4_PROTECTION_H_
