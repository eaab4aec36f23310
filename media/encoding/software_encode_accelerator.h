// An encode accelerator made of the software encoders: H.264 over OpenH264 and VP8 or VP9 over
// libvpx, run on a sequence of their own. Encoded pictures are written, Annex B for H.264, into
// the bitstream buffers the client hands over, and reported with their payload sizes.
#ifndef BRONTILE_MEDIA_ENCODING_SOFTWARE_ENCODE_ACCELERATOR_H_
#define BRONTILE_MEDIA_ENCODING_SOFTWARE_ENCODE_ACCELERATOR_H_

#include <atomic>
#include <memory>

#include "base/task/task_runner.h"
#include "media/encoding/encode_accelerator.h"

namespace media {

class SoftwareEncodeAccelerator final : public VideoEncodeAccelerator {
 public:
  SoftwareEncodeAccelerator();
  ~SoftwareEncodeAccelerator() override;

  bool Initialize(const EncodeAcceleratorConfig& config, Client* client, MediaEventLog* media_log) override;
  void Encode(VideoFrameRef frame, bool force_key_frame) override;
  void UseOutputBitstreamBuffer(BitstreamBuffer buffer) override;
  bool IsFlushSupported() const override { return true; }
  void Flush() override;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::shared_ptr<base::SequencedTaskRunner> worker_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_SOFTWARE_ENCODE_ACCELERATOR_H_
