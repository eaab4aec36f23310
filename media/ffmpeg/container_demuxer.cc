#include "media/ffmpeg/container_demuxer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/encryption_info.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/parseutils.h>
}

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/thread_pool.h"
#include "base/time/time.h"
#include "media/base/demuxer_support.h"
#include "media/base/media_helpers.h"
#include "media/base/media_trace.h"
#include "media/base/support_checks.h"
#include "media/ffmpeg/ffmpeg_conversions.h"
#include "media/parsers/mpeg/mpeg_audio_header.h"
#include "media/parsers/webm/webm_content_encodings.h"
#include "media/playback/config_log_values.h"

namespace media {
namespace {

constexpr int kPipelineAborted = 5;
constexpr int kPipelineReadError = 9;
constexpr int kPipelineCouldNotOpen = 12;
constexpr int kPipelineCouldNotParse = 13;
constexpr int kPipelineNoSupportedStreams = 14;

constexpr char kNoCodecName[] = "none";
constexpr char kAudioCodecHashHistogram[] = "Media.DetectedAudioCodecHash";
constexpr char kLocalAudioCodecHashHistogram[] = "Media.DetectedAudioCodecHash.Local";
constexpr char kVideoCodecHashHistogram[] = "Media.DetectedVideoCodecHash";
constexpr char kLocalVideoCodecHashHistogram[] = "Media.DetectedVideoCodecHash.Local";
constexpr char kAudioCodecHistogram[] = "Media.AudioCodec";
constexpr char kVideoCodecHistogram[] = "Media.VideoCodec";
constexpr char kWebmVideoCodecHistogram[] = "Media.VideoCodec.WebM";
constexpr char kMp4VideoCodecHistogram[] = "Media.VideoCodec.MP4";
constexpr char kInitTraceName[] = "FfmpegContainerDemuxer::Initialize";
constexpr char kSeekTraceName[] = "FfmpegContainerDemuxer::Seek";

MediaTime ConvertStreamTimestamp(const AVRational& time_base, int64_t timestamp) {
  if (timestamp == AV_NOPTS_VALUE) return MediaTime::NoTime();
  return TimeBaseToMediaTime(time_base, timestamp);
}

std::string StatusText(const MediaStatus& status) {
  std::ostringstream out;
  out << status;
  return out.str();
}

void EndTraceSpan(const void* key, const char* name, const MediaStatus& status) {
  if (!IsMediaTraceCategoryOn()) return;
  const std::string text = StatusText(status);
  EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncEnd, name, reinterpret_cast<uintptr_t>(key),
                       "status", text});
}

void BeginTraceSpan(const void* key, const char* name) {
  if (!IsMediaTraceCategoryOn()) return;
  EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncBegin, name, reinterpret_cast<uintptr_t>(key), {}, {}});
}

std::string DescribeTime(MediaTime time) {
  std::ostringstream out;
  out << time;
  return out.str();
}

MediaValue TimeValue(MediaTime time) {
  if (time.is_no_time()) return MediaValue("unknown");
  if (time.is_positive_infinite()) return MediaValue("infinite");
  return MediaValue(time.InMicrosecondsF() / 1000000.0);
}

// An Opus or Vorbis audio stream.
bool IsOpusOrVorbis(AVCodecID id) { return id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_VORBIS; }

