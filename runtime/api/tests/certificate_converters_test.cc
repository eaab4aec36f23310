/*
 * Checks certificates on their way between C++ and script, and the network's certificate checks on
 * their way to a handler and back. The expected values come from the openssl program: helpers
 * rewrite the lines it prints into the form the converters give, so the two readings are
 * independent. The fixture makes a chain in which int1 issued int2 and int2 issued the leaf, and
 * its tests publish converted objects as script globals and read them back through expressions.
 * The tests at the end need no script and run without the fixture.
 */
#include "runtime/api/certificate_converters.h"
#include "runtime/api/page/certificate_check_forwarder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/runtime_api/certificate_list_input.h"
#include "runtime/api/tests/test_certificates.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::PemToDer;
using test::TestChain;

// "notBefore=Dec 21 20:00:00 2026 GMT" as seconds since 1970.
double OpensslDate(const std::string& line) {
  // Zeroed because strptime sets just the fields its format names, and timegm reads the others as
  // well.
  std::tm parts{};
  const char* text = line.c_str() + line.find('=') + 1;
  // A space in the format matches any run of spaces, so a day padded as "Dec  1" parses too. A
  // line that does not parse gives -1, which no certificate date here equals.
  if (!strptime(text, "%b %d %H:%M:%S %Y GMT", &parts)) return -1;
  // The text is in GMT; timegm takes the fields as UTC, where mktime would shift them by the
  // machine's time zone.
  return static_cast<double>(timegm(&parts));
}

// "SHA256 Fingerprint=AB:CD:..." in the converter's text form.
std::string OpensslFingerprint(const std::string& line) {
  // Each byte takes three characters, two digits and a colon, and the last one has no colon:
  // "AB:CD" is read at 0 and at 3.
  std::string hex = line.substr(line.find('=') + 1);
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // Base64 makes four characters of every three bytes begun, and EVP_EncodeBlock also writes a
  // closing NUL. For the 32 bytes of a SHA-256 that is 4 * 11 + 1 = 45; the call returns 44, and
  // the resize cuts the NUL off.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(written));
  return "sha256/" + encoded;
}

// "subject=C = GB, ST = Kent, ..." (-nameopt oneline) as a principal in script form, for the
// fields the principal keeps.
std::string OpensslPrincipalJson(const std::string& line) {
  // The text is cut at ", " and each part at " = ", and the values are pasted into the JSON
  // unescaped, so the test names must contain neither separator nor a quote or backslash. In "C =
  // GB, ST = Kent" the first part ends at 6 and the next starts at 8.
  std::string text = line.substr(line.find('=') + 1);
  std::string cn, l, st, c;
  std::vector<std::string> o, ou;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(", ", start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    size_t eq = part.find(" = ");
    std::string key = part.substr(0, eq), value = part.substr(eq + 3);
    if (key == "CN") cn = value;
    if (key == "L") l = value;
    if (key == "ST") st = value;
    if (key == "C") c = value;
    // Organisations and units may occur several times and are kept in the order printed; of the
    // other fields the last one wins.
    if (key == "O") o.push_back(value);
    if (key == "OU") ou.push_back(value);
    start = end + 2;
  }
  auto list = [](const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ",\"" : "\"") + values[i] + "\"";
    return out + "]";
  };
  // The fields stand in the order in which the converter adds them, since JSON.stringify keeps
  // that order and the comparison is of plain text. A missing field is an empty string or an empty
  // list, not an absent key.
  return "{\"commonName\":\"" + cn + "\",\"organizations\":" + list(o) + ",\"organizationUnits\":" + list(ou) +
         ",\"locality\":\"" + l + "\",\"state\":\"" + st + "\",\"country\":\"" + c + "\"}";
}

// The chain is a member, so it is generated anew for each test, before SetUp runs. SetUp stops the
// test there if openssl could not make it, since each helper below reads files of that chain.
class CertificateConvertersTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(chain_.ok()) << "openssl could not make the test certificates";
  }

  CertificateBuffer Buffer(const std::string& name) {
    return std::make_shared<const std::string>(PemToDer(chain_.ReadPem(name)));
  }
  // The leaf with its two intermediates, issuer first.
  CertificateRef LeafWithChain() { return Certificate::Create(Buffer("leaf"), {Buffer("int2"), Buffer("int1")}); }

  // Compares a whole object at once: an extra key, a missing one or another order changes the
  // text.
  std::string Json(const std::string& expression) { return RunAs<std::string>("JSON.stringify(" + expression + ")"); }

  TestChain chain_;
};

