// Certificates the user chose to trust, beyond the system's: a PEM file that every TLS connection of
// the HTTP client reads besides OpenSSL's default paths (read again for each connection, so that a
// certificate added to it counts from the next connection on). Process-wide; empty until set.
#ifndef BRONTILE_NET_HTTP_USER_TRUST_H_
#define BRONTILE_NET_HTTP_USER_TRUST_H_

#include <string>

namespace net {

void SetUserTrustFile(std::string path);
std::string GetUserTrustFile();

// Adds the file's certificates (when it is set and readable) to an OpenSSL certificate store
// (an X509_STORE*); the number added.
int AddUserTrustToStore(void* x509_store);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_USER_TRUST_H_
