/*
 * Builds one shell script that has openssl write keys and certificates into a temporary directory,
 * then reads the results back as PEM text, as openssl's own printout or as DER. The constructor
 * does all the generating and the destructor removes the directory, so paths and files last only
 * as long as the object. The readers do not look at ok_, so a test checks ok() first.
 */
#include "runtime/api/tests/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "base/testing/command_output.h"

namespace runtime::test {

using base::testing::CommandOutput;

TestChain::TestChain() {
  char pattern[] = "/tmp/brontile-certs-XXXXXX";
  // On failure dir_ stays empty and ok_ false, which the destructor takes as nothing to remove.
  if (!mkdtemp(pattern)) return;
  dir_ = pattern;
  const std::string d = dir_;
  auto key = [&](const std::string& name) {
    return "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/" + name +
           ".key 2>/dev/null";
  };
  auto self_signed = [&](const std::string& name, const std::string& subject, const std::string& serial) {
    return key(name) + " && openssl req -x509 -new -key " + d + "/" + name + ".key -subj '" + subject +
           "' -days 30 -set_serial " + serial + " -addext basicConstraints=critical,CA:TRUE -out " + d +
           "/" + name + ".pem 2>/dev/null";
  };
  // The extensions go through a file because openssl x509 -req does not by default copy them from
  // the request.
  auto signed_by = [&](const std::string& name, const std::string& issuer, const std::string& subject,
                       const std::string& serial, const std::string& days, bool ca) {
    std::string ext = d + "/" + name + ".ext";
    return key(name) + " && openssl req -new -key " + d + "/" + name + ".key -subj '" + subject +
           "' -out " + d + "/" + name + ".csr 2>/dev/null && printf '" +
           (ca ? std::string("basicConstraints=critical,CA:TRUE") : std::string("basicConstraints=CA:FALSE")) +
           "\\n' > " + ext + " && openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" + issuer +
           ".pem -CAkey " + d + "/" + issuer + ".key -set_serial " + serial + " -days " + days +
           " -extfile " + ext + " -out " + d + "/" + name + ".pem 2>/dev/null";
  };
  // Each issuer's .key and .pem must exist before the next step signs with them. Lifetimes shrink
  // down the chain (30, 20, 15, 10 days), so no certificate outlasts its issuer. The serial of
  // int2 has its top bit set after the 00, so DER keeps that zero byte to stay positive.
  std::string script =
      self_signed("root", "/C=GB/ST=Kent/L=Dover/O=Brontile Test/OU=Roots/CN=Test Root", "1") + " && " +
      signed_by("int1", "root", "/C=FR/O=Middle One/O=Second Org/CN=Intermediate One", "0x2a", "20", true) +
      " && " +
      signed_by("int2", "int1", "/C=DE/ST=Bayern/O=Middle Two/OU=Unit A/OU=Unit B", "0x00ff11223344556677", "15",
                true) +
      " && " + signed_by("leaf", "int2", "/C=US/ST=Ohio/L=Dayton/O=Leaf Org/CN=leaf.test", "123456789", "10", false) +
      " && " + self_signed("other", "/CN=Other Client", "7");
  // The parentheses make the redirection cover the whole && chain, which stops at the first
  // failing command.
  ok_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
}

TestChain::~TestChain() {
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string TestChain::ReadPem(const std::string& name) const {
  std::ifstream file(PemPath(name));
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string TestChain::OpensslPrint(const std::string& name, const std::string& options) const {
  std::string output = CommandOutput("openssl x509 -noout " + options + " -in " + PemPath(name));
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string TestChain::OpensslPem(const std::string& name) const {
  return CommandOutput("openssl x509 -outform PEM -in " + PemPath(name));
}

std::string PemToDer(const std::string& pem) {
  // The BIO reads pem's own bytes without copying them, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  std::string der;
  if (PEM_read_bio(bio, &name, &header, &data, &length) == 1)
    der.assign(reinterpret_cast<char*>(data), static_cast<size_t>(length));
  // After a failed read these are still null, which OPENSSL_free accepts, and der is returned
  // empty.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return der;
}

}  // namespace runtime::test
