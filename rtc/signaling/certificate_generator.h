// Makes a connection's DTLS certificate off the signaling thread: the key is generated on the
// worker thread and the result (or none, when generation failed) is handed to the completion on
// the thread that asked. The generator interface is the connection dependencies' one.
#ifndef BRONTILE_RTC_SIGNALING_CERTIFICATE_GENERATOR_H_
#define BRONTILE_RTC_SIGNALING_CERTIFICATE_GENERATOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/connection_dependencies.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {

// The key a key type stands for: RSA 2048 with exponent 65537 for 0, ECDSA P-256 for 1; none for
// any other value.
std::optional<CertificateKeySpec> KeySpecOfKeyType(int32_t key_type);

// Generates on `worker` and answers on `reply`. The queues must outlive the generator; a
// generation still running when the generator goes completes all the same.
class WorkerCertificateGenerator final : public CertificateGenerator {
 public:
  WorkerCertificateGenerator(RtcTaskQueue& reply, RtcTaskQueue& worker) : reply_(reply), worker_(worker) {}

  // Starts generating; `done` runs on the reply queue later, never inside this call.
  void GenerateCertificateAsync(const CertificateKeyParams& params, std::optional<uint64_t> expires_ms,
                                std::function<void(std::shared_ptr<RtcCertificate>)> done) override;

 private:
  RtcTaskQueue& reply_;
  RtcTaskQueue& worker_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_CERTIFICATE_GENERATOR_H_
