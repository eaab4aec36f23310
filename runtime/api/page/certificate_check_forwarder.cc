#include "runtime/api/page/certificate_check_forwarder.h"

#include <memory>
#include <utility>

#include "net/base/net_errors.h"

namespace runtime {
namespace {

// A chain of DER certificates as one certificate with its intermediates; null when empty or when
// its first certificate does not parse.
CertificateRef ChainToCertificate(const std::vector<std::string>& chain) {
  if (chain.empty()) return nullptr;
  std::vector<CertificateBuffer> intermediates;
  for (size_t i = 1; i < chain.size(); ++i) {
    if (Certificate::CreateFromDer(chain[i])) intermediates.push_back(std::make_shared<const std::string>(chain[i]));
  }
  return Certificate::Create(std::make_shared<const std::string>(chain[0]), std::move(intermediates));
}

}  // namespace

CertificateCheckRequest CertificateCheckForwarder::MakeRequest(int32_t default_error,
                                                               const engine::CertVerifyResult& default_result,
                                                               const std::vector<std::string>& certificate,
                                                               const std::string& hostname) {
  CertificateCheckRequest request;
  request.hostname = hostname;
  request.verification_result = net::ErrorToString(default_error);
  request.error_code = default_error;
  request.certificate = ChainToCertificate(certificate);
  request.validated_certificate = ChainToCertificate(default_result.verified_chain);
  request.is_issued_by_known_root = default_result.is_issued_by_known_root;
  return request;
}

void CertificateCheckForwarder::CheckCertificate(int32_t default_error, const engine::CertVerifyResult& default_result,
                                                 const std::vector<std::string>& certificate,
                                                 const std::string& hostname, const std::string&, const std::string&,
                                                 CheckCallback reply) {
  CertificateCheckRequest request = MakeRequest(default_error, default_result, certificate, hostname);
  ReplyCallback answer = base::BindOnce(
      [](CheckCallback network_reply, engine::CertVerifyResult result, int32_t verdict) {
        std::move(network_reply).Run(verdict, result);
      },
      std::move(reply), default_result);
  handler_.Run(request, std::move(answer));
}

}  // namespace runtime
