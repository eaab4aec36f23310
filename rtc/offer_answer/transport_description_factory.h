// The transport half of each offered and answered section: ICE credentials (a pooled pair when
// the options carry one, else random, kept across renegotiation unless ICE restarts) and, when
// DTLS is in use, the certificate's fingerprint with the DTLS role: "actpass" in offers, and in
// answers the role RFC 8842 gives the answerer.
#ifndef BRONTILE_RTC_OFFER_ANSWER_TRANSPORT_DESCRIPTION_FACTORY_H_
#define BRONTILE_RTC_OFFER_ANSWER_TRANSPORT_DESCRIPTION_FACTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc/offer_answer/offer_answer_options.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

class RtcCertificate;

// Lengths of new ICE credentials (RFC 8839 asks for at least 4 and 22 characters).
inline constexpr size_t kIceUfragLength = 16;
inline constexpr size_t kIcePwdLength = 32;

// Hands out the options' pooled credentials in order, then random ones.
class PooledIceCredentials {
 public:
  explicit PooledIceCredentials(const std::vector<std::pair<std::string, std::string>>& pooled) : pooled_(pooled) {}
  std::pair<std::string, std::string> Next();

 private:
  const std::vector<std::pair<std::string, std::string>>& pooled_;
  size_t next_ = 0;
};

class TransportDescriptionFactory {
 public:
  // 0: no DTLS; 1: DTLS with the certificate given.
  enum SecurePolicy : int32_t { kSecureNone = 0, kSecureEnabled = 1 };

  explicit TransportDescriptionFactory(const RtcSettingsSource& trials) : trials_(trials) {}
  ~TransportDescriptionFactory();

  // DTLS is in use from the moment a certificate is set.
  void set_certificate(std::shared_ptr<RtcCertificate> certificate);
  const std::shared_ptr<RtcCertificate>& certificate() const { return certificate_; }
  int32_t secure_policy() const { return certificate_ ? kSecureEnabled : kSecureNone; }
  const RtcSettingsSource& trials() const { return trials_; }

  // None when DTLS is in use but the certificate yields no fingerprint.
  std::unique_ptr<TransportDescription> CreateOffer(const SectionTransportOptions& options,
                                                    const TransportDescription* current,
                                                    PooledIceCredentials& credentials) const;
  // None without an offered transport, or when the offer uses DTLS with a role the answerer cannot
  // take (holdconn) or our fingerprint fails. An offer without a setup value counts as active.
  std::unique_ptr<TransportDescription> CreateAnswer(const TransportDescription* offer,
                                                     const SectionTransportOptions& options,
                                                     const TransportDescription* current,
                                                     PooledIceCredentials& credentials) const;

 private:
  void SetCredentials(const SectionTransportOptions& options, const TransportDescription* current,
                      PooledIceCredentials& credentials, TransportDescription& description) const;
  bool SetFingerprint(TransportDescription& description) const;

  const RtcSettingsSource& trials_;
  std::shared_ptr<RtcCertificate> certificate_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_TRANSPORT_DESCRIPTION_FACTORY_H_
