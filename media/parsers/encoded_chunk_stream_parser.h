// The stream parser of media-source input that arrives as ready-made encoded frames: it announces
// its one audio or video stream on the first batch and passes every batch on as a media segment.
#ifndef BRONTILE_MEDIA_PARSERS_ENCODED_CHUNK_STREAM_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_ENCODED_CHUNK_STREAM_PARSER_H_

#include <cstdint>
#include <memory>

#include "media/base/audio_stream_config.h"
#include "media/base/video_stream_config.h"
#include "media/parsers/stream_parser.h"

namespace media {

class EncodedChunkStreamParser : public StreamParser {
 public:
  enum State : int32_t { kWaitingForInit = 0, kWaitingToAnnounce = 1, kReading = 2, kFailed = 3 };

  explicit EncodedChunkStreamParser(std::unique_ptr<AudioStreamConfig> audio_config);
  explicit EncodedChunkStreamParser(std::unique_ptr<VideoStreamConfig> video_config);
  ~EncodedChunkStreamParser() override;

  void Init(StreamParserCallbacks callbacks, MediaEventLog* log) override;
  // Batches are self-contained: nothing to drop.
  void Flush() override {}
  // Bytes are refused: this parser takes frames only.
  bool AppendToParseBuffer(const uint8_t* data, size_t size) override { return false; }
  ParseStatus Parse(int max_pending_bytes) override { return ParseStatus::kFailed; }
  bool ProcessChunks(std::unique_ptr<ParsedBufferQueue> chunks) override;

  State state() const { return state_; }

 private:
  State state_ = kWaitingForInit;
  std::unique_ptr<AudioStreamConfig> audio_config_;
  std::unique_ptr<VideoStreamConfig> video_config_;
  StreamParserCallbacks callbacks_;
  MediaEventLog* log_ = nullptr;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_ENCODED_CHUNK_STREAM_PARSER_H_
