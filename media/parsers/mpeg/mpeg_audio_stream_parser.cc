/*
 * Splits a raw audio byte stream into frames and delivers them with timestamps it computes itself.
 * After `Init`, a caller alternates `AppendToParseBuffer` with `Parse` calls until no uninspected
 * bytes remain. `Parse` looks at four bytes at a time: a sync pattern leads to `ParseFrame`, known
 * metadata is skipped, and anything else is searched for the next start code. `ParseFrame`
 * announces a configuration before the first frame that uses it, and `SendParsedBuffers` wraps the
 * collected frames in segment callbacks. The two subclasses supply only the sync mask, the codec
 * data and the header operation.
 */
#include "media/parsers/mpeg/mpeg_audio_stream_parser.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "media/base/track_list.h"

namespace media {

namespace {

constexpr int kIcyHeaderLimit = 4096;
constexpr int kId3v2HeaderSize = 10;
constexpr int kId3v1TagSize = 128;
constexpr int kId3v1ExtendedTagSize = 227;
// The decoder delay of MPEG audio decoders, in frames.
constexpr int32_t kMp3CodecDelay = 529;

// Reads four bytes in big-endian order. They are widened to unsigned first, so a top byte of 0xFF
// is not shifted into the sign bit of an int. FF FB 90 00 gives 0xFFFB9000, which matches the mask
// 0xFFE00000.
uint32_t ReadWord(const uint8_t* data) {
  return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) |
         data[3];
}

}  // namespace

int32_t SkipIcyHeader(const uint8_t* data, int size) {
  const std::string_view text(reinterpret_cast<const char*>(data),
                              static_cast<size_t>(std::min(size, kIcyHeaderLimit)));
  // The blank line ends the header and is skipped with it: "ICY 200 OK" followed by it has `end`
  // 10 and returns 14. Without one, the header counts as incomplete until 4096 bytes are there,
  // then as an error, which bounds the buffering.
  const size_t end = text.find("\r\n\r\n");
  if (end != std::string_view::npos) return static_cast<int32_t>(end + 4);
  return size >= kIcyHeaderLimit ? -1 : 0;
}

int32_t SkipId3v2Tag(const uint8_t* data, int size) {
  if (size < kId3v2HeaderSize) return 0;
  // The size is four 7-bit groups (synchsafe): a set high bit is no tag of this format.
  int64_t tag_size = 0;
  // Bytes 00 00 02 01 give 2 * 128 + 1 = 257. With the 10-byte header the skip is 267, or 277 when
  // the footer flag is set.
  for (int i = 6; i < 10; ++i) {
    if (data[i] & 0x80) return -1;
    tag_size = (tag_size << 7) | data[i];
  }
  tag_size += kId3v2HeaderSize;
  if (data[5] & 0x10) tag_size += kId3v2HeaderSize;  // footer
  return tag_size > size ? 0 : static_cast<int32_t>(tag_size);
}

MpegAudioStreamParserBase::MpegAudioStreamParserBase(uint32_t start_code_mask, AudioCodec codec,
                                                     int32_t codec_delay)
    : start_code_mask_(start_code_mask), codec_(codec), codec_delay_(codec_delay) {}

MpegAudioStreamParserBase::~MpegAudioStreamParserBase() = default;

void MpegAudioStreamParserBase::Init(StreamParserCallbacks callbacks, MediaEventLog* log) {
  CHECK_EQ(state_, kWaitingForInit);
  CHECK(callbacks.init && callbacks.config && callbacks.new_buffers && callbacks.new_segment &&
        callbacks.end_of_segment);
  callbacks_ = std::move(callbacks);
  log_ = log;
  state_ = kParsing;
}

// The configuration survives, so a following frame of the same format does not run the config
// callback again. An open segment is dropped without `end_of_segment`.
void MpegAudioStreamParserBase::Flush() {
  CHECK_NE(state_, kWaitingForInit);
  queue_.Reset();
  uninspected_bytes_ = 0;
  if (timestamps_) timestamps_->SetBase(MediaTime());
  in_media_segment_ = false;
}

