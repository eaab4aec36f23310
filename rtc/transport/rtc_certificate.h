// The identity of a DTLS endpoint: a self-signed ECDSA P-256 certificate made for one connection,
// and the RFC 8122 fingerprints that the session descriptions carry for it.
#ifndef BRONTILE_RTC_TRANSPORT_RTC_CERTIFICATE_H_
#define BRONTILE_RTC_TRANSPORT_RTC_CERTIFICATE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/sdp/session_description.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace rtc {

class RtcCertificate {
 public:
  // A new key and a certificate valid from a day ago for 30 days, with a random serial and common
  // name; null when OpenSSL fails.
  static std::shared_ptr<RtcCertificate> Generate();
  ~RtcCertificate();
  RtcCertificate(const RtcCertificate&) = delete;
  RtcCertificate& operator=(const RtcCertificate&) = delete;

  // The fingerprint under an RFC 8122 hash name ("sha-256", ...); absent for an unknown name.
  std::optional<CertificateFingerprint> Fingerprint(std::string_view algorithm = "sha-256") const;
  // The certificate (never the key) in PEM.
  std::string CertificatePem() const;

  EVP_PKEY* key() const { return key_; }
  X509* certificate() const { return certificate_; }

  // The fingerprint of any certificate.
  static std::optional<CertificateFingerprint> FingerprintOf(X509* certificate, std::string_view algorithm);

 private:
  RtcCertificate(EVP_PKEY* key, X509* certificate) : key_(key), certificate_(certificate) {}

  EVP_PKEY* key_;
  X509* certificate_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_RTC_CERTIFICATE_H_