int ReadFrameDiscardingEmpty(AVFormatContext* context, AVPacket* packet) {
  int result;
  while ((result = av_read_frame(context, packet)) >= 0 && (!packet->data || packet->size == 0))
    av_packet_unref(packet);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Audio configuration of an FFmpeg stream.

namespace {

AudioCodec AudioCodecFromFfmpeg(AVCodecID id, SampleFormat* format) {
  switch (id) {
    case AV_CODEC_ID_AAC: return AudioCodec::kAac;
    case AV_CODEC_ID_MP3: return AudioCodec::kMp3;
    case AV_CODEC_ID_VORBIS: return AudioCodec::kVorbis;
    case AV_CODEC_ID_FLAC: return AudioCodec::kFlac;
    case AV_CODEC_ID_OPUS: return AudioCodec::kOpus;
    case AV_CODEC_ID_ALAC: return AudioCodec::kAlac;
    case AV_CODEC_ID_AMR_NB: return AudioCodec::kAmrNb;
    case AV_CODEC_ID_AMR_WB: return AudioCodec::kAmrWb;
    case AV_CODEC_ID_GSM_MS: return AudioCodec::kGsmMs;
    case AV_CODEC_ID_AC3: return AudioCodec::kAc3;
    case AV_CODEC_ID_EAC3: return AudioCodec::kEac3;
    case AV_CODEC_ID_PCM_S16BE: return AudioCodec::kPcmS16be;
    case AV_CODEC_ID_PCM_S24BE: return AudioCodec::kPcmS24be;
    case AV_CODEC_ID_PCM_MULAW: return AudioCodec::kPcmMulaw;
    case AV_CODEC_ID_PCM_ALAW: return AudioCodec::kPcmAlaw;
    case AV_CODEC_ID_PCM_U8: *format = SampleFormat::kU8; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_S16LE: *format = SampleFormat::kS16; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_S24LE: *format = SampleFormat::kS24; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_S32LE: *format = SampleFormat::kS32; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_F32LE: *format = SampleFormat::kF32; return AudioCodec::kPcm;
    default: return AudioCodec::kUnknown;
  }
}

}  // namespace

std::unique_ptr<SampleDecryptConfig> DecryptConfigFromEncryptionInfo(const uint8_t* side_data,
                                                                    size_t size) {
  AVEncryptionInfo* info = av_encryption_info_get_side_data(side_data, size);
  if (!info) return nullptr;
  std::unique_ptr<SampleDecryptConfig> record;
  // Eight-byte initialisation vectors fill the high half of the counter block.
  if (info->key_id_size == 16 && (info->iv_size == 8 || info->iv_size == 16)) {
    std::string key_id(reinterpret_cast<const char*>(info->key_id), info->key_id_size);
    std::string iv(reinterpret_cast<const char*>(info->iv), info->iv_size);
    iv.resize(16, '\0');
    std::vector<SubsampleEntry> subsamples;
    for (uint32_t i = 0; i < info->subsample_count; ++i) {
      subsamples.push_back({info->subsamples[i].bytes_of_clear_data,
                            info->subsamples[i].bytes_of_protected_data});
    }
    if (info->scheme == MKBETAG('c', 'e', 'n', 'c')) {
      record = CreateCencDecryptRecord(std::move(key_id), std::move(iv), std::move(subsamples));
    } else if (info->scheme == MKBETAG('c', 'b', 'c', 's')) {
      record = CreateCbcsDecryptRecord(std::move(key_id), std::move(iv), std::move(subsamples),
                                       EncryptionPattern{info->crypt_byte_block, info->skip_byte_block});
    }
  }
  av_encryption_info_free(info);
  return record;
}

bool StreamToAudioConfig(const AVStream* stream, AudioStreamConfig* config) {
  if (!stream || !config) return false;
  const AVCodecParameters* par = stream->codecpar;
  SampleFormat format = SampleFormatFromFfmpeg(par->format, par->codec_id);
  const AudioCodec codec = AudioCodecFromFfmpeg(par->codec_id, &format);
  if (codec == AudioCodec::kUnknown) return false;
  // Compressed streams name no sample format before decoding; the decoders output planar floats.
  if (format == SampleFormat::kUnknown) format = SampleFormat::kPlanarF32;
  const int channels = par->ch_layout.nb_channels;
  if (channels <= 0 || par->sample_rate <= 0) return false;
  ChannelLayout layout = ChannelLayoutFromFfmpegMask(FfmpegChannelMask(par->ch_layout), channels);
  if (layout == ChannelLayout::kUnsupported || layout == ChannelLayout::kNone)
    layout = ChannelLayout::kDiscrete;
  std::vector<uint8_t> extra;
  if (par->extradata && par->extradata_size > 0)
    extra.assign(par->extradata, par->extradata + par->extradata_size);
  const MediaTime seek_preroll =
      par->seek_preroll > 0
          ? MediaTime::Microseconds(static_cast<int64_t>(par->seek_preroll) * 1000000 / par->sample_rate)
          : MediaTime();
  const int32_t codec_delay = codec == AudioCodec::kOpus ? std::max(par->initial_padding, 0) : 0;
  const EncryptionScheme scheme = av_dict_get(stream->metadata, kEncryptionMetadataKey, nullptr, 0)
                                      ? EncryptionScheme::kCenc
                                      : EncryptionScheme::kUnencrypted;
  config->Set(codec, format, layout, par->sample_rate, std::move(extra), scheme, seek_preroll,
              codec_delay);
  if (layout == ChannelLayout::kDiscrete) config->set_channels_for_discrete(channels);
  return true;
}

int32_t ContainerBitrate(int64_t format_bit_rate, int32_t stream_bit_rates, MediaTime duration,
                         int64_t file_size) {
  if (format_bit_rate > 0) return static_cast<int32_t>(format_bit_rate);
  if (stream_bit_rates > 0) return stream_bit_rates;
  if (!duration.is_positive() || duration.is_infinite() || file_size == 0) return 0;
  const double bits = std::round(1000000.0 / duration.InMicrosecondsF() * static_cast<double>(file_size) * 8);
  if (std::isnan(bits)) return 0;
  return static_cast<int32_t>(std::clamp<double>(bits, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

// ---------------------------------------------------------------------------------------------
// FfmpegDemuxedStream

namespace {

// An MP4 track's protection, which FFmpeg does not tell: the scheme, and for encrypted audio the
// parameters the sample entry states in place of what FFmpeg's probe decoded from ciphertext.
void ApplyTrackProtection(const Mp4TrackProtection& protection, AudioStreamConfig* config) {
  ChannelLayout layout = config->channel_layout();
  int channels = config->channels();
  int rate = config->sample_rate();
  if (protection.scheme != EncryptionScheme::kUnencrypted && protection.channels > 0 &&
      protection.sample_rate > 0 && protection.channel_layout != ChannelLayout::kNone &&
      protection.channel_layout != ChannelLayout::kUnsupported) {
    layout = protection.channel_layout;
    channels = protection.channels;
    rate = protection.sample_rate;
  }
  config->Set(config->codec(), config->sample_format(), layout, rate, config->extra_data(), protection.scheme,
              config->seek_preroll(), config->codec_delay());
  if (layout == ChannelLayout::kDiscrete) config->set_channels_for_discrete(channels);
}

}  // namespace

std::unique_ptr<FfmpegDemuxedStream> FfmpegDemuxedStream::Create(FfmpegContainerDemuxer* demuxer,
                                                                 AVStream* stream,
                                                                 MediaEventLog* media_log,
                                                                 const Mp4TrackProtection* protection) {
  if (!demuxer || !stream) return nullptr;
  if (protection && !protection->playable) {
    MEDIA_LOG(kError, media_log) << "track " << protection->track_id
                                 << " is protected by a scheme that is not played, or its protection cannot be read";
    return nullptr;
  }
  std::unique_ptr<AudioStreamConfig> audio;
  std::unique_ptr<VideoStreamConfig> video;
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    audio = std::make_unique<AudioStreamConfig>();
    const bool converted = StreamToAudioConfig(stream, audio.get());
    if (converted && protection) ApplyTrackProtection(*protection, audio.get());
    AudioTypeQuery query;
    query.codec = audio->codec();
    query.profile = audio->profile();
    if (!converted || !audio->IsValid() || !IsSupportedAudioType(query)) {
      MEDIA_LOG(kDebug, media_log) << "no valid or supported audio configuration could be made: "
                                   << audio->Describe();
      return nullptr;
    }
    MEDIA_LOG(kInfo, media_log) << "created an audio stream: " << audio->Describe();
  } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    video = std::make_unique<VideoStreamConfig>();
    const bool converted = StreamToVideoConfig(stream, video.get());
    if (converted && protection) video->set_encryption_scheme(protection->scheme);
    const VideoTypeRecord type = VideoTypeFromConfig(*video);
    VideoTypeQuery query;
    query.codec = type.codec;
    query.profile = type.profile;
    query.level = type.level;
    query.color = type.color;
    query.hdr_metadata_kind = static_cast<uint8_t>(type.hdr_metadata_kind);
    if (!converted || !video->IsValid() || !IsSupportedVideoType(query)) {
      MEDIA_LOG(kDebug, media_log) << "no valid or supported video configuration could be made: "
                                   << video->Describe();
      return nullptr;
    }
    MEDIA_LOG(kInfo, media_log) << "created a video stream: " << video->Describe();
  }
  auto result = std::make_unique<FfmpegDemuxedStream>(demuxer, stream, std::move(audio), std::move(video), media_log);
  if (protection) result->set_sample_entry_protection(true);
  return result;
}

FfmpegDemuxedStream::FfmpegDemuxedStream(FfmpegContainerDemuxer* demuxer, AVStream* stream,
                                         std::unique_ptr<AudioStreamConfig> audio_config,
                                         std::unique_ptr<VideoStreamConfig> video_config,
                                         MediaEventLog* media_log)
    : demuxer_(demuxer),
      task_runner_(base::GetCurrentSequencedTaskRunner()),
      stream_(stream),
      audio_config_(std::move(audio_config)),
      video_config_(std::move(video_config)),
      media_log_(media_log) {
  switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO: type_ = StreamType::kAudio; break;
    case AVMEDIA_TYPE_VIDEO: type_ = StreamType::kVideo; break;
    default:
      // Not reached: the demuxer takes only audio and video streams.
      LOG(ERROR) << "a demuxed stream of neither audio nor video";
      break;
  }
  duration_ = ConvertStreamTimestamp(stream->time_base, stream->duration);
  const bool encrypted = (audio_config_ && audio_config_->is_encrypted()) ||
                         (video_config_ && video_config_->is_encrypted());
  if (!encrypted) return;
  const AVDictionaryEntry* entry = av_dict_get(stream->metadata, kEncryptionMetadataKey, nullptr, 0);
  if (!entry || !entry->value || !*entry->value) return;
  const size_t length = strlen(entry->value);
  std::string key(AV_BASE64_DECODE_SIZE(length), '\0');
  const int decoded = av_base64_decode(reinterpret_cast<uint8_t*>(key.data()), entry->value,
                                       static_cast<int>(key.size()));
  if (decoded <= 0) return;
  key.resize(decoded);
  encryption_key_id_ = key;
  demuxer_->OnEncryptedMediaInitData(1, encryption_key_id_);
}

FfmpegDemuxedStream::~FfmpegDemuxedStream() {
  // A read still pending is answered, so that no caller waits on a stream that is gone.
  if (read_callback_) AnswerEndOfStream();
}

void FfmpegDemuxedStream::Read(uint32_t count, DemuxedReadCallback done) {
  CHECK(!read_callback_) << "a read is already pending on this stream";
  read_callback_ = PostingReadCallback(std::move(done));
  requested_count_ = count;
  if (!demuxer_ || !enabled_) {
    AnswerEndOfStream();
    return;
  }
  if (aborted_) {
    AnswerRead(DemuxedReadStatus::kReadAborted, {});
    return;
  }
  SatisfyPendingRead();
}

AudioStreamConfig FfmpegDemuxedStream::GetAudioStreamConfig() {
  return audio_config_ ? *audio_config_ : AudioStreamConfig();
}

VideoStreamConfig FfmpegDemuxedStream::GetVideoStreamConfig() {
  return video_config_ ? *video_config_ : VideoStreamConfig();
}

void FfmpegDemuxedStream::EnableBitstreamConversion() {
  if (!stream_ || stream_->codecpar->codec_id != AV_CODEC_ID_H264 || packet_converter_) return;
  packet_converter_ = std::make_unique<H264PacketConverter>(stream_->codecpar);
}

std::string FfmpegDemuxedStream::GetStreamMetadataText(const char* key) const {
  if (!stream_) return {};
  const AVDictionaryEntry* entry = av_dict_get(stream_->metadata, key, nullptr, 0);
  return entry && entry->value ? std::string(entry->value) : std::string();
}

void FfmpegDemuxedStream::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (demuxer_ && stream_)
    demuxer_->PostSetDiscard(stream_, enabled ? AVDISCARD_DEFAULT : AVDISCARD_ALL);
  if (enabled) {
    waiting_for_key_frame_ = true;
    if (demuxer_ && !end_of_stream_) demuxer_->ReadFrameIfNeeded();
  } else if (read_callback_) {
    AnswerEndOfStream();
  }
}

