// The network layer's security records as the browser process sees them: certificates with their
// chains (parsed and encoded with OpenSSL), their principals, authentication challenges,
// certificate-verification requests and client identities.
#ifndef BRONTILE_RUNTIME_API_CERTIFICATE_H_
#define BRONTILE_RUNTIME_API_CERTIFICATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/browser/client_certificate.h"

namespace runtime {

// A name of a certificate's subject or issuer.
struct CertificatePrincipal {
  std::string common_name;
  std::string locality;
  std::string state;
  std::string country;
  std::vector<std::string> organization_names;
  std::vector<std::string> organization_unit_names;

  // The common name, else the first organisation, else the first organisational unit.
  std::string GetDisplayName() const;
};

// One DER-encoded certificate, shared by every chain that holds it.
using CertificateBuffer = std::shared_ptr<const std::string>;

// A certificate with its intermediates (issuer first). Immutable; shared by reference count.
class Certificate {
 public:
  // Encodings that ParseCertificateList accepts.
  enum Format : int32_t {
    kFormatAuto = 0,         // PEM when the bytes hold a PEM block, else one DER certificate
    kFormatPemSequence = 1,  // every PEM certificate block of the bytes
    kFormatDer = 2,          // one DER certificate
  };

  // Null when `der` is not a certificate; so is any intermediate that is not.
  static CertificateRef Create(CertificateBuffer der, std::vector<CertificateBuffer> intermediates);
  static CertificateRef CreateFromDer(std::string_view der);
  // The certificates found in the bytes, in order; unreadable blocks are skipped.
  static std::vector<CertificateRef> ParseCertificateList(std::string_view bytes, Format format);

  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  const CertificateBuffer& buffer() const { return der_; }
  const std::string& der() const { return *der_; }
  const std::vector<CertificateBuffer>& intermediates() const { return intermediates_; }
  const CertificatePrincipal& subject() const { return subject_; }
  const CertificatePrincipal& issuer() const { return issuer_; }
  // The serial number's big-endian magnitude bytes.
  const std::string& serial_number() const { return serial_number_; }
  // Microseconds since 1601-01-01 (UTC); 0 when absent.
  int64_t valid_start() const { return valid_start_; }
  int64_t valid_expiry() const { return valid_expiry_; }

  // The certificate alone as PEM text.
  std::string ToPem() const;
  // "sha256/" and the base64 text of the SHA-256 digest of the DER bytes.
  std::string GetFingerprintText() const;
  // Whether both hold the same certificate (their chains are not compared).
  bool EqualsExcludingChain(const Certificate& other) const { return der() == other.der(); }

 private:
  Certificate() = default;

  CertificateBuffer der_;
  std::vector<CertificateBuffer> intermediates_;
  CertificatePrincipal subject_;
  CertificatePrincipal issuer_;
  std::string serial_number_;
  int64_t valid_start_ = 0;
  int64_t valid_expiry_ = 0;
};

// Upper-case hexadecimal text of the bytes.
std::string HexEncode(std::string_view bytes);


// A server's or proxy's request for credentials.
struct AuthChallenge {
  bool is_proxy = false;
  std::string challenger_scheme;
  std::string challenger_host;
  uint16_t challenger_port = 0;
  std::string scheme;  // the authentication scheme ("basic", "digest", ...)
  std::string realm;
};

// What a session's certificate-verification handler is asked about.
struct CertVerifyRequest {
  std::string hostname;
  std::string verification_result;
  int32_t error_code = 0;
  CertificateRef certificate;
  CertificateRef validated_certificate;
  bool is_issued_by_known_root = false;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_CERTIFICATE_H_
