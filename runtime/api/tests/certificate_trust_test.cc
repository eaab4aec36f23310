/*
 * Checks how a certificate chain is classified and how a trust file is kept, with certificates
 * that openssl makes while the tests run. The fixture's chain hands out PEM text, FromPem turns it
 * into a Certificate, and the checks work on that. AddCertificateToTrustFile writes certificates
 * to a file, but a chain check takes notice of it once net::SetUserTrustFile has named it. That
 * setting belongs to no fixture object, so TearDown has to replace it after each test.
 */
#include "runtime/api/certificate_trust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/http/user_trust.h"
#include "runtime/api/tests/test_certificates.h"

namespace runtime {
namespace {

// The certificate comes as PEM, but its intermediates must already be DER buffers. Without them
// the chain holds the certificate alone.
CertificateRef FromPem(const std::string& pem, std::vector<CertificateBuffer> intermediates = {}) {
  return Certificate::Create(std::make_shared<const std::string>(test::PemToDer(pem)), std::move(intermediates));
}

class CertificateTrustTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests use chain_ and dir_
  // unchecked.
  void SetUp() override {
    ASSERT_TRUE(chain_.ok()) << "openssl cannot make certificates here";
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
  }
  void TearDown() override { net::SetUserTrustFile(std::string()); }

  // The root is left out on purpose: whether the chain is trusted then depends on the trust file
  // alone.
  CertificateRef Leaf() {
    return FromPem(chain_.ReadPem("leaf"), {std::make_shared<const std::string>(test::PemToDer(chain_.ReadPem("int2"))),
                                            std::make_shared<const std::string>(test::PemToDer(chain_.ReadPem("int1")))});
  }

  test::TestChain chain_;
  base::ScopedTempDir dir_;
};

// Only an untrusted root, or only a bad signature, may be trusted; an expired certificate fails for
// more than its root.
TEST_F(CertificateTrustTest, ChainStatus) {
  const std::string expired = dir_.GetPath().Append("expired").value();
  // A lifetime of -1 days ends before it begins, so the certificate has expired as soon as it is
  // made. The steps are joined with &&, so a failure of any one gives a nonzero status.
  const std::string make =
      "cd '" + expired.substr(0, expired.rfind('/')) + "' && openssl req -new -newkey rsa:2048 -nodes -keyout k.pem "
      "-subj /CN=old -out old.csr >/dev/null 2>&1 && openssl x509 -req -in old.csr -signkey k.pem -days -1 -out "
      "expired.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string expired_pem;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(expired + ".pem"), &expired_pem));

  EXPECT_EQ(CheckCertificateChain(*Leaf()), ChainStatus::kUntrustedRoot);
  EXPECT_EQ(CheckCertificateChain(*FromPem(chain_.ReadPem("other"))), ChainStatus::kUntrustedRoot);
  EXPECT_EQ(CheckCertificateChain(*FromPem(expired_pem)), ChainStatus::kOtherFailure);

  // With the root in the trust file the chain verifies; a leaf whose signature was changed fails on
  // that alone.
  const base::FilePath trust = dir_.GetPath().Append("trust.pem");
  ASSERT_TRUE(AddCertificateToTrustFile(*FromPem(chain_.ReadPem("root")), trust));
  net::SetUserTrustFile(trust.value());
  EXPECT_EQ(CheckCertificateChain(*Leaf()), ChainStatus::kTrusted);
  std::string tampered = test::PemToDer(chain_.ReadPem("leaf"));
  // A DER certificate ends with its signature, so flipping the last bit leaves the signed content
  // and all lengths intact: it still parses, and only the signature is wrong.
  tampered.back() ^= 0x01;
  CertificateRef bad = Certificate::Create(std::make_shared<const std::string>(tampered), Leaf()->intermediates());
  ASSERT_TRUE(bad);
  EXPECT_EQ(CheckCertificateChain(*bad), ChainStatus::kBadSignature);
}

TEST_F(CertificateTrustTest, TrustFileKeepsOneCopyAndFingerprintIsOpenssls) {
  // Nothing has created "sub", so the first add must make the folder too.
  const base::FilePath trust = dir_.GetPath().Append("sub").Append("trust.pem");
  CertificateRef other = FromPem(chain_.ReadPem("other"));
  CertificateRef root = FromPem(chain_.ReadPem("root"));
  ASSERT_TRUE(AddCertificateToTrustFile(*other, trust));
  ASSERT_TRUE(AddCertificateToTrustFile(*root, trust));
  // Adding a held certificate again reports success but leaves two entries in their first order.
  ASSERT_TRUE(AddCertificateToTrustFile(*other, trust));
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(trust, &text));
  const std::vector<CertificateRef> held = Certificate::ParseCertificateList(text, Certificate::kFormatPemSequence);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0]->EqualsExcludingChain(*other));
  EXPECT_TRUE(held[1]->EqualsExcludingChain(*root));

  std::string expected = chain_.OpensslPrint("other", "-fingerprint -sha256");
  // Drops the label openssl prints before the "=".
  expected = expected.substr(expected.find('=') + 1);
  EXPECT_EQ(GetSha256FingerprintText(*other), expected);
}

}  // namespace
}  // namespace runtime
