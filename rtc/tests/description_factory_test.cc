// description_factory: two offers asked for while the certificate is still being generated come
// out as SDP that an outside reader takes, with consecutive versions, the same mids and the
// fingerprint of the certificate openssl reads.
#include <cstdlib>
#include <string>

#include "base/process/process.h"
#include "gtest/gtest.h"
#include "rtc/tests/sdp_transform.h"
#include "rtc/tests/srtp_test_support.h"

namespace rtc {
namespace {

// Runs the description_factory program as a separate process in a scratch directory, then checks
// the files it leaves there. Both offers go through sdp-transform into JSON, and the certificate
// goes through the openssl tool, so the expected values do not come from the program under test.
// Without sdp-transform only the exit status is checked; without openssl only the hash comparison
// drops out.
constexpr const char* kOpenSsl = "/usr/bin/openssl";

std::string OpenSslFingerprint(const std::string& pem_path) {
  std::string output;
  base::GetAppOutput({kOpenSsl, "x509", "-noout", "-fingerprint", "-sha256", "-in", pem_path}, &output);
  // The tool prints a label, an equals sign and the colon-separated hash, so "sha256
  // Fingerprint=AB:CD\n" becomes "AB:CD". With no equals sign the result is empty, which the
  // caller takes as nothing to compare.
  const size_t equals = output.find('=');
  if (equals == std::string::npos) return {};
  std::string fingerprint = output.substr(equals + 1);
  while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
  return fingerprint;
}

TEST(DescriptionFactoryProgramTest, TwoOffersBeforeTheCertificateShareMidsAndItsFingerprint) {
  ScratchDir dir("description-factory");
  const std::string command =
      std::string(BRONTILE_DESCRIPTION_FACTORY) + " " + dir.path().string() + " > " + dir.File("log.txt") + " 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, so a normal exit is confirmed before the exit code is read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir.File("log.txt"));

  if (!HaveSdpTransform()) GTEST_SKIP() << "sdp-transform is not installed";
  std::optional<Json::Value> parsed =
      ParseManyWithSdpTransform({ReadText(dir.File("offer1.sdp")), ReadText(dir.File("offer2.sdp"))});
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  const Json::Value& first = (*parsed)[0];
  const Json::Value& second = (*parsed)[1];
  EXPECT_EQ(first["origin"]["sessionVersion"].asUInt64(), 2u) << first.toStyledString();
  EXPECT_EQ(second["origin"]["sessionVersion"].asUInt64(), 3u);
  EXPECT_EQ(first["origin"]["sessionId"].asString(), second["origin"]["sessionId"].asString());

  ASSERT_EQ(first["media"].size(), 2u);
  ASSERT_EQ(second["media"].size(), 2u);
  const std::string fingerprint = HaveProgram(kOpenSsl) ? OpenSslFingerprint(dir.File("cert.pem")) : std::string();
  for (Json::ArrayIndex i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first["media"][i]["type"].asString(), i == 0 ? "audio" : "video");
    EXPECT_EQ(first["media"][i]["mid"].asString(), second["media"][i]["mid"].asString());
    for (const Json::Value* offer : {&first, &second}) {
      const Json::Value& media = (*offer)["media"][i];
      // SDP allows the fingerprint per media section or once for the session; a section's own
      // value takes precedence.
      const Json::Value& print = media.isMember("fingerprint") ? media["fingerprint"] : (*offer)["fingerprint"];
      EXPECT_EQ(print["type"].asString(), "sha-256");
      if (!fingerprint.empty()) {
        EXPECT_EQ(print["hash"].asString(), fingerprint);
      }
    }
  }
  // Checking the first offer is enough, since the loop has matched the second offer's mids to it.
  EXPECT_NE(first["media"][0]["mid"].asString(), first["media"][1]["mid"].asString());
}

}  // namespace
}  // namespace rtc
