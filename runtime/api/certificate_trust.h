// Trusting a certificate for the user (dialog.runCertificateTrustDialog): a certificate whose chain
// fails only because its root is not trusted, or only because a signature does not verify, is
// added to the user's trust file (<user data>/Trusted Certificates.pem, which the HTTP client reads
// besides the system's roots) once the user has agreed in a message box that names its subject and
// SHA-256 fingerprint. Without a way to show the box nothing is trusted. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_CERTIFICATE_TRUST_H_
#define BRONTILE_RUNTIME_API_CERTIFICATE_TRUST_H_

#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "runtime/api/certificate.h"
#include "runtime/browser/user_trust_file.h"

namespace runtime {

class NativeWindow;

inline constexpr char kTrustButton[] = "Trust";
inline constexpr char kDoNotTrustButton[] = "Cancel";

// Why the certificate's chain does not verify against the system's roots and the trust file.
enum class ChainStatus {
  kTrusted,
  kUntrustedRoot,     // only the root is not trusted
  kBadSignature,      // only a signature does not verify
  kOtherFailure,      // anything else, alone or besides those (expired and untrusted, say)
};
ChainStatus CheckCertificateChain(const Certificate& certificate);

// Appends the certificate (PEM) to the file unless the file holds it already; false when the file
// cannot be written.
bool AddCertificateToTrustFile(const Certificate& certificate, const base::FilePath& file);

// "AB:CD:..." of the DER bytes' SHA-256 digest.
std::string GetSha256FingerprintText(const Certificate& certificate);

// Asks (over `parent`, which may be null) and trusts on agreement; `done` runs on the main thread
// when it is over, whatever happened.
void TrustCertificateForUser(NativeWindow* parent, CertificateRef certificate, const std::string& message,
                             base::OnceClosure done);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_CERTIFICATE_TRUST_H_
