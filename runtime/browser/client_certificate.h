// What a client-certificate request hands the browser process: the identities the user holds and
// the delegate that takes the answer. The certificates themselves are the API layer's.
#ifndef BRONTILE_RUNTIME_BROWSER_CLIENT_CERTIFICATE_H_
#define BRONTILE_RUNTIME_BROWSER_CLIENT_CERTIFICATE_H_

#include <functional>
#include <memory>
#include <vector>

namespace runtime {

class Certificate;
using CertificateRef = std::shared_ptr<const Certificate>;

// The private key of a client identity; what it holds is the platform key store's.
class ClientPrivateKey {
 public:
  virtual ~ClientPrivateKey() = default;
};

// A certificate the user holds with access to its private key.
class ClientIdentity {
 public:
  virtual ~ClientIdentity() = default;
  virtual const CertificateRef& certificate() const = 0;
  // Runs `done` with the key (null when it cannot be had), possibly later.
  virtual void AcquirePrivateKey(std::function<void(std::shared_ptr<ClientPrivateKey>)> done) = 0;
};
using ClientIdentityList = std::vector<std::unique_ptr<ClientIdentity>>;

// The answer to a client-certificate request: continue with a certificate and its key, or with
// neither.
class ClientCertificateDelegate {
 public:
  virtual ~ClientCertificateDelegate() = default;
  virtual void ContinueWithCertificate(CertificateRef certificate,
                                       std::shared_ptr<ClientPrivateKey> key) = 0;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_CLIENT_CERTIFICATE_H_
