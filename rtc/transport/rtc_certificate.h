// The identity of a DTLS endpoint: a self-signed ECDSA P-256 certificate made for one connection,
// and the RFC 8122 fingerprints that the session descriptions carry for it.
#ifndef BRONTILE_RTC_TRANSPORT_RTC_CERTIFICATE_H_
#define BRONTILE_RTC_TRANSPORT_RTC_CERTIFICATE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/sdp/session_description.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace rtc {

// The key of a new certificate: 0 RSA, 1 ECDSA on P-256.
enum class CertificateKeyType : int32_t { kRsa = 0, kEcdsa = 1 };

struct CertificateKeySpec {
  CertificateKeyType type = CertificateKeyType::kEcdsa;
  int32_t rsa_modulus_bits = 2048;  // RSA only
  uint32_t rsa_public_exponent = 65537;

  // The usual parameters of a key type (RSA 2048 with exponent 65537, ECDSA P-256).
  static CertificateKeySpec ForKeyType(CertificateKeyType type);
  bool IsValid() const;
};

class RtcCertificate {
 public:
  // The certificates made without an expiry are valid for 30 days.
  static constexpr uint64_t kDefaultLifetimeMs = 30ull * 24 * 3600 * 1000;

  // A new ECDSA key and a certificate valid from a day ago for 30 days, with a random serial and
  // common name; null when OpenSSL fails.
  static std::shared_ptr<RtcCertificate> Generate();
  // The same with the key `params` asks for, valid until `expires_ms` from now (30 days when
  // absent, at most a year); null for invalid parameters or when OpenSSL fails.
  static std::shared_ptr<RtcCertificate> Generate(const CertificateKeySpec& params,
                                                  std::optional<uint64_t> expires_ms);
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
  // The sha-256 fingerprint, made once: an offer names it for every section's transport.
  mutable std::once_flag sha256_once_;
  mutable std::optional<CertificateFingerprint> sha256_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_RTC_CERTIFICATE_H_
