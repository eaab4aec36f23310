// Certificate lists as applications and the network hand them over: the first byte picks the
// format (automatic, PEM sequence, DER), the rest are the bytes. Every certificate read must write
// out as PEM that reads back as the same certificate. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_RUNTIME_API_CERTIFICATE_LIST_INPUT_H_
#define BRONTILE_FUZZ_RUNTIME_API_CERTIFICATE_LIST_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "runtime/api/certificate.h"

namespace fuzz {

inline void FeedCertificateList(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const auto format = static_cast<runtime::Certificate::Format>(data[0] % 3);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<runtime::CertificateRef> list = runtime::Certificate::ParseCertificateList(bytes, format);
  if (format == runtime::Certificate::kFormatDer) {
    FUZZ_ASSERT(list.size() <= 1);
    if (!list.empty()) FUZZ_ASSERT(list[0]->der() == bytes);
  }
  for (const runtime::CertificateRef& certificate : list) {
    FUZZ_ASSERT(certificate && !certificate->der().empty());
    const std::vector<runtime::CertificateRef> again =
        runtime::Certificate::ParseCertificateList(certificate->ToPem(), runtime::Certificate::kFormatPemSequence);
    FUZZ_ASSERT(again.size() == 1 && again[0]->EqualsExcludingChain(*certificate));
    FUZZ_ASSERT(again[0]->serial_number() == certificate->serial_number());
    FUZZ_ASSERT(certificate->GetFingerprintText().starts_with("sha256/"));
    (void)certificate->subject().GetDisplayName();
    (void)certificate->issuer().GetDisplayName();
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RUNTIME_API_CERTIFICATE_LIST_INPUT_H_
