// Certificates made for a test by the openssl program: a root, two intermediates and a leaf, each
// signed by the one before, in a fresh directory.
#ifndef BRONTILE_RUNTIME_API_TESTS_TEST_CERTIFICATES_H_
#define BRONTILE_RUNTIME_API_TESTS_TEST_CERTIFICATES_H_

#include <string>

namespace runtime::test {

class TestChain {
 public:
  // Makes the chain; ok() tells whether openssl managed.
  TestChain();
  ~TestChain();

  bool ok() const { return ok_; }
  // PEM files: "root", "int1" (signed by root), "int2" (signed by int1), "leaf" (signed by int2),
  // and "other" (a second self-signed certificate).
  std::string PemPath(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
  std::string ReadPem(const std::string& name) const;
  // What `openssl x509 -noout <options>` prints for the named certificate (the trailing newline
  // taken off).
  std::string OpensslPrint(const std::string& name, const std::string& options) const;
  // What `openssl x509 -outform PEM` writes for it, as it stands.
  std::string OpensslPem(const std::string& name) const;

 private:
  std::string dir_;
  bool ok_ = false;
};

// The DER bytes of the first certificate of a PEM text.
std::string PemToDer(const std::string& pem);

}  // namespace runtime::test

#endif  // BRONTILE_RUNTIME_API_TESTS_TEST_CERTIFICATES_H_