bool FfmpegDemuxedStream::HasRoom() const {
  return queue_.empty() || queue_.Span().InMicroseconds() < kStreamCapacityUs;
}

void FfmpegDemuxedStream::AnswerRead(DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers) {
  DemuxedReadCallback callback = std::move(read_callback_);
  read_callback_ = {};
  std::move(callback).Run(status, std::move(buffers));
}

void FfmpegDemuxedStream::AnswerEndOfStream() {
  AnswerRead(DemuxedReadStatus::kReadOk, {EncodedMediaBuffer::CreateEndOfStream()});
}

void FfmpegDemuxedStream::SatisfyPendingRead() {
  if (read_callback_) {
    if (!queue_.empty()) {
      const size_t n = std::min<size_t>(queue_.size(), requested_count_);
      std::vector<EncodedBufferRef> buffers;
      buffers.reserve(n);
      for (size_t i = 0; i < n; ++i) buffers.push_back(queue_.Pop());
      AnswerRead(DemuxedReadStatus::kReadOk, std::move(buffers));
    } else if (end_of_stream_) {
      AnswerEndOfStream();
    }
  }
  if (!end_of_stream_ && HasRoom() && demuxer_) demuxer_->ReadFrameIfNeeded();
}

void FfmpegDemuxedStream::Stop() {
  queue_.Clear();
  demuxer_ = nullptr;
  stream_ = nullptr;
  end_of_stream_ = true;
  if (read_callback_) AnswerEndOfStream();
}

void FfmpegDemuxedStream::Abort() {
  aborted_ = true;
  if (read_callback_) AnswerRead(DemuxedReadStatus::kReadAborted, {});
}

void FfmpegDemuxedStream::Flush() {
  queue_.Clear();
  aborted_ = false;
  end_of_stream_ = !demuxer_;
  last_packet_timestamp_ = MediaTime::NoTime();
  last_packet_duration_ = MediaTime::NoTime();
  last_packet_position_.reset();
  last_packet_decode_timestamp_.reset();
  if (read_callback_) AnswerRead(DemuxedReadStatus::kReadAborted, {});
}

void FfmpegDemuxedStream::SetEndOfStream() {
  end_of_stream_ = true;
  SatisfyPendingRead();
}

