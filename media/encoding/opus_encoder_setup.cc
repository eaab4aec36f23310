/*
 * Creates a libopus encoder and applies its settings one at a time, stopping at the first failure.
 * Control turns each request into a library call and a failure into a status. The encoder is held
 * by an owning pointer from the moment it is created, so an early return with a status also
 * destroys it.
 */
#include "media/encoding/opus_encoder_setup.h"

#include <opus.h>

#include <string>

namespace media {

void OpusEncoderDeleter::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

namespace {

// One control request; a failure is the status naming the request and the value.
MediaStatus Control(OpusEncoder* encoder, int request, int value, const char* what,
                    const std::source_location& location = std::source_location::current()) {
  // The location is a default argument, so it is taken where Control is called and the status
  // points at the failing step.
  int result = OPUS_OK;
  // The library's macros expand to a request code together with a type-checked value, so a request
  // chosen at run time needs a case of its own. A code without a case fails as unimplemented.
  switch (request) {
    case kOpusSetBitrateRequest: result = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(value)); break;
    case kOpusSetVbrRequest: result = opus_encoder_ctl(encoder, OPUS_SET_VBR(value)); break;
    case kOpusSetComplexityRequest: result = opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(value)); break;
    case kOpusSetInbandFecRequest: result = opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(value)); break;
    case kOpusSetPacketLossPercentRequest:
      result = opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(value));
      break;
    case kOpusSetDtxRequest: result = opus_encoder_ctl(encoder, OPUS_SET_DTX(value)); break;
    case kOpusSetSignalRequest: result = opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(value)); break;
    default: result = OPUS_UNIMPLEMENTED; break;
  }
  // Range checks are left to libopus: a complexity of 12 is rejected and gives "Failed to set Opus
  // complexity to 12: invalid argument".
  if (result == OPUS_OK) return {};
  return MakeEncoderStatus(kEncoderInitializationErrorCode,
                           std::string("Failed to set Opus ") + what + " to " + std::to_string(value) + ": " +
                               opus_strerror(result),
                           location);
}

}  // namespace

std::variant<MediaStatus, OwnedOpusEncoder> CreateConfiguredOpusEncoder(const AudioEncodeOptions& options,
                                                                        const std::optional<OpusEncodeOptions>& opus) {
  int error = OPUS_OK;
  OwnedOpusEncoder encoder(opus_encoder_create(options.sample_rate, options.channels, kOpusApplicationAudio, &error));
  if (error < 0 || !encoder) {
    encoder.reset();
    return MakeEncoderStatus(kEncoderInitializationErrorCode,
                             "Opus encoder creation failed for " + std::to_string(options.sample_rate) + " Hz, " +
                                 std::to_string(options.channels) + " channels: " + opus_strerror(error));
  }
  if (MediaStatus status = Control(encoder.get(), kOpusSetBitrateRequest, options.bitrate.value_or(kOpusAuto), "bitrate");
      !status.is_ok())
    return status;
  // The option and the library count in opposite directions: mode 0 switches variable bitrate on,
  // and other values switch it off. With no mode given, the libopus default stays.
  if (options.bitrate_mode) {
    if (MediaStatus status =
            Control(encoder.get(), kOpusSetVbrRequest, *options.bitrate_mode == 0 ? 1 : 0, "variable bitrate");
        !status.is_ok())
      return status;
  }
  // Without Opus options the remaining settings keep the library's defaults.
  if (!opus) return encoder;
  if (MediaStatus status = Control(encoder.get(), kOpusSetComplexityRequest, opus->complexity, "complexity");
      !status.is_ok())
    return status;
  // In-band error correction depends on this value: at an expected loss of zero, libopus adds no
  // redundant data even with the correction switched on.
  if (MediaStatus status =
          Control(encoder.get(), kOpusSetPacketLossPercentRequest, opus->packet_loss_percent, "packet loss percentage");
      !status.is_ok())
    return status;
  if (MediaStatus status =
          Control(encoder.get(), kOpusSetInbandFecRequest, opus->use_in_band_fec ? 1 : 0, "in-band FEC");
      !status.is_ok())
    return status;
  // Discontinuous transmission wants to know the signal is speech before it is switched on.
  if (MediaStatus status =
          Control(encoder.get(), kOpusSetSignalRequest, opus->use_dtx ? kOpusSignalVoice : kOpusAuto, "signal type");
      !status.is_ok())
    return status;
  if (MediaStatus status = Control(encoder.get(), kOpusSetDtxRequest, opus->use_dtx ? 1 : 0, "DTX"); !status.is_ok())
    return status;
  return encoder;
}

}  // namespace media
