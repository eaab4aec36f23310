/*
 * Keeps one process-wide path behind a mutex and adds the certificates of the PEM file it names to
 * an OpenSSL store on request. AddUserTrustToStore copies the path through GetUserTrustFile, so
 * the lock is not held while the file is read.
 */
#include "net/http/user_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace net {
namespace {

std::mutex& TrustLock() {
  // Allocated once and never deleted, so the lock still exists for calls made during static
  // destruction.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string& TrustFile() {
  static std::string* file = new std::string;
  return *file;
}

}  // namespace

void SetUserTrustFile(std::string path) {
  std::lock_guard guard(TrustLock());
  TrustFile() = std::move(path);
}

std::string GetUserTrustFile() {
  std::lock_guard guard(TrustLock());
  return TrustFile();
}

int AddUserTrustToStore(void* x509_store) {
  const std::string path = GetUserTrustFile();
  if (path.empty() || !x509_store) return 0;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  auto* store = static_cast<X509_STORE*>(x509_store);
  int added = 0;
  while (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
    // A certificate already in the store is no error.
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    // The store keeps its own reference to a certificate it accepts, so this one is released
    // either way.
    X509_free(certificate);
  }
  ERR_clear_error();  // the end of the file reads as an error
  std::fclose(file);
  return added;
}

}  // namespace net