void FfmpegDemuxedStream::EnqueuePacket(AvPacketPtr packet) {
  const int64_t decode_time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (type_ == StreamType::kAudio && !chained_ogg_fixup_ && last_packet_position_) {
    if (packet->pos == -1) packet->pos = *last_packet_position_;
    if (packet->pos < *last_packet_position_) return;
    if (packet->pos == *last_packet_position_ && last_packet_decode_timestamp_ &&
        *last_packet_decode_timestamp_ >= decode_time)
      return;
  }
  if (!demuxer_ || end_of_stream_) {
    // Not reached: the demuxer routes packets only to streams that go on.
    LOG(ERROR) << "a packet for a demuxed stream that has ended is dropped";
    return;
  }

  last_packet_position_ = packet->pos;
  last_packet_decode_timestamp_ = decode_time;

  if (waiting_for_key_frame_) {
    if (!(packet->flags & AV_PKT_FLAG_KEY)) return;
    waiting_for_key_frame_ = false;
  }

  if (packet_converter_) (void)packet_converter_->ConvertPacketToAnnexB(packet.get());

  size_t additional_size = 0;
  const uint8_t* additional =
      av_packet_get_side_data(packet.get(), AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL, &additional_size);

  std::unique_ptr<SampleDecryptConfig> decrypt_config;
  int data_offset = 0;
  // A WebM block of an encrypted track starts with its signal byte; an MP4 sample's record is
  // side data.
  const bool encrypted = (type_ == StreamType::kAudio && audio_config_ && audio_config_->is_encrypted()) ||
                         (type_ == StreamType::kVideo && video_config_ && video_config_->is_encrypted());
  if (encrypted && !sample_entry_protection_) {
    if (!CreateWebmDecryptConfig(packet->data, packet->size,
                                 reinterpret_cast<const uint8_t*>(encryption_key_id_.data()),
                                 static_cast<int>(encryption_key_id_.size()), &decrypt_config,
                                 &data_offset)) {
      // Its bytes are of unknown encryption: a clear decoder must never see them.
      MEDIA_LOG(kError, media_log_) << "creating the decryption record of an encrypted packet failed";
      demuxer_->NotifyDemuxerError(
          MakePipelineStatus(kPipelineCouldNotParse, "encrypted packet without a decryption record"));
      return;
    }
  }

  // An encrypted ISO-BMFF sample carries its decryption record as side data.
  size_t encryption_size = 0;
  const uint8_t* encryption =
      av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, &encryption_size);
  if (encryption && !decrypt_config) {
    decrypt_config = DecryptConfigFromEncryptionInfo(encryption, encryption_size);
    if (!decrypt_config) {
      MEDIA_LOG(kError, media_log_) << "the encryption record of an encrypted packet is unusable";
      demuxer_->NotifyDemuxerError(
          MakePipelineStatus(kPipelineCouldNotParse, "encrypted packet without a decryption record"));
      return;
    }
  }

  if (type_ == StreamType::kAudio && demuxer_->container() == MediaContainerKind::kMp3) {
    while (data_offset < packet->size && packet->data[data_offset] == 0) ++data_offset;
    if (packet->size - data_offset < 4 || !IsMpegAudioFrameHeader(packet->data + data_offset)) {
      if (discarded_packet_warnings_ < kMaxDiscardedPacketMessages) {
        ++discarded_packet_warnings_;
        MEDIA_LOG(kInfo, media_log_)
            << (discarded_packet_warnings_ == kMaxDiscardedPacketMessages
                    ? std::string(kDiscardedPacketLogLimitNotice) + " "
                    : std::string())
            << "discarding an invalid MP3 packet, ts: "
            << DescribeTime(ConvertStreamTimestamp(stream_->time_base, packet->pts)) << ", duration: "
            << DescribeTime(ConvertStreamTimestamp(stream_->time_base, packet->duration));
      }
      return;
    }
  }

  EncodedBufferRef buffer = EncodedMediaBuffer::CopyToBuffer(
      packet->data + data_offset, static_cast<size_t>(packet->size - data_offset));
  if (additional && additional_size > 0) {
    EncodedBufferSideData side;
    side.alpha_data.assign(additional, additional + additional_size);
    buffer->set_side_data(std::move(side));
  }

  DiscardPadding padding{MediaTime(), MediaTime()};
  size_t skip_size = 0;
  const uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &skip_size);
  if (skip && skip_size >= 10) {
    const int64_t front_frames = static_cast<int32_t>(AV_RL32(skip));
    const int64_t back_frames = static_cast<int32_t>(AV_RL32(skip + 4));
    const int64_t front = last_packet_timestamp_.is_no_time() && front_frames > 0 ? front_frames : 0;
    const int rate = audio_config_ ? audio_config_->sample_rate() : 0;
    if ((front != 0 || back_frames != 0) && rate > 0) {
      // 32-bit frame counts: the product fits, and the division rounds toward zero.
      auto to_time = [rate](int64_t frames) { return MediaTime::Microseconds(frames * 1000000 / rate); };
      padding = {to_time(front), to_time(back_frames)};
    }
  }
  if (decrypt_config) buffer->set_decrypt_config(std::move(decrypt_config));

  const MediaTime duration = packet->duration >= 0
                                 ? TimeBaseToMediaTime(stream_->time_base, packet->duration)
                                 : MediaTime::NoTime();
  buffer->set_duration(duration);

  const MediaTime stream_timestamp = ConvertStreamTimestamp(stream_->time_base, packet->pts);
  if (stream_timestamp.is_infinite()) {
    MEDIA_LOG(kError, media_log_) << "a packet's presentation timestamp is not defined";
    demuxer_->NotifyDemuxerError(MakePipelineStatus(kPipelineCouldNotParse, "packet without a timestamp"));
    return;
  }
  const MediaTime demuxer_start = demuxer_->start_time();
  MediaTime timestamp = stream_timestamp;
  if (type_ == StreamType::kAudio && !demuxer_start.is_no_time() && demuxer_start.is_negative())
    timestamp = stream_timestamp - demuxer_start;

  if ((packet->flags & AV_PKT_FLAG_DISCARD) && padding.front.is_zero() && padding.back.is_zero())
    padding = {MediaTime::Infinite(), MediaTime()};

  if (type_ == StreamType::kAudio) {
    if (timestamp.is_negative()) {
      MediaTime sum = padding.front.is_infinite() ? padding.front : padding.front + timestamp;
      if (sum.InMicroseconds() == -1) sum = MediaTime();
      if (!sum.is_negative()) timestamp = sum;
    }
    if (timestamp.is_negative() && last_packet_timestamp_.is_no_time() && !duration.is_no_time() &&
        !(timestamp + duration).is_positive()) {
      // The stream's first packet lies wholly before time 0 (the first Vorbis packet of an Ogg
      // stream, which only primes the decoder): it is decoded at time 0 and what it gives dropped.
      timestamp = MediaTime();
      padding = {MediaTime::Infinite(), MediaTime()};
    }
    if (timestamp.is_negative() && (!chained_ogg_fixup_ || last_packet_timestamp_.is_no_time())) {
      MEDIA_LOG(kError, media_log_) << "a packet has a negative timestamp that cannot be fixed";
      demuxer_->NotifyDemuxerError(
          MakePipelineStatus(kPipelineCouldNotParse, "unfixable negative timestamp"));
      return;
    }
    if (negative_timestamp_fixup_ && stream_timestamp.is_negative() && !duration.is_no_time() &&
        audio_config_ && audio_config_->codec_delay() == 0) {
      if ((stream_timestamp + duration).is_negative()) {
        if (!(padding.front > duration)) padding = {MediaTime::Infinite(), MediaTime()};
      } else {
        padding.front = std::max(padding.front, -stream_timestamp);
      }
    }
  }
  buffer->set_discard_padding(padding);

  if (!last_packet_timestamp_.is_no_time()) {
    if (chained_ogg_fixup_ && timestamp < last_packet_timestamp_) {
      timestamp = last_packet_timestamp_ +
                  (last_packet_duration_.is_no_time() ? MediaTime::Microseconds(1) : last_packet_duration_);
    }
    if (last_packet_timestamp_ < timestamp) {
      AddTimeRange(buffered_ranges_, last_packet_timestamp_.InMicroseconds(), timestamp.InMicroseconds());
      demuxer_->NotifyBufferingChanged();
    }
  }
  buffer->set_is_key_frame(packet->flags & AV_PKT_FLAG_KEY);

  if (timestamp.is_infinite()) {
    MEDIA_LOG(kError, media_log_) << "a packet's presentation timestamp is not defined";
    demuxer_->NotifyDemuxerError(MakePipelineStatus(kPipelineCouldNotParse, "packet without a timestamp"));
    return;
  }
  buffer->set_timestamp(timestamp);
  last_packet_timestamp_ = timestamp;
  last_packet_duration_ = duration;
  if (duration_.is_no_time() || timestamp > duration_) duration_ = timestamp;
  queue_.Push(std::move(buffer));
  SatisfyPendingRead();
}

