// The certificate-verifier client a session gives its network context when the application
// decides on server certificates: each check the network asks, after its own verification, goes
// to the session's handler as a request with a one-shot reply, and the reply's result is the
// verdict. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_CERTIFICATE_CHECK_FORWARDER_H_
#define BRONTILE_RUNTIME_API_PAGE_CERTIFICATE_CHECK_FORWARDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "engine/browser/network_context.h"
#include "runtime/api/certificate.h"

namespace runtime {

// The facts of one check, as the handler's script object shows them.
using CertificateCheckRequest = CertVerifyRequest;

class CertificateCheckForwarder : public engine::CertificateVerifierClient {
 public:
  // Called with the verdict (a network error, 0 accepting). Dropped unrun it refuses.
  using ReplyCallback = base::BoundCallback<void(int32_t result)>;
  using Handler = base::RepeatingCallback<void(const CertificateCheckRequest& request, ReplyCallback reply)>;

  explicit CertificateCheckForwarder(Handler handler) : handler_(std::move(handler)) {}

  // CertificateVerifierClient: the request from the arguments; the reply hands the result on
  // with the unchanged verification result.
  void CheckCertificate(int32_t default_error, const engine::CertVerifyResult& default_result,
                        const std::vector<std::string>& certificate, const std::string& hostname,
                        const std::string& ocsp_response, const std::string& sct_list, CheckCallback reply) override;

  // The request for the facts of one check (the chain's certificates that do not parse are left
  // out; a chain whose first one does not gives no certificate).
  static CertificateCheckRequest MakeRequest(int32_t default_error, const engine::CertVerifyResult& default_result,
                                             const std::vector<std::string>& certificate, const std::string& hostname);

 private:
  Handler handler_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_CERTIFICATE_CHECK_FORWARDER_H_
