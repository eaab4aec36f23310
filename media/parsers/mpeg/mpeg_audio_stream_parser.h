// The byte-stream parser of elementary audio streams made of self-delimiting frames: MPEG audio
// (with ID3 tags and ICY headers between frames) and ADTS AAC. Frames are timestamped by a
// running sample count that restarts with every delivery.
#ifndef BRONTILE_MEDIA_PARSERS_MPEG_MPEG_AUDIO_STREAM_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_MPEG_MPEG_AUDIO_STREAM_PARSER_H_

#include <cstdint>
#include <memory>

#include "media/audio/audio_discard.h"
#include "media/base/audio_stream_config.h"
#include "media/base/byte_queue.h"
#include "media/parsers/mpeg/mpeg_audio_header.h"
#include "media/parsers/stream_parser.h"

namespace media {

// Bytes to skip for the stream metadata at `data`: 0 needs more data, negative is an error.
int32_t SkipIcyHeader(const uint8_t* data, int size);
int32_t SkipId3v2Tag(const uint8_t* data, int size);

class MpegAudioStreamParserBase : public StreamParser {
 public:
  enum State : int32_t { kWaitingForInit = 0, kParsing = 1, kFailed = 2 };

  MpegAudioStreamParserBase(uint32_t start_code_mask, AudioCodec codec, int32_t codec_delay);
  ~MpegAudioStreamParserBase() override;

  void Init(StreamParserCallbacks callbacks, MediaEventLog* log) override;
  void Flush() override;
  bool AppendToParseBuffer(const uint8_t* data, size_t size) override;
  ParseStatus Parse(int max_pending_bytes) override;
  bool GeneratesTimestamps() const override { return true; }

  State state() const { return state_; }
  // The bytes to skip up to the next start code whose frame is followed by another valid header:
  // 0 needs more data.
  int32_t FindNextValidStartCode(const uint8_t* data, int size);

 protected:
  // The frame-header operation of the concrete format: 0 needs more data, negative is an error,
  // positive is success.
  virtual int32_t ParseFrameHeader(const uint8_t* data, int size, AudioFrameInfo* info) = 0;

  MediaEventLog* log() const { return log_; }
  uint64_t* message_counter() { return &message_counter_; }

 private:
  int32_t ParseFrame(const uint8_t* data, int size, ParsedBufferQueue* buffers);
  bool SendParsedBuffers(ParsedBufferQueue* buffers, bool end_of_segment);

  State state_ = kWaitingForInit;
  StreamParserCallbacks callbacks_;
  MediaEventLog* log_ = nullptr;
  int32_t uninspected_bytes_ = 0;
  ByteQueue queue_;
  AudioStreamConfig config_;
  std::unique_ptr<AudioTimestampCounter> timestamps_;
  bool in_media_segment_ = false;
  const uint32_t start_code_mask_;
  const AudioCodec codec_;
  const int32_t codec_delay_;
  uint64_t message_counter_ = 0;
};

// MPEG-1, MPEG-2 and MPEG-2.5 audio: the 11 sync bits start a frame.
class Mpeg1AudioStreamParser : public MpegAudioStreamParserBase {
 public:
  Mpeg1AudioStreamParser();

 protected:
  int32_t ParseFrameHeader(const uint8_t* data, int size, AudioFrameInfo* info) override;
};

// ADTS AAC: the 12-bit syncword starts a frame.
class AdtsStreamParser : public MpegAudioStreamParserBase {
 public:
  AdtsStreamParser();

 protected:
  int32_t ParseFrameHeader(const uint8_t* data, int size, AudioFrameInfo* info) override;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_MPEG_MPEG_AUDIO_STREAM_PARSER_H_
