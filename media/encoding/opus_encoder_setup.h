// The set-up of a libopus encoder for the audio encoders: creation for the sample rate and
// channels, the bitrate (automatic when none is asked), variable bitrate by the bitrate mode and,
// with Opus options, complexity, expected packet loss, in-band forward error correction, the signal
// type and discontinuous transmission. The first step that fails gives a status of code 7 naming
// the step and its value.
#ifndef BRONTILE_MEDIA_ENCODING_OPUS_ENCODER_SETUP_H_
#define BRONTILE_MEDIA_ENCODING_OPUS_ENCODER_SETUP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "media/base/media_status.h"

struct OpusEncoder;

namespace media {

// The encoder status code of a set-up that failed.
inline constexpr uint16_t kEncoderInitializationErrorCode = 7;
// libopus's application, request codes and values used here.
inline constexpr int kOpusApplicationAudio = 2049;
inline constexpr int kOpusAuto = -1000;
inline constexpr int kOpusSignalVoice = 3001;
inline constexpr int kOpusSetBitrateRequest = 4002;
inline constexpr int kOpusSetVbrRequest = 4006;
inline constexpr int kOpusSetComplexityRequest = 4010;
inline constexpr int kOpusSetInbandFecRequest = 4012;
inline constexpr int kOpusSetPacketLossPercentRequest = 4014;
inline constexpr int kOpusSetDtxRequest = 4016;
inline constexpr int kOpusSetSignalRequest = 4024;

struct AudioEncodeOptions {
  std::optional<int32_t> bitrate;       // bits per second
  std::optional<int32_t> bitrate_mode;  // 0 variable, 1 constant
  int32_t channels = 0;
  int32_t sample_rate = 0;
};

struct OpusEncodeOptions {
  int32_t complexity = 0;
  int32_t packet_loss_percent = 0;
  bool use_in_band_fec = false;
  bool use_dtx = false;
};

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* encoder) const;
};
using OwnedOpusEncoder = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

// The encoder, or the status of the step that failed (the encoder made before it is destroyed).
std::variant<MediaStatus, OwnedOpusEncoder> CreateConfiguredOpusEncoder(const AudioEncodeOptions& options,
                                                                        const std::optional<OpusEncodeOptions>& opus);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_OPUS_ENCODER_SETUP_H_
