// Makes a connection's DTLS certificate off the signaling thread: the key is generated on the
// worker thread and the result (or none, when generation failed) is handed to the completion on
// the thread that asked.
#ifndef BRONTILE_RTC_SIGNALING_CERTIFICATE_GENERATOR_H_
#define BRONTILE_RTC_SIGNALING_CERTIFICATE_GENERATOR_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {

class CertificateGenerator {
 public:
  // Receives the certificate, or null when none could be made.
  using Completion = base::BoundCallback<void(std::shared_ptr<RtcCertificate>)>;

  virtual ~CertificateGenerator() = default;
  // Starts generating; `completion` runs later, never inside this call.
  virtual void GenerateCertificateAsync(const CertificateKeyParams& params, std::optional<uint64_t> expires_ms,
                                        Completion completion) = 0;
};

// Generates on `worker` and answers on `reply`. The queues must outlive the generator; a
// generation still running when the generator goes completes all the same.
class WorkerCertificateGenerator final : public CertificateGenerator {
 public:
  WorkerCertificateGenerator(RtcTaskQueue& reply, RtcTaskQueue& worker) : reply_(reply), worker_(worker) {}

  void GenerateCertificateAsync(const CertificateKeyParams& params, std::optional<uint64_t> expires_ms,
                                Completion completion) override;

 private:
  RtcTaskQueue& reply_;
  RtcTaskQueue& worker_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_CERTIFICATE_GENERATOR_H_