TEST_F(CertificateConvertersTest, FieldsEqualWhatOpensslPrintsAlongATwoIntermediateChain) {
  CertificateRef leaf = LeafWithChain();
  ASSERT_TRUE(leaf);
  SetGlobal("cert", CertificateToScript(isolate(), leaf));

  // Each level of the published chain against the certificate file openssl made for it.
  const struct {
    // `path` is the script expression that reaches the certificate, one issuerCert further up each
    // time, and `file` names the same certificate as openssl wrote it.
    const char* path;
    const char* file;
  } kLevels[] = {{"cert", "leaf"}, {"cert.issuerCert", "int2"}, {"cert.issuerCert.issuerCert", "int1"}};
  for (const auto& level : kLevels) {
    SCOPED_TRACE(level.file);
    const std::string path = level.path;
    EXPECT_EQ(RunAs<std::string>(path + ".data"), chain_.OpensslPem(level.file));
    EXPECT_EQ(Json(path + ".subject"), OpensslPrincipalJson(chain_.OpensslPrint(level.file, "-subject -nameopt oneline")));
    EXPECT_EQ(Json(path + ".issuer"), OpensslPrincipalJson(chain_.OpensslPrint(level.file, "-issuer -nameopt oneline")));
    std::string serial = chain_.OpensslPrint(level.file, "-serial");
    EXPECT_EQ(RunAs<std::string>(path + ".serialNumber"), serial.substr(serial.find('=') + 1));
    EXPECT_EQ(RunAs<double>(path + ".validStart"), OpensslDate(chain_.OpensslPrint(level.file, "-startdate")));
    EXPECT_EQ(RunAs<double>(path + ".validExpiry"), OpensslDate(chain_.OpensslPrint(level.file, "-enddate")));
    EXPECT_EQ(RunAs<std::string>(path + ".fingerprint"),
              OpensslFingerprint(chain_.OpensslPrint(level.file, "-fingerprint -sha256")));
  }
  // The chain ends at the last intermediate; the root was never part of it.
  EXPECT_FALSE(RunAs<bool>("'issuerCert' in cert.issuerCert.issuerCert"));

  // Display names: the common name, else the first organisation.
  EXPECT_EQ(RunAs<std::string>("cert.subjectName"), "leaf.test");
  EXPECT_EQ(RunAs<std::string>("cert.issuerName"), "Middle Two");
  EXPECT_EQ(RunAs<std::string>("cert.issuerCert.issuerName"), "Intermediate One");
  // A leading zero byte of the serial number is not part of the number.
  EXPECT_EQ(RunAs<std::string>("cert.issuerCert.serialNumber"), "FF11223344556677");
}

// Asked with `in`, because a property that is present but undefined would otherwise look the same
// as one that is absent.
TEST_F(CertificateConvertersTest, ACertificateWithoutIntermediatesHasNoIssuerCert) {
  SetGlobal("cert", CertificateToScript(isolate(), Certificate::Create(Buffer("root"), {})));
  EXPECT_FALSE(RunAs<bool>("'issuerCert' in cert"));
  EXPECT_EQ(RunAs<std::string>("cert.subjectName"), "Test Root");
}

TEST_F(CertificateConvertersTest, TimesAreSecondsSince1970WithZeroAndInfinities) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Times are in microseconds, and 11644473600000000 is the start of 1970, so 1500000 more gives
  // 1.5. Zero is a case of its own: it gives 0, not the negative number the subtraction would. The
  // largest and smallest values stand for the infinities, and kMin + 1 joins them because
  // subtracting the offset from it would go below the 64-bit range.
  const struct {
    int64_t time;
    double seconds;
  } kCases[] = {
      {0, 0},
      {kMax, std::numeric_limits<double>::infinity()},
      {kMin, -std::numeric_limits<double>::infinity()},
      {11644473600000000, 0},                // 1970-01-01
      {11644473600000000 + 1500000, 1.5},    // fractional seconds
      {kMin + 1, -std::numeric_limits<double>::infinity()},  // saturates
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(CertificateTimeToScript(c.time), c.seconds);
  }
}