// ---------------------------------------------------------------------------------------------
// FfmpegContainerDemuxer

FfmpegContainerDemuxer::FfmpegContainerDemuxer(
    std::shared_ptr<base::SequencedTaskRunner> media_task_runner, DataSource* data_source,
    InitDataCallback init_data_callback, MediaTracksCallback media_tracks_callback,
    MediaEventLog* media_log, bool local_source)
    : media_task_runner_(std::move(media_task_runner)),
      blocking_task_runner_(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner()),
      data_source_(data_source),
      media_log_(media_log),
      init_data_callback_(std::move(init_data_callback)),
      media_tracks_callback_(std::move(media_tracks_callback)),
      local_source_(local_source),
      memory_limit_(GetDemuxerMemoryLimit()) {}

FfmpegContainerDemuxer::~FfmpegContainerDemuxer() {
  weak_factory_.InvalidateWeakReferences();
  reply_weak_factory_.InvalidateWeakReferences();
  if (init_callback_) RunInitCallback(MakePipelineStatus(kPipelineAborted, "demuxer destroyed"));
  if (pending_seek_callback_) RunSeekCallback(MakePipelineStatus(kPipelineAborted, "demuxer destroyed"));
  for (auto& stream : streams_)
    if (stream) stream->Stop();
  streams_.clear();
  // A blocking task may still use them: they go on the blocking sequence, after it, reader first.
  if (reader_) reader_->Abort();
  if (reader_) blocking_task_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(reader_));
  if (io_context_)
    blocking_task_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(io_context_));
}

void FfmpegContainerDemuxer::Initialize(MediaDemuxerHost* host, StatusCallback done) {
  host_ = host;
  weak_self_ = weak_factory_.GetWeakReference();
  init_callback_ = std::move(done);
  BeginTraceSpan(this, kInitTraceName);
  reader_ = std::make_unique<BlockingSourceReader>(
      data_source_,
      base::BindPostTaskToRunner(media_task_runner_,
                                 base::BindRepeating(&FfmpegContainerDemuxer::OnDataSourceError, weak_self_)));
  io_context_ = std::make_unique<FfmpegIoContext>(reader_.get());
  AVFormatContext* context = io_context_->format_context();
  // No metadata is set on the context before opening: the MP3 demuxer replaces such a dictionary
  // without freeing it.
  context->max_analyze_duration = 60000000;
  FfmpegIoContext* io = io_context_.get();
  const bool local = local_source_;
  blocking_task_runner_->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce([](FfmpegIoContext* c, bool l) { return c->OpenFfmpegInput(l); }, io, local),
      base::BindOnce(&FfmpegContainerDemuxer::HandleInputOpened, reply_weak_factory_.GetWeakReference()));
}

void FfmpegContainerDemuxer::HandleInputOpened(bool opened) {
  if (stopped_) {
    MEDIA_LOG(kError, media_log_) << DisplayName() << ": bad state";
    RunInitCallback(MakePipelineStatus(kPipelineAborted));
    return;
  }
  if (!opened) {
    MEDIA_LOG(kError, media_log_) << DisplayName() << ": open context failed";
    RunInitCallback(MakePipelineStatus(kPipelineCouldNotOpen, "open context failed"));
    return;
  }
  AVFormatContext* context = format_context();
  // An MP4's protection is read from its sample entries before the search decodes any sample.
  FfmpegByteSource* reader = container() == MediaContainerKind::kMov ? reader_.get() : nullptr;
  blocking_task_runner_->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](AVFormatContext* c, FfmpegByteSource* reader, MediaEventLog* log) {
            StreamProbe probe;
            if (reader) probe.protection = ReadMp4Protection(reader, log);
            probe.result = avformat_find_stream_info(c, nullptr);
            return probe;
          },
          context, reader, media_log_),
      base::BindOnce(&FfmpegContainerDemuxer::HandleStreamInfoFound, reply_weak_factory_.GetWeakReference()));
}

