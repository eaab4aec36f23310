// The demuxed stream: how a decoding side reads the encoded buffers of one demuxed track, and the
// decrypting stream that may stand in front of one.
#ifndef BRONTILE_MEDIA_PLAYBACK_DEMUXED_STREAM_H_
#define BRONTILE_MEDIA_PLAYBACK_DEMUXED_STREAM_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "media/base/audio_stream_config.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_helpers.h"
#include "media/base/video_stream_config.h"

namespace media {

enum class DemuxedReadStatus : int32_t {
  kReadOk = 0,  // at least one buffer
  kReadAborted = 1,
  kReadConfigChanged = 2,
  kReadError = 3,
};
std::string_view DemuxedReadStatusName(DemuxedReadStatus status);

enum class SourceLiveness : int32_t { kUnknown = 0, kRecorded = 1, kLive = 2 };

using DemuxedReadCallback =
    base::BoundCallback<void(DemuxedReadStatus, std::vector<EncodedBufferRef>)>;

// Wraps a read callback so that running it, on any thread, posts it to the sequence that made the
// wrapper; the callback runs at most once there.
DemuxedReadCallback PostingReadCallback(DemuxedReadCallback callback);

class DemuxedStream {
 public:
  virtual ~DemuxedStream() = default;
  // Up to `count` buffers; `done` runs once.
  virtual void Read(uint32_t count, DemuxedReadCallback done) = 0;
  virtual AudioStreamConfig GetAudioStreamConfig() = 0;
  virtual VideoStreamConfig GetVideoStreamConfig() = 0;
  virtual StreamType GetStreamType() const = 0;
  virtual SourceLiveness GetLiveness() const = 0;
  virtual void EnableBitstreamConversion() = 0;
};

// Decrypts the buffers of another demuxed stream ahead of a decoder that only takes clear data.
class DecryptingDemuxedStream : public DemuxedStream {
 public:
  // True when the stream began with clear buffers before encrypted ones.
  virtual bool HasClearLead() const = 0;
  // Ends a read or decrypt in flight (ReadAborted), then runs `done` as a posted task.
  virtual void Reset(base::OnceClosure done) = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_DEMUXED_STREAM_H_