// The script object is three certificates deep, but the way back takes one issuerCert step: int2
// is kept and int1, reachable through it, is dropped.
TEST_F(CertificateConvertersTest, ScriptToCertificateKeepsTheLeafAndItsDirectIssuer) {
  SetGlobal("cert", CertificateToScript(isolate(), LeafWithChain()));
  CertificateRef back;
  ASSERT_TRUE(ScriptToCertificate(isolate(), Run("cert"), &back));
  EXPECT_EQ(back->der(), PemToDer(chain_.ReadPem("leaf")));
  ASSERT_EQ(back->intermediates().size(), 1u);
  EXPECT_EQ(*back->intermediates()[0], PemToDer(chain_.ReadPem("int2")));

  // An issuerCert that is not a certificate object leaves the leaf alone.
  CertificateRef alone;
  ASSERT_TRUE(ScriptToCertificate(isolate(), Run("({data: cert.data, issuerCert: 5})"), &alone));
  EXPECT_TRUE(alone->intermediates().empty());
  EXPECT_EQ(alone->der(), back->der());
  // Further certificates in "data" are ignored.
  ASSERT_TRUE(ScriptToCertificate(isolate(), Run("({data: cert.data + cert.issuerCert.data})"), &alone));
  EXPECT_EQ(alone->der(), back->der());
  EXPECT_TRUE(alone->intermediates().empty());
}

// The cases are empty, missing and non-string data, values that are not certificate objects, and
// PEM lines around bytes that are no certificate. `out` starts as a valid certificate each time,
// so a converter that cleared it before failing would be noticed.
TEST_F(CertificateConvertersTest, ScriptToCertificateFailuresLeaveTheOutputAlone) {
  CertificateRef kept = Certificate::Create(Buffer("root"), {});
  for (const char* source : {"({data: ''})", "({})", "({data: 42})", "'-----BEGIN CERTIFICATE-----'", "null",
                             "({data: '-----BEGIN CERTIFICATE-----\\nAAAA\\n-----END CERTIFICATE-----\\n'})"}) {
    SCOPED_TRACE(source);
    CertificateRef out = kept;
    EXPECT_FALSE(ScriptToCertificate(isolate(), Run(source), &out));
    EXPECT_EQ(out, kept);
  }
}

TEST_F(CertificateConvertersTest, AuthInfoAndVerifyRequestRecords) {
  // The challenge holds two schemes. Script gets the authentication one, "basic", as `scheme`; the
  // "https" of the server is not published.
  AuthChallenge challenge{true, "https", "proxy.test", 3128, "basic", "Corp"};
  SetGlobal("auth", AuthInfoToScript(isolate(), challenge));
  EXPECT_EQ(Json("auth"), R"({"isProxy":true,"scheme":"basic","host":"proxy.test","port":3128,"realm":"Corp"})");

  CertVerifyRequest request;
  request.hostname = "leaf.test";
  request.verification_result = "net::ERR_CERT_AUTHORITY_INVALID";
  request.error_code = -202;
  request.certificate = LeafWithChain();
  // The validated certificate is the leaf alone while the presented one has its chain, so the
  // issuerCert checks below would show it if the two were swapped.
  request.validated_certificate = Certificate::Create(Buffer("leaf"), {});
  request.is_issued_by_known_root = false;
  SetGlobal("request", CertVerifyRequestToScript(isolate(), request));
  EXPECT_EQ(Json("Object.keys(request)"),
            R"(["hostname","certificate","validatedCertificate","isIssuedByKnownRoot","verificationResult","errorCode"])");
  EXPECT_EQ(RunAs<std::string>("request.certificate.issuerCert.subjectName"), "Middle Two");
  EXPECT_FALSE(RunAs<bool>("'issuerCert' in request.validatedCertificate"));
  EXPECT_EQ(RunAs<double>("request.errorCode"), -202);
}

