/*
 * Parses X.509 certificates with OpenSSL and keeps the results as plain fields beside the original
 * DER bytes. ParseCertificateList splits its input and passes each candidate through CreateFromDer
 * to Create, which parses, copies out names, serial number and validity, and drops the OpenSSL
 * object. The text forms, ToPem and GetFingerprintText, work from the kept bytes and not from the
 * parsed fields. Failure shows as a null certificate, a shorter list or an empty string.
 */
#include "runtime/api/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

namespace runtime {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDeltaSeconds = 11644473600;

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using ScopedX509 = std::unique_ptr<X509, X509Deleter>;

// Answers null for bytes that do not parse; otherwise the caller owns the result.
ScopedX509 ParseDer(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves `p` past what it consumed, which is what the length check below relies on.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // Trailing bytes after the certificate make it no certificate.
  if (x && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return ScopedX509(x);
}

// Converts whatever string type the entry has to UTF-8. The length is passed explicitly, so an
// embedded zero byte does not cut the text short; an entry that cannot be converted gives "".
std::string EntryText(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return std::string();
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::vector<std::string> AllEntries(const X509_NAME* name, int nid) {
  std::vector<std::string> values;
  // The search begins after the given index, so -1 starts at the first entry and each hit is the
  // start of the next search; a negative answer ends it. Values keep the order of the name.
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, nid, i))
    values.push_back(EntryText(X509_NAME_get_entry(name, i)));
  return values;
}

// The last entry of the kind, as the most specific one.
std::string LastEntry(const X509_NAME* name, int nid) {
  std::vector<std::string> values = AllEntries(name, nid);
  return values.empty() ? std::string() : values.back();
}

CertificatePrincipal ToPrincipal(const X509_NAME* name) {
  CertificatePrincipal principal;
  if (!name) return principal;
  principal.common_name = LastEntry(name, NID_commonName);
  principal.locality = LastEntry(name, NID_localityName);
  principal.state = LastEntry(name, NID_stateOrProvinceName);
  principal.country = LastEntry(name, NID_countryName);
  principal.organization_names = AllEntries(name, NID_organizationName);
  principal.organization_unit_names = AllEntries(name, NID_organizationalUnitName);
  return principal;
}

// Microseconds since 1601 in UTC: 1970-01-01 00:00:00 becomes 11644473600000000. A missing or
// unreadable time gives 0.
int64_t ToTime(const ASN1_TIME* time) {
  std::tm parts{};
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
  int64_t seconds = static_cast<int64_t>(timegm(&parts));
  return (seconds + kEpochDeltaSeconds) * 1000000;
}

}  // namespace

// Falls from common name to first organization to first unit. An empty first organization is
// passed over even when a second one has text.
std::string CertificatePrincipal::GetDisplayName() const {
  if (!common_name.empty()) return common_name;
  if (!organization_names.empty() && !organization_names[0].empty()) return organization_names[0];
  if (!organization_unit_names.empty()) return organization_unit_names[0];
  return std::string();
}

CertificateRef Certificate::Create(CertificateBuffer der, std::vector<CertificateBuffer> intermediates) {
  if (!der) return nullptr;
  ScopedX509 x = ParseDer(*der);
  if (!x) return nullptr;
  // Intermediates are parsed only to test them and stay as bytes; a single null or unreadable one
  // refuses the whole certificate.
  for (const CertificateBuffer& intermediate : intermediates)
    if (!intermediate || !ParseDer(*intermediate)) return nullptr;
  std::shared_ptr<Certificate> certificate(new Certificate);
  certificate->der_ = std::move(der);
  certificate->intermediates_ = std::move(intermediates);
  certificate->subject_ = ToPrincipal(X509_get_subject_name(x.get()));
  certificate->issuer_ = ToPrincipal(X509_get_issuer_name(x.get()));
  // The content bytes without DER's sign padding: a serial encoded as 00 8F is stored as the one
  // byte 8F.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
  certificate->serial_number_.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                                     static_cast<size_t>(ASN1_STRING_length(serial)));
  certificate->valid_start_ = ToTime(X509_get0_notBefore(x.get()));
  certificate->valid_expiry_ = ToTime(X509_get0_notAfter(x.get()));
  return certificate;
}

// Copies the bytes, so the view may end right after the call; the PEM loop below depends on this
// when it frees its buffer.
CertificateRef Certificate::CreateFromDer(std::string_view der) {
  return Create(std::make_shared<const std::string>(der), {});
}

std::vector<CertificateRef> Certificate::ParseCertificateList(std::string_view bytes, Format format) {
  std::vector<CertificateRef> list;
  // The marker may stand anywhere, so text ahead of the first PEM block does not turn the input
  // into DER. DER input yields one certificate at most.
  if (format == kFormatAuto)
    format = bytes.find("-----BEGIN") != std::string_view::npos ? kFormatPemSequence : kFormatDer;
  if (format == kFormatDer) {
    if (CertificateRef certificate = CreateFromDer(bytes)) list.push_back(std::move(certificate));
    return list;
  }
  // The BIO reads `bytes` in place without copying, so they must outlive the loop.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (!bio) return list;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // Fails at the end of the input and also on a malformed block; either way the certificates
    // found so far are returned.
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) break;
    std::string_view kind(name);
    // Blocks with other labels, such as private keys, are skipped, and so is a certificate that
    // does not parse.
    if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE") {
      if (CertificateRef certificate =
              CreateFromDer(std::string_view(reinterpret_cast<char*>(data), static_cast<size_t>(length))))
        list.push_back(std::move(certificate));
    }
    // Each successful read allocates these three anew. `kind` looks into `name`, so they are freed
    // last.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  return list;
}

std::string Certificate::ToPem() const {
  // The bytes as they came: encoding the parsed certificate again would tidy what the parser let
  // through (unused bits of the signature, say) into another certificate.
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio && PEM_write_bio(bio, PEM_STRING_X509, "", reinterpret_cast<const unsigned char*>(der().data()),
                           static_cast<long>(der().size())) > 0) {
    // The pointer belongs to the BIO, so the text is copied before BIO_free.
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return text;
}

std::string Certificate::GetFingerprintText() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(der().data(), der().size(), digest, &digest_length, EVP_sha256(), nullptr) != 1)
    return std::string();
  // Base64 needs 4 characters per 3 bytes begun, plus the terminating zero that EVP_EncodeBlock
  // writes: 32 digest bytes give 4 * 11 + 1 = 45. The resize below drops the zero, leaving 44.
  std::string encoded(4 * ((digest_length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                static_cast<int>(digest_length));
  encoded.resize(static_cast<size_t>(written));
  return "sha256/" + encoded;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  // Taking each byte as unsigned keeps the shift from going negative at 0x80 and above. Byte 0x05
  // gives "05", so the text is exactly twice as long as the input.
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace runtime