void FfmpegContainerDemuxer::HandleStreamInfoFound(StreamProbe probe) {
  const int result = probe.result;
  if (stopped_ || !data_source_) {
    MEDIA_LOG(kError, media_log_) << DisplayName() << ": bad state";
    RunInitCallback(MakePipelineStatus(kPipelineAborted));
    return;
  }
  if (result < 0) {
    MEDIA_LOG(kError, media_log_) << DisplayName() << ": find stream info failed";
    RunInitCallback(MakePipelineStatus(kPipelineCouldNotParse, "find stream info failed"));
    return;
  }
  AVFormatContext* context = format_context();
  const MediaContainerKind kind = container();
  streams_.resize(context->nb_streams);
  auto tracks = std::make_shared<MediaTrackList>();
  start_time_ = MediaTime::Infinite();
  int audio_tracks = 0;
  int video_tracks = 0;
  bool opus_or_vorbis = false;
  bool negative_timestamp_fixup = false;
  bool mp4_encrypted = false;
  MediaTime max_duration = MediaTime::Zero();

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* av_stream = context->streams[i];
    const AVCodecParameters* par = av_stream->codecpar;
    if (par->codec_id == AV_CODEC_ID_NONE) {
      av_stream->discard = AVDISCARD_ALL;
      continue;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    const uint32_t hash = CodecNameHash32(descriptor ? descriptor->name : kNoCodecName);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      base::RecordHistogramSample(kAudioCodecHashHistogram, hash);
      if (local_source_) base::RecordHistogramSample(kLocalAudioCodecHashHistogram, hash);
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      base::RecordHistogramSample(kVideoCodecHashHistogram, hash);
      if (local_source_) base::RecordHistogramSample(kLocalVideoCodecHashHistogram, hash);
      if (par->codec_id == AV_CODEC_ID_HEVC && par->format == -1) av_stream->codecpar->format = 0;
    } else {
      av_stream->discard = AVDISCARD_ALL;
      continue;
    }
    if (kind == MediaContainerKind::kMov && !(av_stream->disposition & AV_DISPOSITION_DEFAULT)) {
      av_stream->discard = AVDISCARD_ALL;
      continue;
    }
    const bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
    const Mp4TrackProtection* protection =
        kind == MediaContainerKind::kMov && av_stream->id > 0
            ? probe.protection.FindTrack(static_cast<uint32_t>(av_stream->id))
            : nullptr;
    std::unique_ptr<FfmpegDemuxedStream> stream =
        FfmpegDemuxedStream::Create(this, av_stream, media_log_, protection);
    if (stream && protection && protection->scheme != EncryptionScheme::kUnencrypted) mp4_encrypted = true;
    if (!stream) {
      MEDIA_LOG(kInfo, media_log_) << "skipping an invalid or unsupported " << (audio ? "audio" : "video")
                                   << " track";
      continue;
    }
    FfmpegDemuxedStream* raw = stream.get();
    streams_[i] = std::move(stream);
    const int32_t track_id = static_cast<int32_t>(tracks->tracks().size()) + 1;
    std::string label = raw->GetStreamMetadataText(kind == MediaContainerKind::kWebM ? kWebmStreamLabelKey
                                                                                     : kStreamLabelKey);
    std::string language = raw->GetStreamMetadataText(kStreamLanguageKey);

    int& count = audio ? audio_tracks : video_tracks;
    raw->SetEnabled(count == 0);
    ++count;

    const bool duplicate = audio ? tracks->GetAudioConfig(track_id).IsValid()
                                 : tracks->GetVideoConfig(track_id).IsValid();
    if (duplicate) {
      MEDIA_LOG(kInfo, media_log_) << "skipping a duplicate stream, track id " << track_id;
      continue;
    }
    if (audio) {
      const AudioStreamConfig config = raw->GetAudioStreamConfig();
      base::RecordHistogramEnumeration(kAudioCodecHistogram, static_cast<int>(config.codec()), 22);
      tracks->AddAudioTrack(config, track_id, "main", label, language);
    } else {
      const VideoStreamConfig config = raw->GetVideoStreamConfig();
      base::RecordHistogramEnumeration(kVideoCodecHistogram, static_cast<int>(config.codec()), 11);
      if (kind == MediaContainerKind::kWebM)
        base::RecordHistogramEnumeration(kWebmVideoCodecHistogram, static_cast<int>(config.codec()), 11);
      else if (kind == MediaContainerKind::kMov)
        base::RecordHistogramEnumeration(kMp4VideoCodecHistogram, static_cast<int>(config.codec()), 11);
      tracks->AddVideoTrack(config, track_id, "main", label, language);
    }
    const std::string id_text = std::to_string(track_id);
    tracks->tracks().back()->id = id_text;
    track_map_[id_text] = raw;

    if (!raw->duration().is_no_time()) max_duration = std::max(max_duration, raw->duration());

    // The stream's first decode timestamp is internal to this libavformat, which sets the start
    // time from the first packet's timestamps itself.
    MediaTime stream_start = av_stream->start_time != AV_NOPTS_VALUE
                                 ? TimeBaseToMediaTime(av_stream->time_base, av_stream->start_time)
                                 : MediaTime::Zero();
    if (!stream_start.is_no_time() && stream_start < start_time_) start_time_ = stream_start;
    opus_or_vorbis = opus_or_vorbis || IsOpusOrVorbis(par->codec_id);
    if (audio && stream_start.is_negative() && IsOpusOrVorbis(par->codec_id)) {
      negative_timestamp_fixup = true;
      stream_start = MediaTime::Zero();
    }
    raw->set_start_time(stream_start);
  }

  // The movie's protection system boxes are what a licence request of an encrypted MP4 starts from.
  if (mp4_encrypted && !probe.protection.pssh.empty() && init_data_callback_)
    init_data_callback_.Run(2, probe.protection.pssh);

  if (tracks->tracks().empty()) {
    MEDIA_LOG(kError, media_log_) << DisplayName() << ": no supported streams";
    RunInitCallback(MakePipelineStatus(kPipelineNoSupportedStreams, "no supported streams"));
    return;
  }

  if (context->duration != AV_NOPTS_VALUE)
    max_duration = std::max(max_duration, TimeBaseToMediaTime(AVRational{1, AV_TIME_BASE}, context->duration));
  else
    max_duration = MediaTime::Infinite();

  const bool chained_ogg = kind == MediaContainerKind::kOgg && audio_tracks == 1 && video_tracks == 0 &&
                           opus_or_vorbis;
  for (auto& stream : streams_) {
    if (!stream) continue;
    if (negative_timestamp_fixup) stream->set_negative_timestamp_fixup(true);
    if (chained_ogg) stream->set_chained_ogg_fixup(true);
  }

  if (start_time_.is_positive_infinite()) start_time_ = MediaTime::Zero();
  if (kind == MediaContainerKind::kAvi) context->flags |= AVFMT_FLAG_GENPTS;
  if (kind == MediaContainerKind::kMp3) start_time_ = MediaTime::Zero();

  if (timeline_offset_ == 0 && kind == MediaContainerKind::kWebM) {
    if (const AVDictionaryEntry* entry = av_dict_get(context->metadata, kCreationTimeKey, nullptr, 0)) {
      int64_t unix_us = 0;
      if (entry->value && av_parse_time(&unix_us, entry->value, 0) == 0)
        timeline_offset_ = base::Time::FromUnixMicros(unix_us).ToInternalValue();
    }
    if (timeline_offset_ != 0 && start_time_.is_negative())
      timeline_offset_ = SaturatedAdd(timeline_offset_, start_time_.InMicroseconds());
  }

  const SourceLiveness liveness = !max_duration.is_infinite() ? SourceLiveness::kRecorded
                                  : timeline_offset_ != 0    ? SourceLiveness::kLive
                                                             : SourceLiveness::kUnknown;
  for (auto& stream : streams_)
    if (stream) stream->set_liveness(liveness);

  if (host_) host_->ReportDurationChange(max_duration.InMicroseconds());
  duration_ = max_duration;
  duration_known_ = !max_duration.is_infinite();

  int64_t file_size = 0;
  if (!reader_->GetSize(&file_size)) file_size = 0;
  uint32_t stream_bit_rates = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i)
    stream_bit_rates += static_cast<uint32_t>(context->streams[i]->codecpar->bit_rate);
  bitrate_ = ContainerBitrate(context->bit_rate, static_cast<int32_t>(stream_bit_rates), duration_,
                              file_size);
  if (bitrate_ > 0 && data_source_) data_source_->SetBitrate(bitrate_);

  LogContainerMetadata(max_duration);
  if (media_tracks_callback_) media_tracks_callback_.Run(std::move(tracks));
  RunInitCallback(MediaStatus());
}

