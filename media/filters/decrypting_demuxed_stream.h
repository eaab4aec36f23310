// Decrypts the buffers of an encrypted demuxed stream for a decoder that takes only clear data:
// each encrypted buffer read from upstream goes to the context's decryptor, clear ones pass as
// they are, and the configurations are the upstream ones marked clear.
#ifndef BRONTILE_MEDIA_FILTERS_DECRYPTING_DEMUXED_STREAM_H_
#define BRONTILE_MEDIA_FILTERS_DECRYPTING_DEMUXED_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/playback/demuxed_stream.h"
#include "media/playback/media_decryptor.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

enum class DecryptingStreamState : int32_t {
  kUninitialized = 0,
  kIdle = 1,
  kReadPending = 2,
  kDecryptPending = 3,
  kAwaitingKey = 4,
};

// The text of a key id in the no-key messages: two hexadecimal digits a byte.
std::string KeyIdToHex(const EncodedMediaBuffer& buffer);

class DecryptingDemuxedStreamImpl : public DecryptingDemuxedStream {
 public:
  using InitCallback = base::BoundCallback<void(MediaStatus)>;

  DecryptingDemuxedStreamImpl(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                              MediaEventLog* media_log, DecoderWaitingCallback waiting);
  DecryptingDemuxedStreamImpl(const DecryptingDemuxedStreamImpl&) = delete;
  DecryptingDemuxedStreamImpl& operator=(const DecryptingDemuxedStreamImpl&) = delete;
  ~DecryptingDemuxedStreamImpl() override;

  // Takes the decryptor and the event registration of `context`; `done` runs once, posted:
  // success, or 203 when the context has no decryptor.
  void Initialize(DemuxedStream* upstream, DecryptionModuleContext* context, InitCallback done);

  // DemuxedStream: one buffer a read.
  void Read(uint32_t count, DemuxedReadCallback done) override;
  AudioStreamConfig GetAudioStreamConfig() override { return audio_config_; }
  VideoStreamConfig GetVideoStreamConfig() override { return video_config_; }
  StreamType GetStreamType() const override;
  SourceLiveness GetLiveness() const override;
  void EnableBitstreamConversion() override;
  bool HasClearLead() const override { return clear_lead_; }
  void Reset(base::OnceClosure done) override;

  DecryptingStreamState state() const { return state_; }

 private:
  DecryptStreamKind kind() const;
  void TakeUpstreamStreamConfig();
  void HandleUpstreamBuffer(DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers);
  void DecryptPendingBuffer();
  void HandleDecryptedBuffer(DecryptStatus status, EncodedBufferRef buffer);
  void HandleStreamDecryptionEvent(DecryptionEvent event);
  void AnswerRead(DemuxedReadStatus status, EncodedBufferRef buffer);
  void RunResetCallback();

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  MediaEventLog* media_log_;
  DecoderWaitingCallback waiting_;
  DecryptingStreamState state_ = DecryptingStreamState::kUninitialized;
  InitCallback init_callback_;
  DemuxedReadCallback read_callback_;
  base::OnceClosure reset_callback_;
  DemuxedStream* upstream_ = nullptr;
  AudioStreamConfig audio_config_;
  VideoStreamConfig video_config_;
  MediaDecryptor* decryptor_ = nullptr;
  bool clear_lead_ = false;
  bool clear_lead_decided_ = false;
  EncodedBufferRef pending_buffer_;
  bool key_added_while_decrypting_ = false;
  std::unique_ptr<DecryptionEventRegistration> registration_;
  base::WeakReferenceFactory<DecryptingDemuxedStreamImpl> weak_factory_{this};
};

// Makes the decoder selection set up this stream when no candidate decrypts an encrypted stream.
// Process-wide and idempotent.
void InstallDecryptingDemuxedStreamHooks();

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_DECRYPTING_DEMUXED_STREAM_H_
