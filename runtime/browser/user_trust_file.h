// The user's trust file: <user data>/Trusted Certificates.pem, the certificates the user chose to
// trust (runtime/api/certificate_trust.h), which the HTTP client reads besides the system's roots.
#ifndef BRONTILE_RUNTIME_BROWSER_USER_TRUST_FILE_H_
#define BRONTILE_RUNTIME_BROWSER_USER_TRUST_FILE_H_

#include "base/files/file_path.h"

namespace runtime {

inline constexpr char kTrustFileName[] = "Trusted Certificates.pem";

// The trust file of the current user-data directory; empty when there is none.
base::FilePath GetTrustFilePath();
// Points the HTTP client at GetTrustFilePath(); the browser does so once the application's code
// has loaded (it may have moved its user data), and again after each certificate it trusts.
void UseUserTrustFile();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_USER_TRUST_FILE_H_