void FfmpegContainerDemuxer::LogContainerMetadata(MediaTime max_duration) {
  if (!media_log_) return;
  std::vector<AudioStreamConfig> audio;
  std::vector<VideoStreamConfig> video;
  for (const auto& stream : streams_) {
    if (!stream) continue;
    if (stream->GetStreamType() == StreamType::kAudio) audio.push_back(stream->GetAudioStreamConfig());
    if (stream->GetStreamType() == StreamType::kVideo) video.push_back(stream->GetVideoStreamConfig());
  }
  std::unique_ptr<MediaEventRecord> record;
  DescribeAudioConfigsProperty(&record, audio);
  if (record) media_log_->AddRecord(std::move(record));
  DescribeVideoConfigsProperty(&record, video);
  if (record) media_log_->AddRecord(std::move(record));
  media_log_->SetProperty(MediaLogProperty::kMaxDuration, TimeValue(max_duration));
  media_log_->SetProperty(MediaLogProperty::kStartTime, TimeValue(start_time_));
  media_log_->SetProperty(MediaLogProperty::kBitrate, MediaValue(static_cast<int>(bitrate_)));
}

void FfmpegContainerDemuxer::Stop() {
  if (init_callback_) RunInitCallback(MakePipelineStatus(kPipelineAborted, "demuxer stopped"));
  if (pending_seek_callback_) RunSeekCallback(MakePipelineStatus(kPipelineAborted, "demuxer stopped"));
  if (data_source_) data_source_->Stop();
  if (reader_) reader_->Abort();
  for (auto& stream : streams_)
    if (stream) stream->Stop();
  data_source_ = nullptr;
  stopped_ = true;
  weak_factory_.InvalidateWeakReferences();
  reply_weak_factory_.InvalidateWeakReferences();
}

int64_t FfmpegContainerDemuxer::GetStartTimeUs() const {
  if (start_time_.is_no_time() || start_time_.is_negative()) return 0;
  return start_time_.InMicroseconds();
}

std::vector<DemuxerStreamInfo> FfmpegContainerDemuxer::GetStreams() const {
  std::vector<DemuxerStreamInfo> infos;
  for (FfmpegDemuxedStream* stream : GetContainerStreams()) {
    DemuxerStreamInfo info;
    info.type = stream->GetStreamType();
    if (info.type == StreamType::kAudio) info.audio_config = stream->GetAudioStreamConfig();
    if (info.type == StreamType::kVideo) info.video_config = stream->GetVideoStreamConfig();
    infos.push_back(std::move(info));
  }
  return infos;
}

std::vector<FfmpegDemuxedStream*> FfmpegContainerDemuxer::GetContainerStreams() const {
  std::vector<FfmpegDemuxedStream*> result;
  for (const auto& stream : streams_)
    if (stream && stream->enabled()) result.push_back(stream.get());
  for (const auto& stream : streams_)
    if (stream && !stream->enabled()) result.push_back(stream.get());
  return result;
}

std::vector<DemuxedStream*> FfmpegContainerDemuxer::GetDemuxedStreams() const {
  std::vector<DemuxedStream*> result;
  for (FfmpegDemuxedStream* stream : GetContainerStreams()) result.push_back(stream);
  return result;
}

FfmpegDemuxedStream* FfmpegContainerDemuxer::GetStreamOfTrack(const std::string& track_id) const {
  auto it = track_map_.find(track_id);
  return it == track_map_.end() ? nullptr : it->second;
}

void FfmpegContainerDemuxer::ChangeVideoTrack(const std::vector<std::string>& track_ids, int64_t,
                                              base::OnceClosure done) {
  FfmpegDemuxedStream* selected = track_ids.empty() ? nullptr : GetStreamOfTrack(track_ids.front());
  for (const auto& [id, stream] : track_map_)
    if (stream->GetStreamType() == StreamType::kVideo && stream != selected) stream->SetEnabled(false);
  if (selected && selected->GetStreamType() == StreamType::kVideo) selected->SetEnabled(true);
  if (done) media_task_runner_->PostTask(base::SourceLocation::Current(), std::move(done));
}

void FfmpegContainerDemuxer::ChangeAudioTracks(const std::vector<std::string>& track_ids) {
  for (const auto& [id, stream] : track_map_) {
    if (stream->GetStreamType() != StreamType::kAudio) continue;
    stream->SetEnabled(std::find(track_ids.begin(), track_ids.end(), id) != track_ids.end());
  }
}

void FfmpegContainerDemuxer::EnableAudioTracks(const std::vector<std::string>& track_ids, int64_t,
                                               base::OnceClosure done) {
  ChangeAudioTracks(track_ids);
  if (done) media_task_runner_->PostTask(base::SourceLocation::Current(), std::move(done));
}

int64_t FfmpegContainerDemuxer::GetMemoryUsage() const {
  int64_t total = 0;
  for (const auto& stream : streams_)
    if (stream) total += stream->queued_bytes();
  return total;
}

std::optional<MediaContainerKind> FfmpegContainerDemuxer::GetDetectedContainer() const {
  return container();
}

std::optional<int32_t> FfmpegContainerDemuxer::GetDetectedContainerCode() const {
  if (!io_context_) return std::nullopt;
  return static_cast<int32_t>(container());
}

bool FfmpegContainerDemuxer::IsSeekable() const { return data_source_ && !data_source_->IsStreaming(); }

MediaContainerKind FfmpegContainerDemuxer::container() const {
  return io_context_ ? io_context_->container() : MediaContainerKind::kUnknown;
}

void FfmpegContainerDemuxer::OnEncryptedMediaInitData(int32_t type, const std::string& key_id) {
  if (init_data_callback_) init_data_callback_.Run(type, std::vector<uint8_t>(key_id.begin(), key_id.end()));
}

void FfmpegContainerDemuxer::PostSetDiscard(AVStream* stream, AVDiscard discard) {
  blocking_task_runner_->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce([](AVStream* s, AVDiscard d) { s->discard = d; }, stream, discard));
}

