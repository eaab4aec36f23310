// SDP line helpers: failure reports, value and attribute readers, fingerprints (against the
// openssl program) and the writer's line builders.
#include "rtc/sdp/sdp_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "rtc/sdp/sdp_format.h"

namespace rtc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Collects what is logged while it lives.
class LogCapture {
 public:
  // The handler keeps a pointer to this object, so the capture must not be moved or copied while
  // it is installed. Messages are joined with a newline after each, which lets a test search the
  // whole text at once.
  LogCapture() {
    base::SetLogMessageHandler([this](base::LogSeverity, const char*, int, std::string_view message) {
      text_ += std::string(message) + "\n";
      return true;
    });
  }
  // Installs no handler at all instead of the one that was there before, so two captures must not
  // be nested: the end of the inner one would also silence the outer one.
  ~LogCapture() { base::SetLogMessageHandler(nullptr); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The rows differ in how the line ends. With CRLF or LF the terminator is left out, at the end of
// the text the line runs to the last character, and a final \r with no \n after it counts as part
// of the line.
TEST(SdpLinesTest, AFailureReportsItsWholeLine) {
  const struct {
    const char* message;
    // A byte offset into the message, not a line number: "v=0\r\n" is five bytes long, so the
    // second line starts at 5, and after "v=0\n" it starts at 4.
    size_t line_start;
    const char* line;
  } kCases[] = {
      {"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n", 5, "o=- 1 2 IN IP4 0.0.0.0"},
      {"v=0\ns=last line", 4, "s=last line"},
      {"v=0\ns=\r", 4, "s=\r"},
      {"v=0\n\r\n", 4, ""},
  };
  for (const auto& c : kCases) {
    SdpErrorReport error;
    LogCapture log;
    ReportSdpParseFailure(c.message, c.line_start, "why", &error);
    EXPECT_EQ(error.line, c.line) << c.message;
    EXPECT_EQ(error.description, "why");
    // The log has to quote the line exactly, so even the stray \r of the third row is expected
    // between the quotation marks.
    EXPECT_THAT(log.text(), HasSubstr("Failed to parse: \"" + std::string(c.line) + "\". Reason: why"));
  }

  // Mixes both line endings and leaves the last line without one. The reader must still hand out
  // "a=y" and then answer false, or the loop below would not end.
  std::string_view message = "v=0\r\ns=x\na=y";
  std::vector<std::string> lines;
  // The reader's whole state: it starts at 0 and is moved past each line by the call.
  size_t position = 0;
  std::string_view line;
  while (GetNextSdpLine(message, &position, &line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"v=0", "s=x", "a=y"}));
}

TEST(SdpLinesTest, SecretsNeverReachTheLog) {
  const char* kKey = "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";
  // The trailing KDR=1 shows where hiding has to stop: the key's field goes, the field after it
  // stays.
  const std::string crypto = std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 ") + kKey + " KDR=1";
  const std::string password = "a=ice-pwd:asd88fgpdd777uzjYhagZg";
  // The braces copy both strings into a list, so the comparison below that picks the secret works
  // on contents and not on addresses.
  for (const std::string& line : {crypto, password}) {
    SdpErrorReport error;
    LogCapture log;
    const std::string secret = line == crypto ? kKey : "asd88fgpdd777uzjYhagZg";
    // The secret is placed in the reason as well as in the line, because both end up in the log
    // message and hiding just the line would still leak it.
    ReportLineFailure(line, "bad value " + secret, &error);
    EXPECT_THAT(log.text(), Not(HasSubstr(secret)));
    EXPECT_THAT(log.text(), HasSubstr(kHiddenSdpValue));
    // The caller's report keeps the line.
    EXPECT_EQ(error.line, line);
  }
  EXPECT_EQ(HideSdpSecrets(crypto), "a=crypto:1 AES_CM_128_HMAC_SHA1_80 <hidden> KDR=1");
}

// Rows sit on the edges of the types: 65535 and 4294967295 are the largest 16-bit and 32-bit
// unsigned values, and one more must be refused, not wrapped. A plus sign, blanks on either side,
// a doubled minus and an empty text are refused by all three readers.
TEST(SdpLinesTest, ReadersAcceptOnlyWhatFits) {
  const struct {
    const char* text;
    std::optional<uint16_t> u16;
    std::optional<uint32_t> u32;
    std::optional<int32_t> i32;
  } kCases[] = {
      {"65535", 65535, 65535, 65535},
      {"65536", std::nullopt, 65536, 65536},
      {"4294967295", std::nullopt, 4294967295u, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"-2147483648", std::nullopt, std::nullopt, INT32_MIN},
      {"-1", std::nullopt, std::nullopt, -1},
      {"+1", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadDecimalUint16(c.text), c.u16) << c.text;
    EXPECT_EQ(ReadDecimalUint32(c.text), c.u32) << c.text;
    EXPECT_EQ(ReadDecimalInt32(c.text), c.i32) << c.text;
  }
  SdpErrorReport error;
  // A marker value: after the refused read below it must still be 9, which shows that a failure
  // leaves the output alone.
  uint16_t port = 9;
  // The first argument is the line for the report, the second the field that is converted.
  EXPECT_FALSE(GetValueFromString("m=audio 65536 RTP/AVP 0", "65536", &port, &error));
  EXPECT_EQ(port, 9);
  EXPECT_EQ(error.description, "Invalid value: 65536.");

  std::string value;
  EXPECT_TRUE(GetAttributeValue("a=mid:audio", kAttributeMid, &value, &error));
  EXPECT_EQ(value, "audio");
  // Without a colon there is no value to take, which is a failure and not an empty value. The
  // report names the attribute without its "a=".
  EXPECT_FALSE(GetAttributeValue("a=mid", kAttributeMid, &value, &error));
  EXPECT_EQ(error.description, "Failed to get the value of attribute: mid");
}

// The literal must belong to the family named before it, so ::1 under IP4 fails. A multicast
// address with a /127 suffix fails too, while a host name passes under either family.
TEST(SdpLinesTest, ConnectionData) {
  const struct {
    const char* line;
    bool ok;
    const char* host;  // the host name taken, when not a literal
  } kCases[] = {
      {"c=IN IP4 192.0.2.1", true, ""},     {"c=IN IP6 ::1", true, ""},
      {"c=IN IP4 ::1", false, ""},          {"c=IN IP6 192.0.2.1", false, ""},
      {"c=IN IP4 224.2.1.1/127", false, ""}, {"c=IN IP4 example.org", true, "example.org"},
      {"c=IN IP6 example.org", true, "example.org"}, {"c=OUT IP4 192.0.2.1", false, ""},
      {"c=IN IP4", false, ""},              {"cIN IP4 192.0.2.1", false, ""},
  };
  for (const auto& c : kCases) {
    EndpointAddress address;
    // A c= line carries no port, so the one set here has to survive the parse. It lets a caller
    // fill in the port from the m= line first.
    address.port = 9;
    SdpErrorReport error;
    EXPECT_EQ(ParseConnectionData(c.line, &address, &error), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(address.host_name, c.host) << c.line;
      EXPECT_EQ(address.port, 9);
    } else {
      EXPECT_EQ(error.line, c.line);
    }
  }
}

TEST(SdpLinesTest, HeaderExtensionsAndIceOptions) {
  // With the encryption URI in front, the entry must take the second URI as its own and record the
  // first as the encrypt flag. The /sendonly suffix must not disturb the id 3.
  const std::string encrypted = std::string("a=extmap:3/sendonly ") + kEncryptedHeaderExtensionUri +
                                " urn:ietf:params:rtp-hdrext:ssrc-audio-level";
  HeaderExtensionEntry extension;
  SdpErrorReport error;
  ASSERT_TRUE(ParseExtmapAttribute(encrypted, &extension, &error)) << error.description;
  EXPECT_EQ(extension, (HeaderExtensionEntry{"urn:ietf:params:rtp-hdrext:ssrc-audio-level", 3, true}));
  // Reuses the entry filled above, so encrypt must be set back to false and not merely left unset.
  ASSERT_TRUE(ParseExtmapAttribute("a=extmap:1 urn:x", &extension, &error));
  EXPECT_EQ(extension, (HeaderExtensionEntry{"urn:x", 1, false}));
  // The encryption URI cannot itself be the extension that is encrypted.
  const std::string twice =
      std::string("a=extmap:3 ") + kEncryptedHeaderExtensionUri + " " + kEncryptedHeaderExtensionUri;
  EXPECT_FALSE(ParseExtmapAttribute(twice, &extension, &error));
  // Once the encryption URI is seen the line needs a third field, which is why the expected count
  // here is 3 and not the 2 of a plain extmap line.
  EXPECT_FALSE(ParseExtmapAttribute(std::string("a=extmap:3 ") + kEncryptedHeaderExtensionUri, &extension, &error));
  EXPECT_EQ(error.description, "Expects at least 3 fields.");
  EXPECT_FALSE(ParseExtmapAttribute("a=extmap:x urn:x", &extension, &error));
  EXPECT_FALSE(ParseExtmapAttribute("a=extmap:1", &extension, &error));
  EXPECT_EQ(error.description, "Expects at least 2 fields.");

  // Starts with one option to show that parsing appends to the list and does not replace it.
  std::vector<std::string> options = {"first"};
  ASSERT_TRUE(ParseIceOptions("a=ice-options:trickle ice2", &options, &error));
  EXPECT_EQ(options, (std::vector<std::string>{"first", "trickle", "ice2"}));
}

// Runs a shell command and answers its standard output.
std::string Output(const std::string& command) {
  // An empty answer can mean that the command could not be started or that it printed nothing. The
  // exit status is dropped, so callers have to judge success by the output.
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  // Read by length and not as a C string, because the raw digest asked for below may contain zero
  // bytes.
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
  pclose(pipe);
  return output;
}

// Takes the expected values from a second implementation: one command prints the fingerprint as
// text, another hashes the DER bytes, and the parser must agree with both.
TEST(SdpLinesTest, FingerprintsMatchTheOpensslProgram) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.GetPath().value();
  // A failure here shows up at the next assertion, since without a certificate the printed text
  // has no equals sign.
  Output("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=rtc -days 1 "
         "-keyout '" + path + "/key.pem' -out '" + path + "/cert.pem' 2>/dev/null");
  // "sha256 Fingerprint=AB:CD:..." (the label's case depends on the version).
  std::string printed = Output("openssl x509 -noout -fingerprint -sha256 -in '" + path + "/cert.pem'");
  ASSERT_NE(printed.find('='), std::string::npos) << printed;
  std::string text = printed.substr(printed.find('=') + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string digest = Output("openssl x509 -in '" + path + "/cert.pem' -outform DER | openssl dgst -sha256 -binary");
  // SHA-256 gives 32 bytes, so any other size means that the pipeline failed.
  ASSERT_EQ(digest.size(), 32u);

  std::unique_ptr<CertificateFingerprint> fingerprint;
  SdpErrorReport error;
  // The hash name is given in upper case and must be stored in lower case.
  ASSERT_TRUE(ParseFingerprintAttribute("a=fingerprint:SHA-256 " + text, &fingerprint, &error)) << error.description;
  EXPECT_EQ(fingerprint->algorithm, "sha-256");
  EXPECT_EQ(fingerprint->digest, std::vector<uint8_t>(digest.begin(), digest.end()));
  EXPECT_EQ(FingerprintToRfc8122Text(*fingerprint), text);
  // Hex digits are accepted in either case, though the text form written out is upper case.
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(ParseFingerprintAttribute("a=fingerprint:sha-256 " + lower, &fingerprint, &error));

  // One pair short, a wrong separator, an unknown hash, a third field.
  EXPECT_FALSE(ParseFingerprintAttribute("a=fingerprint:sha-256 " + text.substr(3), &fingerprint, &error));
  EXPECT_EQ(error.description, "The fingerprint of this attribute is invalid.");
  std::string dashed = text;
  // In "AB:CD" index 2 is the first colon.
  dashed[2] = '-';
  EXPECT_FALSE(ParseFingerprintAttribute("a=fingerprint:sha-256 " + dashed, &fingerprint, &error));
  EXPECT_FALSE(ParseFingerprintAttribute("a=fingerprint:sha-3 " + text, &fingerprint, &error));
  EXPECT_FALSE(ParseFingerprintAttribute("a=fingerprint:sha-256 " + text + " x", &fingerprint, &error));
  EXPECT_EQ(error.description, "Expects 2 fields.");
}

TEST(SdpLinesTest, LineBuilders) {
  SectionCodec codec;
  codec.payload_type = 111;
  // The expected line is in key order, minptime before useinbandfec, not in the order given here.
  // The keys ptime and maxptime are held back from fmtp.
  codec.parameters = {{"useinbandfec", "1"}, {"ptime", "20"}, {"maxptime", "60"}, {"minptime", "10"}};
  codec.feedback_params = {{"transport-cc", ""}, {"nack", "pli"}};
  std::string out;
  AddFmtpLine(codec, &out);
  AddRtcpFeedbackLines(codec, &out);
  // No packetization is set yet, so this must add nothing.
  AddPacketizationLine(codec, &out);
  AddNumericAttributeLine(kAttributePacketTime, 20, &out);
  EXPECT_EQ(out,
            "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
            "a=rtcp-fb:111 transport-cc\r\n"
            "a=rtcp-fb:111 nack pli\r\n"
            "a=ptime:20\r\n");

  // Nothing left for fmtp: no line.
  codec.parameters = {{"ptime", "20"}, {"maxptime", "60"}};
  codec.packetization = "raw";
  // The builders append to the text, so it is emptied between checks.
  out.clear();
  AddFmtpLine(codec, &out);
  AddPacketizationLine(codec, &out);
  EXPECT_EQ(out, "a=packetization:111 raw\r\n");

  // A parameter without a name: its value alone, or =value when the value holds an equals sign.
  codec.parameters = {{"", "111/111"}};
  out.clear();
  AddFmtpLine(codec, &out);
  EXPECT_EQ(out, "a=fmtp:111 111/111\r\n");
  // The leading equals sign keeps the text readable: split at its first equals sign, "=a=b" gives
  // an empty name and the value "a=b", whereas "a=b" would give a parameter called a.
  codec.parameters = {{"", "a=b"}};
  out.clear();
  AddFmtpLine(codec, &out);
  EXPECT_EQ(out, "a=fmtp:111 =a=b\r\n");

  int32_t apt = 0;
  EXPECT_TRUE(GetCodecIntParameter("apt", {{"apt", "96"}}, &apt));
  EXPECT_EQ(apt, 96);
  // A parameter that is present but not a number fails just like a missing one.
  EXPECT_FALSE(GetCodecIntParameter("apt", {{"apt", "x"}}, &apt));
  EXPECT_FALSE(GetCodecIntParameter("rtx", {{"apt", "96"}}, &apt));
  AddNumericAttributeLine("ptime", 1, nullptr);  // no output: nothing written

  EXPECT_TRUE(IsRtpProtocol("UDP/TLS/RTP/SAVPF"));
  EXPECT_TRUE(IsRtpProtocol("RTP/AVP"));
  EXPECT_FALSE(IsRtpProtocol("TCP/TLS/RTP/AVP"));
  EXPECT_TRUE(IsDtlsSctpProtocol("UDP/DTLS/SCTP"));
  EXPECT_FALSE(IsDtlsSctpProtocol("SCTP"));
  // An RTP payload type has seven bits, so 127 is the largest.
  EXPECT_TRUE(IsValidRtpPayloadType(127));
  EXPECT_FALSE(IsValidRtpPayloadType(128));
}

}  // namespace
}  // namespace rtc
