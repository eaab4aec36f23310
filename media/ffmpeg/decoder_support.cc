#include "media/ffmpeg/decoder_support.h"

#include "base/logging.h"

namespace media {

std::optional<MediaStatus> StatusWithoutDecoding(FfmpegDecoderState state) {
  if (state == FfmpegDecoderState::kError)
    return MakeDecoderStatus(1, "decoder is in the error state");
  if (state == FfmpegDecoderState::kDecodeFinished) return MediaStatus();
  return std::nullopt;
}

AvPacketPtr PacketOverBuffer(const EncodedMediaBuffer& buffer) {
  AvPacketPtr packet = AllocatePacket();
  CHECK(packet);
  if (!buffer.end_of_stream()) {
    packet->data = const_cast<uint8_t*>(buffer.data());
    packet->size = static_cast<int>(buffer.size());
  }
  return packet;
}

void PostDecoderStatus(DecoderDoneCallback done, MediaStatus status,
                       const std::shared_ptr<base::SequencedTaskRunner>& fallback) {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!runner) runner = fallback;
  if (!runner) {
    std::move(done).Run(std::move(status));
    return;
  }
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(std::move(done), std::move(status)));
}

}  // namespace media