// The forwarder's request carries the network's facts (unreadable chain members left out, no
// validated certificate for a chain that did not verify: null in script); the reply's result goes
// back with the network's own verification result, and a reply dropped unrun answers nothing.
TEST_F(CertificateConvertersTest, CertificateChecksBecomeRequestsAndTheirRepliesVerdicts) {
  // The handler stores each request and holds its reply, so the test decides when to answer. It is
  // bound to plain pointers to these vectors, which are declared before the forwarder and so
  // outlive it.
  std::vector<CertificateCheckRequest> requests;
  std::vector<CertificateCheckForwarder::ReplyCallback> replies;
  CertificateCheckForwarder forwarder(base::BindRepeating(
      [](std::vector<CertificateCheckRequest>* seen, std::vector<CertificateCheckForwarder::ReplyCallback>* held,
         const CertificateCheckRequest& request, CertificateCheckForwarder::ReplyCallback reply) {
        seen->push_back(request);
        held->push_back(std::move(reply));
      },
      &requests, &replies));
  const std::vector<std::string> sent = {*Buffer("leaf"), *Buffer("int2"), "not a certificate", *Buffer("int1")};
  std::vector<std::pair<int32_t, engine::CertVerifyResult>> answers;
  // A once callback is used up by its run, so each check gets a new one; all of them append to the
  // same `answers`.
  auto record = [&] {
    return base::BindOnce(
        [](std::vector<std::pair<int32_t, engine::CertVerifyResult>>* out, int32_t result,
           const engine::CertVerifyResult& verify_result) { out->emplace_back(result, verify_result); },
        &answers);
  };
  // The first check failed in the network with -202 and has an empty verified chain. The second
  // succeeded with three certificates under a known root. Both are sent the same four entries, one
  // of them unreadable, which leaves the leaf and two intermediates.
  forwarder.CheckCertificate(-202, {}, sent, "leaf.test", "", "", record());
  forwarder.CheckCertificate(0, {{*Buffer("leaf"), *Buffer("int2"), *Buffer("int1")}, true}, sent, "leaf.test", "", "",
                             record());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].hostname, "leaf.test");
  EXPECT_EQ(requests[0].error_code, -202);
  EXPECT_EQ(requests[0].verification_result, "net::ERR_CERT_AUTHORITY_INVALID");
  ASSERT_TRUE(requests[0].certificate);
  EXPECT_EQ(requests[0].certificate->intermediates().size(), 2u);
  EXPECT_FALSE(requests[0].validated_certificate);
  EXPECT_FALSE(requests[0].is_issued_by_known_root);
  SetGlobal("request", CertVerifyRequestToScript(isolate(), requests[0]));
  EXPECT_EQ(Json("request.validatedCertificate"), "null");
  EXPECT_EQ(requests[1].verification_result, "net::OK");
  ASSERT_TRUE(requests[1].validated_certificate);
  EXPECT_EQ(requests[1].validated_certificate->intermediates().size(), 2u);
  EXPECT_TRUE(requests[1].is_issued_by_known_root);

  // The second check is answered with -200 although the network said 0: the result is the
  // handler's, while the verified chain and the known-root flag remain the network's. Clearing the
  // vector then destroys the first reply unrun, and the count of one shows that this produced no
  // answer.
  std::move(replies[1]).Run(-200);
  replies.clear();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, -200);
  EXPECT_EQ(answers[0].second.verified_chain.size(), 3u);
  EXPECT_TRUE(answers[0].second.is_issued_by_known_root);
}

// A certificate whose signature's bit string says it has unused bits still reads; written as PEM it
// stays the same certificate (it came back with those bits cleared: another certificate, another
// fingerprint). The certificate-list fuzzer's find.
TEST(CertificateListTest, PemKeepsTheBytesAsTheyCame) {
  TestChain chain;
  ASSERT_TRUE(chain.ok());
  std::string der = PemToDer(chain.ReadPem("leaf"));
  // The signature is the certificate's last element: 03, its length, the unused-bits count, bits.
  size_t unused = 0;
  // Searches backwards for a tag 03 whose length reaches exactly to the end of the data. With a
  // length of 72 the tag is 74 bytes before the end and the count 72 bytes before it. Just the
  // one-byte length form is recognised, so the signature must be shorter than 128 bytes; starting
  // at size - 3 keeps every index in range.
  for (size_t at = der.size() - 3; at > 0 && !unused; --at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(der[i]); };
    if (byte(at) == 0x03 && byte(at + 1) < 0x80 && at + 2 + byte(at + 1) == der.size()) unused = at + 2;
  }
  ASSERT_NE(unused, 0u);
  // The count now says that the last four bits are unused, and the next line sets those bits. They
  // have to be ones: a last byte of 0xAF would come back as 0xA0 if they were cleared, while 0xA0
  // would come back unchanged and prove nothing.
  der[unused] = 4;
  der.back() = static_cast<char>(der.back() | 0x0f);
  CertificateRef certificate = Certificate::CreateFromDer(der);
  ASSERT_TRUE(certificate);
  // Through PEM text and back; comparing the bytes as well as the fingerprints shows what changed
  // if the two certificates ever differ.
  const std::vector<CertificateRef> again =
      Certificate::ParseCertificateList(certificate->ToPem(), Certificate::kFormatPemSequence);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]->der(), der);
  EXPECT_EQ(again[0]->GetFingerprintText(), certificate->GetFingerprintText());
}

// Every file of BRONTILE_CERTIFICATE_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(CertificateListTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_CERTIFICATE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CERTIFICATE_CORPUS is not set";
  // The count must be above zero, so a mistyped or empty directory fails the test instead of
  // passing it with nothing checked.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedCertificateList), 0u);
}

}  // namespace
}  // namespace runtime