void FfmpegContainerDemuxer::ReadFrameIfNeeded() {
  if (stopped_ || read_pending_ || pending_seek_callback_ || !io_context_) return;
  bool room = false;
  for (const auto& stream : streams_)
    if (stream && stream->enabled() && stream->HasRoom()) room = true;
  if (!room) return;
  auto packet = std::make_shared<AvPacketPtr>(AllocatePacket());
  read_pending_ = true;
  AVFormatContext* context = format_context();
  AVPacket* raw = packet->get();
  blocking_task_runner_->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(), base::BindOnce(&ReadFrameDiscardingEmpty, context, raw),
      base::BindOnce(&FfmpegContainerDemuxer::HandlePacketRead, reply_weak_factory_.GetWeakReference(),
                     std::move(packet)));
}

void FfmpegContainerDemuxer::EndAllStreams() {
  MediaTime max = MediaTime::Zero();
  for (const auto& stream : streams_)
    if (stream && !stream->duration().is_no_time()) max = std::max(max, stream->duration());
  if (duration_.is_positive_infinite() || duration_ < max) {
    if (host_) host_->ReportDurationChange(max.InMicroseconds());
    duration_known_ = true;
    duration_ = max;
  }
  for (const auto& stream : streams_)
    if (stream) stream->SetEndOfStream();
}

void FfmpegContainerDemuxer::HandlePacketRead(std::shared_ptr<AvPacketPtr> packet, int result) {
  read_pending_ = false;
  if (stopped_ || pending_seek_callback_) return;
  if (result < 0) {
    MEDIA_LOG(kDebug, media_log_) << DisplayName() << ": av_read_frame: " << FfmpegErrorText(result);
    if (result != AVERROR_EOF) {
      // Truncated or unreadable input: playback that ends here has not succeeded.
      NotifyDemuxerError(MakePipelineStatus(kPipelineReadError, "reading the input failed: " +
                                                                     FfmpegErrorText(result)));
    }
    EndAllStreams();
    return;
  }
  int64_t remaining = memory_limit_;
  for (const auto& stream : streams_) {
    if (!stream) continue;
    if (stream->queued_bytes() > remaining) {
      MEDIA_LOG(kDebug, media_log_) << DisplayName() << ": memory limit exceeded";
      EndAllStreams();
      return;
    }
    remaining -= stream->queued_bytes();
  }
  AVPacket* raw = packet->get();
  if (raw->stream_index >= 0 && static_cast<size_t>(raw->stream_index) < streams_.size() &&
      streams_[raw->stream_index]) {
    FfmpegDemuxedStream* stream = streams_[raw->stream_index].get();
    if (stream->enabled()) stream->EnqueuePacket(std::move(*packet));
    if (stopped_) return;
    if (duration_known_ && !stream->duration().is_no_time() && stream->duration() > duration_) {
      duration_ = stream->duration();
      if (host_) host_->ReportDurationChange(duration_.InMicroseconds());
    }
  }
  ReadFrameIfNeeded();
}

void FfmpegContainerDemuxer::Seek(int64_t time_us, StatusCallback done) {
  CHECK(!pending_seek_callback_) << "a seek is already pending";
  if (stopped_ || !io_context_) {
    media_task_runner_->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(std::move(done), MakePipelineStatus(kPipelineAborted)));
    return;
  }
  pending_seek_callback_ = std::move(done);
  BeginTraceSpan(this, kSeekTraceName);
  for (auto& stream : streams_)
    if (stream) stream->Abort();
  // Audio of a negative start is moved forward by it; container time is media time plus it.
  const int64_t shift = !start_time_.is_no_time() && start_time_.is_negative() ? start_time_.InMicroseconds() : 0;
  const int64_t target = SaturatedAdd(time_us, shift);
  AVFormatContext* context = format_context();
  blocking_task_runner_->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce([](AVFormatContext* c, int64_t t) { return av_seek_frame(c, -1, t, AVSEEK_FLAG_BACKWARD); },
                     context, target),
      base::BindOnce(&FfmpegContainerDemuxer::OnSeekFrameDone, reply_weak_factory_.GetWeakReference()));
}

void FfmpegContainerDemuxer::OnSeekFrameDone(int result) {
  if (stopped_) {
    MEDIA_LOG(kError, media_log_) << DisplayName() << ": bad state";
    RunSeekCallback(MakePipelineStatus(kPipelineAborted));
    return;
  }
  if (result < 0) {
    MEDIA_LOG(kError, media_log_) << DisplayName() << ": seek failed: " << FfmpegErrorText(result);
    for (auto& stream : streams_)
      if (stream) stream->Flush();
    RunSeekCallback(MakePipelineStatus(kPipelineReadError, "seek failed"));
    return;
  }
  for (auto& stream : streams_)
    if (stream) stream->Flush();
  StatusCallback done = std::move(pending_seek_callback_);
  pending_seek_callback_ = {};
  ReadFrameIfNeeded();
  EndTraceSpan(this, kSeekTraceName, MediaStatus());
  std::move(done).Run(MediaStatus());
}

void FfmpegContainerDemuxer::NotifyBufferingChanged() {
  std::optional<TimeRangeList> ranges;
  for (const auto& stream : streams_) {
    if (!stream) continue;
    ranges = ranges ? IntersectTimeRanges(*ranges, stream->buffered_ranges()) : stream->buffered_ranges();
  }
  if (!host_ || !ranges) return;
  std::vector<BufferedRange> out;
  for (const TimeRangeList::Range& range : ranges->ranges()) out.push_back({range.start, range.end});
  host_->StoreBufferedRanges(out);
}

void FfmpegContainerDemuxer::OnDataSourceError() {
  MEDIA_LOG(kError, media_log_) << DisplayName() << ": data source error";
  if (host_) host_->OnDemuxerError(MakePipelineStatus(kPipelineReadError, "data source error"));
}

void FfmpegContainerDemuxer::NotifyDemuxerError(MediaStatus status) {
  MEDIA_LOG(kError, media_log_) << DisplayName() << ": internal error: " << StatusText(status);
  if (host_) host_->OnDemuxerError(MediaStatus(status));
}

void FfmpegContainerDemuxer::RunInitCallback(MediaStatus status) {
  EndTraceSpan(this, kInitTraceName, status);
  StatusCallback done = std::move(init_callback_);
  init_callback_ = {};
  if (done) std::move(done).Run(std::move(status));
}

void FfmpegContainerDemuxer::RunSeekCallback(MediaStatus status) {
  EndTraceSpan(this, kSeekTraceName, status);
  StatusCallback done = std::move(pending_seek_callback_);
  pending_seek_callback_ = {};
  if (done) std::move(done).Run(std::move(status));
}

}  // namespace media
