#include "rtc/transport/rtc_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>

#include "base/logging.h"

namespace rtc {

namespace {

const EVP_MD* DigestFor(std::string_view algorithm) {
  if (algorithm == "sha-1") return EVP_sha1();
  if (algorithm == "sha-224") return EVP_sha224();
  if (algorithm == "sha-256") return EVP_sha256();
  if (algorithm == "sha-384") return EVP_sha384();
  if (algorithm == "sha-512") return EVP_sha512();
  if (algorithm == "md5") return EVP_md5();
  return nullptr;
}

}  // namespace

CertificateKeySpec CertificateKeySpec::ForKeyType(CertificateKeyType type) {
  CertificateKeySpec params;
  params.type = type;
  return params;
}

bool CertificateKeySpec::IsValid() const {
  switch (type) {
    case CertificateKeyType::kEcdsa:
      return true;
    case CertificateKeyType::kRsa:
      // Below 1024 bits no DTLS peer accepts the key; above 16384 generation takes minutes.
      return rsa_modulus_bits >= 1024 && rsa_modulus_bits <= 16384 && rsa_public_exponent >= 3 &&
             (rsa_public_exponent & 1) == 1;
  }
  return false;
}

std::shared_ptr<RtcCertificate> RtcCertificate::Generate() { return Generate(CertificateKeySpec(), std::nullopt); }

namespace {

EVP_PKEY* MakeKey(const CertificateKeySpec& params) {
  if (params.type == CertificateKeyType::kEcdsa) return EVP_EC_gen("P-256");
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  BIGNUM* exponent = BN_new();
  bool ok = context && exponent && BN_set_word(exponent, params.rsa_public_exponent) == 1 &&
            EVP_PKEY_keygen_init(context) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(context, params.rsa_modulus_bits) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, exponent) == 1 && EVP_PKEY_keygen(context, &key) == 1;
  BN_free(exponent);
  EVP_PKEY_CTX_free(context);
  if (!ok) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

std::shared_ptr<RtcCertificate> RtcCertificate::Generate(const CertificateKeySpec& params,
                                                         std::optional<uint64_t> expires_ms) {
  if (!params.IsValid()) {
    LOG(ERROR) << "Invalid key parameters for a DTLS certificate";
    return nullptr;
  }
  constexpr uint64_t kMaxLifetimeMs = 365ull * 24 * 3600 * 1000;
  const long lifetime_seconds = static_cast<long>(std::min(expires_ms.value_or(kDefaultLifetimeMs), kMaxLifetimeMs) / 1000);
  EVP_PKEY* key = MakeKey(params);
  if (!key) {
    LOG(ERROR) << "Cannot make the " << (params.type == CertificateKeyType::kEcdsa ? "ECDSA" : "RSA")
               << " key of a DTLS certificate";
    return nullptr;
  }
  X509* certificate = X509_new();
  bool ok = certificate != nullptr;
  unsigned char serial_bytes[8];
  ok = ok && RAND_bytes(serial_bytes, sizeof(serial_bytes)) == 1;
  serial_bytes[0] &= 0x7f;  // a positive serial
  char common_name[24] = {};
  std::snprintf(common_name, sizeof(common_name), "brontile-%02x%02x%02x%02x", serial_bytes[1], serial_bytes[2],
                serial_bytes[3], serial_bytes[4]);
  BIGNUM* serial = ok ? BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr) : nullptr;
  ok = ok && serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)) != nullptr;
  BN_free(serial);
  ok = ok && X509_set_version(certificate, 2) == 1;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(certificate), -24L * 3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(certificate), lifetime_seconds) != nullptr;
  X509_NAME* name = ok ? X509_get_subject_name(certificate) : nullptr;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                        -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(certificate, name) == 1;
  ok = ok && X509_set_pubkey(certificate, key) == 1;
  ok = ok && X509_sign(certificate, key, EVP_sha256()) > 0;
  if (!ok) {
    LOG(ERROR) << "Cannot make a DTLS certificate";
    X509_free(certificate);
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::shared_ptr<RtcCertificate>(new RtcCertificate(key, certificate));
}

RtcCertificate::~RtcCertificate() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

std::optional<CertificateFingerprint> RtcCertificate::FingerprintOf(X509* certificate, std::string_view algorithm) {
  const EVP_MD* digest = DigestFor(algorithm);
  if (!certificate || !digest) return std::nullopt;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate, digest, bytes, &size) != 1) return std::nullopt;
  CertificateFingerprint fingerprint;
  fingerprint.algorithm = std::string(algorithm);
  fingerprint.digest.assign(bytes, bytes + size);
  return fingerprint;
}

std::optional<CertificateFingerprint> RtcCertificate::Fingerprint(std::string_view algorithm) const {
  if (algorithm != "sha-256") return FingerprintOf(certificate_, algorithm);
  std::call_once(sha256_once_, [this] { sha256_ = FingerprintOf(certificate_, "sha-256"); });
  return sha256_;
}

std::string RtcCertificate::CertificatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string pem;
  if (PEM_write_bio_X509(bio, certificate_) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size > 0) pem.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return pem;
}

}  // namespace rtc
