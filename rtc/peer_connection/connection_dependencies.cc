/*
 * Provides the out-of-line special members of the dependency bundle, which can be moved but not
 * copied, and the default certificate generator, which makes its certificate on the spot.
 */
#include "rtc/peer_connection/connection_dependencies.h"

#include "rtc/peer_connection/offer_answer_handler.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/rtp_media_transport.h"

namespace rtc {

ConnectionDependencies::ConnectionDependencies() = default;
ConnectionDependencies::~ConnectionDependencies() = default;
ConnectionDependencies::ConnectionDependencies(ConnectionDependencies&&) = default;
ConnectionDependencies& ConnectionDependencies::operator=(ConnectionDependencies&&) = default;

// Despite the callback form, `done` runs on the calling thread before this returns. An override
// may complete later, so callers should not count on that.
void CertificateGenerator::GenerateCertificateAsync(const CertificateKeyParams& params,
                                                    std::optional<uint64_t> expires_ms,
                                                    std::function<void(std::shared_ptr<RtcCertificate>)> done) {
  (void)params;      // the certificates made here are always ECDSA P-256
  (void)expires_ms;  // and valid for their default span
  done(RtcCertificate::Generate());
}

}  // namespace rtc
