/*
 * Hands batches of ready-made encoded frames to the callbacks, each as one media segment. The
 * constructor used sets exactly one of the two configurations, which decides the track id and the
 * accepted stream type. Init must run once before the first batch, which announces the track. A
 * refused configuration or a chunk of the wrong type fails the parser for good.
 */
#include "media/parsers/encoded_chunk_stream_parser.h"

#include <utility>

#include "base/logging.h"
#include "media/base/track_list.h"

namespace media {

EncodedChunkStreamParser::EncodedChunkStreamParser(std::unique_ptr<AudioStreamConfig> audio_config)
    : audio_config_(std::move(audio_config)) {
  CHECK(audio_config_);
}

EncodedChunkStreamParser::EncodedChunkStreamParser(std::unique_ptr<VideoStreamConfig> video_config)
    : video_config_(std::move(video_config)) {
  CHECK(video_config_);
}

EncodedChunkStreamParser::~EncodedChunkStreamParser() = default;

void EncodedChunkStreamParser::Init(StreamParserCallbacks callbacks, MediaEventLog* log) {
  CHECK_EQ(state_, kWaitingForInit);
  CHECK(callbacks.init && callbacks.config && callbacks.new_buffers && callbacks.new_segment &&
        callbacks.end_of_segment);
  callbacks_ = std::move(callbacks);
  log_ = log;
  state_ = kWaitingToAnnounce;
}

bool EncodedChunkStreamParser::ProcessChunks(std::unique_ptr<ParsedBufferQueue> chunks) {
  // `chunks` is released on every return.
  if (state_ == kFailed) return false;
  CHECK_NE(state_, kWaitingForInit);
  CHECK(chunks);
  if (state_ == kWaitingToAnnounce) {
    auto tracks = std::make_unique<MediaTrackList>();
    if (audio_config_) {
      tracks->AddAudioTrack(*audio_config_, kAudioTrackId, kMainTrackKind, "", "");
    } else {
      tracks->AddVideoTrack(*video_config_, kVideoTrackId, kMainTrackKind, "", "");
    }
    // The configuration has to be accepted before the init callback runs, so a refusal leaves init
    // uncalled.
    if (!callbacks_.config.Run(std::move(tracks))) {
      state_ = kFailed;
      return false;
    }
    if (callbacks_.init) {
      ParsedStreamInfo info(MediaTime::Infinite());
      info.liveness = StreamLiveness::kUnknown;
      info.detected_audio_track_count = audio_config_ ? 1 : 0;
      info.detected_video_track_count = video_config_ ? 1 : 0;
      std::move(callbacks_.init).Run(info);
      callbacks_.init = {};
    }
    state_ = kReading;
  }
  const StreamType type = audio_config_ ? StreamType::kAudio : StreamType::kVideo;
  // The whole batch is checked before any segment callback, so a mixed batch delivers none of its
  // frames.
  for (const ParsedBufferRef& chunk : *chunks) {
    if (chunk->stream_type() != type) {
      MEDIA_LOG(kError, log_) << "Wrong stream type of an encoded chunk for this parser";
      state_ = kFailed;
      return false;
    }
  }
  BufferQueueMap buffers;
  buffers[audio_config_ ? kAudioTrackId : kVideoTrackId] = *chunks;
  callbacks_.new_segment.Run();
  const bool ok = callbacks_.new_buffers.Run(buffers);
  // If the buffers are refused, the segment is not ended and the caller gets false.
  if (ok) callbacks_.end_of_segment.Run();
  return ok;
}

}  // namespace media