// A failed parser accepts and ignores the bytes; the failure is reported by `Parse`. Otherwise the
// previous append must have been inspected completely, or the CHECK stops the process.
bool MpegAudioStreamParserBase::AppendToParseBuffer(const uint8_t* data, size_t size) {
  if (state_ == kFailed) return true;
  CHECK_EQ(uninspected_bytes_, 0);
  CHECK_LE(size, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  if (!queue_.Push(data, size)) return false;
  uninspected_bytes_ = static_cast<int32_t>(size);
  return true;
}

ParseStatus MpegAudioStreamParserBase::Parse(int max_pending_bytes) {
  if (state_ == kFailed) return ParseStatus::kFailed;
  CHECK_EQ(state_, kParsing);
  const uint8_t* data = nullptr;
  int held = 0;
  queue_.Peek(&data, &held);
  // Bytes already inspected but not consumed, such as half a frame, are offered again in addition
  // to the new allowance. With 300 held, 200 of them uninspected, and a limit of 50, `len` is 100
  // + 50 = 150.
  const int n = std::min(std::max(max_pending_bytes, 0), uninspected_bytes_);
  const int inspected_before = held - uninspected_bytes_;
  uninspected_bytes_ -= n;
  const int len = inspected_before + n;

  ParsedBufferQueue buffers;
  bool end_of_segment = true;
  int consumed = 0;
  while (len - consumed >= 4) {
    const uint8_t* at = data + consumed;
    const int remaining = len - consumed;
    const uint32_t word = ReadWord(at);
    int32_t r = 0;
    bool frame = false;
    if ((word & start_code_mask_) == start_code_mask_) {
      r = ParseFrame(at, remaining, &buffers);
      // A frame that still lacks bytes leaves the segment open, because its remainder will
      // continue it. Metadata or lost sync closes the segment.
      end_of_segment = r > 0;
      frame = true;
    } else {
      end_of_segment = true;
      if (std::memcmp(at, "ICY ", 4) == 0) {
        r = SkipIcyHeader(at, remaining);
      } else if (std::memcmp(at, "TAG", 3) == 0) {
        const int tag_size = std::memcmp(at, "TAG+", 4) == 0 ? kId3v1ExtendedTagSize : kId3v1TagSize;
        r = remaining < tag_size ? 0 : tag_size;
      } else if (std::memcmp(at, "ID3", 3) == 0) {
        r = SkipId3v2Tag(at, remaining);
      } else {
        r = FindNextValidStartCode(at, remaining);
      }
    }
    CHECK_LE(r, remaining);
    if (r < 0) {
      state_ = kFailed;
      return ParseStatus::kFailed;
    }
    if (r == 0) break;
    // Frames gathered before the skipped bytes go out first as a finished segment, so they are not
    // joined with the frames after the gap.
    if (!frame && !buffers.empty() && !SendParsedBuffers(&buffers, true))
      return ParseStatus::kFailed;
    consumed += r;
    if (len - consumed <= 3) {
      end_of_segment = true;
      break;
    }
  }
  // `data` points into the queue, so the pop waits until the loop has finished with it. Unconsumed
  // bytes stay for the next call.
  queue_.Pop(consumed);
  if (!buffers.empty() && !SendParsedBuffers(&buffers, end_of_segment)) return ParseStatus::kFailed;
  return uninspected_bytes_ > 0 ? ParseStatus::kSuccessHasMoreData : ParseStatus::kSuccess;
}

int32_t MpegAudioStreamParserBase::ParseFrame(const uint8_t* data, int size,
                                              ParsedBufferQueue* buffers) {
  AudioFrameInfo info;
  const int32_t header = ParseFrameHeader(data, size, &info);
  if (header <= 0) return header;
  // An incomplete frame returns before any state changes, so parsing it again from its first byte
  // is harmless.
  if (size < info.frame_size) return 0;

  // Frames already collected belong to the old configuration and must be delivered before the new
  // one is announced.
  if (config_.IsValid() && (config_.sample_rate() != info.sample_rate ||
                            config_.channel_layout() != info.channel_layout)) {
    config_ = AudioStreamConfig();
    if (!buffers->empty() && !SendParsedBuffers(buffers, true)) return -1;
  }
  if (!config_.IsValid()) {
    config_.Set(codec_, SampleFormat::kF32, info.channel_layout, info.sample_rate,
                std::move(info.extra_data), EncryptionScheme::kUnencrypted, MediaTime(),
                codec_delay_);
    if (codec_ == AudioCodec::kAac) config_.disable_discard_decoder_delay();
    const MediaTime base = timestamps_ ? timestamps_->GetTimestamp() : MediaTime();
    timestamps_ = std::make_unique<AudioTimestampCounter>(info.sample_rate);
    timestamps_->SetBase(base);

    auto tracks = std::make_unique<MediaTrackList>();
    if (config_.IsValid()) tracks->AddAudioTrack(config_, kAudioTrackId, kMainTrackKind, "", "");
    if (!callbacks_.config.Run(std::move(tracks))) return -1;
    // `init` runs once, after the first accepted configuration; emptying it makes later
    // configuration changes skip this block.
    if (callbacks_.init) {
      ParsedStreamInfo stream_info(MediaTime::Infinite());
      stream_info.detected_audio_track_count = 1;
      std::move(callbacks_.init).Run(stream_info);
      callbacks_.init = {};
    }
  }
  // A metadata frame may set up the configuration, but it yields no buffer and does not advance
  // the sample count.
  if (info.metadata_frame) return info.frame_size;

  ParsedBufferRef buffer = ParsedMediaBuffer::Create(data, static_cast<size_t>(info.frame_size),
                                                     true, StreamType::kAudio, kAudioTrackId);
  buffer->SetTimestamp(timestamps_->GetTimestamp());
  // Audio frames decode in presentation order; frame processing needs both times.
  buffer->SetDecodeTimestamp(timestamps_->GetTimestamp());
  buffer->set_duration(timestamps_->GetFramesDuration(info.sample_count));
  buffers->push_back(std::move(buffer));
  timestamps_->AddFrames(info.sample_count);
  return info.frame_size;
}

bool MpegAudioStreamParserBase::SendParsedBuffers(ParsedBufferQueue* buffers,
                                                  bool end_of_segment) {
  if (!in_media_segment_) {
    in_media_segment_ = true;
    callbacks_.new_segment.Run();
  }
  BufferQueueMap map;
  map[kAudioTrackId] = *buffers;
  if (!callbacks_.new_buffers.Run(map)) return false;
  buffers->clear();
  if (end_of_segment) {
    in_media_segment_ = false;
    callbacks_.end_of_segment.Run();
  }
  timestamps_->SetBase(MediaTime());
  return true;
}

// The search starts at 1, since `Parse` has already ruled out offset 0. A candidate counts only if
// a valid header follows its frame, which weeds out sync patterns inside other data. If the bytes
// end before that can be checked, the result is 0 and the search is repeated with more data.
int32_t MpegAudioStreamParserBase::FindNextValidStartCode(const uint8_t* data, int size) {
  for (int i = 1; i + 4 <= size; ++i) {
    if ((ReadWord(data + i) & start_code_mask_) != start_code_mask_) continue;
    AudioFrameInfo info;
    const int32_t header = ParseFrameHeader(data + i, size - i, &info);
    if (header == 0) return 0;
    if (header < 0) continue;
    const int64_t next = int64_t{i} + info.frame_size;
    if (next + 4 > size) return 0;
    AudioFrameInfo next_info;
    const int32_t next_header =
        ParseFrameHeader(data + next, size - static_cast<int>(next), &next_info);
    if (next_header == 0) return 0;
    if (next_header > 0) return i;
  }
  // No start code: keep the last three bytes, which may begin one.
  return size - 3;
}

Mpeg1AudioStreamParser::Mpeg1AudioStreamParser()
    : MpegAudioStreamParserBase(0xFFE00000u, AudioCodec::kMp3, kMp3CodecDelay) {}

int32_t Mpeg1AudioStreamParser::ParseFrameHeader(const uint8_t* data, int size,
                                                 AudioFrameInfo* info) {
  return ParseMpeg1FrameHeader(log(), message_counter(), data, size, info);
}

AdtsStreamParser::AdtsStreamParser() : MpegAudioStreamParserBase(0xFFF00000u, AudioCodec::kAac, 0) {}

int32_t AdtsStreamParser::ParseFrameHeader(const uint8_t* data, int size, AudioFrameInfo* info) {
  return ParseAdtsFrameHeader(log(), message_counter(), data, size, info);
}

}  // namespace media
