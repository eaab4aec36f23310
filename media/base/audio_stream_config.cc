/*
 * Maps audio codecs to names and bitstream format codes, parses codec strings, and fills, checks
 * and describes a stream configuration. Set stores the caller's values and derives the byte and
 * channel sizes from the format tables without refusing anything; IsValid judges the result
 * afterwards. Describe renders the same fields as one line of text.
 */
#include "media/base/audio_stream_config.h"

#include <iterator>
#include <sstream>

namespace media {

namespace {

// Indexed by the numeric value of AudioCodec, so the order must follow the enum; the assertion
// below checks only the number of entries.
constexpr std::string_view kCodecNames[] = {
    kUnknownText, "aac",       "mp3",       "pcm",      "vorbis", "flac",
    "amr_nb",     "amr_wb",    "pcm_mulaw", "gsm_ms",   "pcm_s16be", "pcm_s24be",
    "opus",       "eac3",      "pcm_alaw",  "alac",     "ac3",    "mpeg-h-audio",
    "dts",        "dtsx-p2",   "dtse",      "ac4",
};
static_assert(std::size(kCodecNames) == kMaxAudioCodec + 1);
// sizeof counts the terminating null, hence the subtraction; the text for unknown values must stay
// 7 characters long.
static_assert(sizeof(kUnknownText) - 1 == 7);

constexpr std::string_view kAc4Prefix = "ac-4.";
constexpr std::string_view kMpegHPrefixes[] = {"mhm1.", "mha1."};

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string_view AudioCodecName(AudioCodec codec) {
  auto index = static_cast<int32_t>(codec);
  if (index < 0 || index > kMaxAudioCodec) return kUnknownText;
  return kCodecNames[index];
}

void WriteAudioCodecName(std::ostream& out, AudioCodec codec) { out << AudioCodecName(codec); }

// Every profile other than kUnknown gets the same name, so a new enum value needs a case here.
std::string_view AudioCodecProfileName(AudioCodecProfile profile) {
  return profile == AudioCodecProfile::kUnknown ? std::string_view(kUnknownText) : "xhe-aac";
}

// Matching is case-sensitive, which is why many hexadecimal object types are listed in both cases.
// Most strings must match whole; the AC-4, MPEG-H and "mp4a.40." families match by prefix, as a
// profile follows. Thus "mp4a.40.2" gives kAac, but "mp4a.40" without the last dot gives kUnknown.
AudioCodec StringToAudioCodec(std::string_view s) {
  if (s == "mp4a.A5" || s == "mp4a.a5") return AudioCodec::kAc3;
  if (s == "mp4a.AE" || s == "mp4a.ae") return AudioCodec::kAc4;
  if (s == "ac-3") return AudioCodec::kAc3;
  if (s == "ac-4") return AudioCodec::kAc4;
  if (s == "aac") return AudioCodec::kAac;
  if (s.starts_with(kAc4Prefix)) return AudioCodec::kAc4;
  if (s == "mp3") return AudioCodec::kMp3;
  if (s == "mp4a.A6" || s == "mp4a.a6") return AudioCodec::kEac3;
  if (s == "mp4a.A9" || s == "mp4a.a9") return AudioCodec::kDts;
  if (s == "mp4a.AC" || s == "mp4a.ac") return AudioCodec::kDtsExpress;
  if (s == "mp4a.B2" || s == "mp4a.b2") return AudioCodec::kDtsxP2;
  if (s == "mp4a.69" || s == "mp4a.6B") return AudioCodec::kMp3;
  if (s == "ec-3") return AudioCodec::kEac3;
  if (s == "dtsc") return AudioCodec::kDts;
  if (s == "dtse") return AudioCodec::kDtsExpress;
  if (s == "dtsx") return AudioCodec::kDtsxP2;
  if (s == "alac") return AudioCodec::kAlac;
  if (s == "flac") return AudioCodec::kFlac;
  for (std::string_view prefix : kMpegHPrefixes)
    if (s.starts_with(prefix)) return AudioCodec::kMpegHAudio;
  if (s == "vorbis") return AudioCodec::kVorbis;
  if (s == "opus") return AudioCodec::kOpus;
  if (s.starts_with("mp4a.40.")) return AudioCodec::kAac;
  return AudioCodec::kUnknown;
}

uint32_t AudioCodecBitstreamFormat(AudioCodec codec) {
  switch (codec) {
    case AudioCodec::kEac3:
      return kBitstreamFormatEac3;
    case AudioCodec::kAc3:
      return kBitstreamFormatAc3;
    case AudioCodec::kDts:
      return kBitstreamFormatDts;
    case AudioCodec::kDtsxP2:
      return kBitstreamFormatDtsxP2;
    default:
      // Codecs without a case, kDtsExpress and kAc4 among them, have no code here and give 0.
      return 0;
  }
}

// Overwrites the basic fields and recomputes the derived ones, so the sizes cannot drift from the
// format and layout. The profile, the AAC extra data and the target output fields are not touched:
// an object set a second time keeps their earlier values.
void AudioStreamConfig::Set(AudioCodec codec, SampleFormat sample_format,
                            ChannelLayout channel_layout, int32_t sample_rate,
                            std::vector<uint8_t> extra_data, EncryptionScheme encryption_scheme,
                            MediaTime seek_preroll, int32_t codec_delay) {
  codec_ = codec;
  sample_format_ = sample_format;
  channel_layout_ = channel_layout;
  sample_rate_ = sample_rate;
  extra_data_ = std::move(extra_data);
  encryption_scheme_ = encryption_scheme;
  seek_preroll_ = seek_preroll;
  codec_delay_ = codec_delay;
  bytes_per_channel_ = SampleFormatBytesPerChannel(sample_format);
  channels_ = ChannelLayoutChannelCount(channel_layout);
  // Needs both values computed just above: stereo kS16 gives 2 * 2 = 4 bytes, while a kBitstream
  // layout has 0 channels and so gives 0.
  bytes_per_frame_ = channels_ * bytes_per_channel_;
  // Turned back on by each Set, so a caller that wants it off must change it afterwards.
  discard_decoder_delay_ = true;
}

// The channel count itself is not checked: kBitstream passes with 0 channels, and bitstream
// formats pass with their 1 byte. An unknown or out-of-range sample format fails, as its size is
// 0. A seek preroll or codec delay of 0 is valid; only negative ones are refused.
bool AudioStreamConfig::IsValid() const {
  return codec_ != AudioCodec::kUnknown && channel_layout_ != ChannelLayout::kUnsupported &&
         bytes_per_channel_ >= 1 && bytes_per_channel_ <= 4 && sample_rate_ >= 1 &&
         sample_rate_ <= 768000 && sample_format_ != SampleFormat::kUnknown &&
         !seek_preroll_.is_negative() && codec_delay_ >= 0;
}

// Works on invalid configurations too, since the name lookups used here for codec, layout and
// sample format have a text for out-of-range values. Of the extra data only its presence is shown,
// not its bytes.
std::string AudioStreamConfig::Describe() const {
  std::ostringstream out;
  out << "codec: " << AudioCodecName(codec_) << ", profile: " << AudioCodecProfileName(profile_)
      << ", bytes_per_channel: " << bytes_per_channel_
      << ", channel_layout: " << ChannelLayoutName(channel_layout_) << ", channels: " << channels_
      << ", samples_per_second: " << sample_rate_
      << ", sample_format: " << SampleFormatName(sample_format_)
      << ", bytes_per_frame: " << bytes_per_frame_
      << ", seek_preroll: " << seek_preroll_.InMicroseconds() << "us"
      << ", codec_delay: " << codec_delay_
      << ", has extra data: " << BoolText(!extra_data_.empty())
      << ", encryption scheme: " << EncryptionSchemeName(encryption_scheme_)
      << ", discard decoder delay: " << BoolText(discard_decoder_delay_)
      << ", target_output_channel_layout: " << ChannelLayoutName(target_output_channel_layout_)
      << ", target_output_sample_format: " << SampleFormatName(target_output_sample_format_)
      << ", has aac extra data: " << BoolText(!aac_extra_data_.empty());
  return out.str();
}

}  // namespace media
