// Audio codecs and the configuration of one compressed audio stream.
#ifndef BRONTILE_MEDIA_BASE_AUDIO_STREAM_CONFIG_H_
#define BRONTILE_MEDIA_BASE_AUDIO_STREAM_CONFIG_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/audio_format.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_time.h"

namespace media {

// The numbers are spelled out, so reordering the lines leaves each codec's value as it is.
enum class AudioCodec : int32_t {
  kUnknown = 0,
  kAac = 1,
  kMp3 = 2,
  kPcm = 3,
  kVorbis = 4,
  kFlac = 5,
  kAmrNb = 6,
  kAmrWb = 7,
  kPcmMulaw = 8,
  kGsmMs = 9,
  kPcmS16be = 10,
  kPcmS24be = 11,
  kOpus = 12,
  kEac3 = 13,
  kPcmAlaw = 14,
  kAlac = 15,
  kAc3 = 16,
  kMpegHAudio = 17,
  kDts = 18,
  kDtsxP2 = 19,
  kDtsExpress = 20,
  kAc4 = 21,
};
// Must equal the largest AudioCodec value, now kAc4 = 21. Nothing ties the two together, so a
// codec added with a higher number needs this raised as well.
inline constexpr int32_t kMaxAudioCodec = 21;

enum class AudioCodecProfile : int32_t { kUnknown = 0, kXheAac = 1 };

// The text used for anything unknown across the media layer.
inline constexpr char kUnknownText[] = "unknown";

// Returns a view, so the characters belong to someone else and the caller frees nothing.
std::string_view AudioCodecName(AudioCodec codec);
void WriteAudioCodecName(std::ostream& out, AudioCodec codec);
// Hands back `out` so that a codec can sit in the middle of a longer << chain.
inline std::ostream& operator<<(std::ostream& out, AudioCodec codec) {
  WriteAudioCodecName(out, codec);
  return out;
}
std::string_view AudioCodecProfileName(AudioCodecProfile profile);

// Maps a container codec string onto a codec; unknown strings give kUnknown.
AudioCodec StringToAudioCodec(std::string_view codec_string);

// Bitstream-format flags of the passthrough codecs; 0 for every other codec.
inline constexpr uint32_t kBitstreamFormatEac3 = 4;
// Each flag is a distinct single bit (4, 8, 16, 64), so several can be combined with | into one
// mask: E-AC3 plus AC3 is 12.
inline constexpr uint32_t kBitstreamFormatAc3 = 8;
inline constexpr uint32_t kBitstreamFormatDts = 16;
inline constexpr uint32_t kBitstreamFormatDtsxP2 = 64;
uint32_t AudioCodecBitstreamFormat(AudioCodec codec);

// A copyable value type. Set() fills the stream description and the derived counts together; the
// remaining properties have setters of their own and can be changed independently of it.
class AudioStreamConfig {
 public:
  // A default-constructed config describes no stream: codec and sample format are unknown, the
  // layout is unsupported and the rate and counts are zero.
  AudioStreamConfig() = default;

  // Stores the values and derives the byte and channel counts; profile, target output fields and
  // the AAC extra data keep what they had.
  void Set(AudioCodec codec, SampleFormat sample_format, ChannelLayout channel_layout,
           int32_t sample_rate, std::vector<uint8_t> extra_data,
           EncryptionScheme encryption_scheme, MediaTime seek_preroll, int32_t codec_delay);

  bool IsValid() const;
  std::string Describe() const;

  AudioCodec codec() const { return codec_; }
  SampleFormat sample_format() const { return sample_format_; }
  ChannelLayout channel_layout() const { return channel_layout_; }
  int32_t sample_rate() const { return sample_rate_; }
  // The reference points into this object, so copy the bytes if they must outlive it or a later
  // Set().
  const std::vector<uint8_t>& extra_data() const { return extra_data_; }
  EncryptionScheme encryption_scheme() const { return encryption_scheme_; }
  // Computed from the scheme, so set_encryption_scheme() changes this answer too and no second
  // flag can drift from it.
  bool is_encrypted() const { return encryption_scheme_ != EncryptionScheme::kUnencrypted; }
  void set_encryption_scheme(EncryptionScheme scheme) { encryption_scheme_ = scheme; }
  MediaTime seek_preroll() const { return seek_preroll_; }
  int32_t codec_delay() const { return codec_delay_; }
  int32_t bytes_per_channel() const { return bytes_per_channel_; }
  int32_t bytes_per_frame() const { return bytes_per_frame_; }
  int32_t channels() const { return channels_; }

  AudioCodecProfile profile() const { return profile_; }
  void set_profile(AudioCodecProfile profile) { profile_ = profile; }
  ChannelLayout target_output_channel_layout() const { return target_output_channel_layout_; }
  void set_target_output_channel_layout(ChannelLayout layout) {
    target_output_channel_layout_ = layout;
  }
  SampleFormat target_output_sample_format() const { return target_output_sample_format_; }
  void set_target_output_sample_format(SampleFormat format) {
    target_output_sample_format_ = format;
  }
  const std::vector<uint8_t>& aac_extra_data() const { return aac_extra_data_; }
  void set_aac_extra_data(std::vector<uint8_t> data) { aac_extra_data_ = std::move(data); }
  bool should_discard_decoder_delay() const { return discard_decoder_delay_; }
  // One-way: no setter here turns discarding back on. Assigning a fresh config restores the
  // default of true.
  void disable_discard_decoder_delay() { discard_decoder_delay_ = false; }
  // The channel count of a discrete layout, which the layout itself does not give.
  void set_channels_for_discrete(int32_t channels) {
    channels_ = channels;
    // The frame size has to follow the new channel count. Call this after Set(), because it uses
    // the bytes per channel derived there: 6 channels at 2 bytes give 12 bytes per frame, while on
    // a default config the result stays 0.
    bytes_per_frame_ = channels_ * bytes_per_channel_;
  }

 private:
  AudioCodec codec_ = AudioCodec::kUnknown;
  SampleFormat sample_format_ = SampleFormat::kUnknown;
  ChannelLayout channel_layout_ = ChannelLayout::kUnsupported;
  int32_t sample_rate_ = 0;
  std::vector<uint8_t> extra_data_;
  EncryptionScheme encryption_scheme_ = EncryptionScheme::kUnencrypted;
  MediaTime seek_preroll_;
  int32_t codec_delay_ = 0;
  AudioCodecProfile profile_ = AudioCodecProfile::kUnknown;
  // Starts as kNone, unlike channel_layout_, which starts as kUnsupported; the two defaults are
  // not interchangeable in comparisons.
  ChannelLayout target_output_channel_layout_ = ChannelLayout::kNone;
  SampleFormat target_output_sample_format_ = SampleFormat::kUnknown;
  std::vector<uint8_t> aac_extra_data_;
  bool discard_decoder_delay_ = true;
  int32_t bytes_per_channel_ = 0;
  // Bytes of one sample across all channels, so it has to change whenever channels_ or
  // bytes_per_channel_ does.
  int32_t bytes_per_frame_ = 0;
  int32_t channels_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_AUDIO_STREAM_CONFIG_H_
