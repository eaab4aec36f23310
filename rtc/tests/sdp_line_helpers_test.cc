/*
 * Checks the helpers that read, write and report single lines of SDP text: failure reports and
 * their log lines, number and attribute readers, and codec line builders. Most tests walk a local
 * table of cases, giving each case a fresh SdpErrorReport so that one case's result cannot pass
 * for another's. LogCapture stands in as the log handler wherever the logged text itself is
 * checked. The last two tests send whole texts through the checks of sdp_line_checks.h, which
 * return an empty string when nothing failed.
 */
#include "rtc/sdp/sdp_line_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"

namespace rtc {
namespace {

// Collects what the SDP code logs.
class LogCapture {
 public:
  LogCapture() {
    // The handler holds a bare pointer to this object, so it must be removed before the object
    // goes away. The handler is shared by the whole program, so keep one LogCapture alive at a
    // time.
    base::SetLogMessageHandler([this](base::LogSeverity, const char*, int, std::string_view message) {
      lines_.emplace_back(message);
      return true;
    });
  }
  // A destructor body runs before the members are destroyed, so no message can reach lines_ after
  // it is gone.
  ~LogCapture() { base::SetLogMessageHandler({}); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

TEST(SdpParseFailureTest, TheFailingLine) {
  // start is a byte offset into message, not a line number: "v=0\r\n" takes five bytes, so the
  // second line starts at 5, while with a bare "\n" it starts at 4.
  struct Case {
    std::string message;
    size_t start;
    const char* line;
  } cases[] = {
      {"v=0\r\no=bad\r\ns=-\r\n", 5, "o=bad"},   // CR LF dropped
      {"v=0\no=- 1 2\n", 4, "o=- 1 2"},
      {"v=0\nt=0 0", 4, "t=0 0"},              // last line without a line feed
      {"\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    SdpErrorReport report;
    // Made inside the loop so that the count of one message below holds for each case by itself.
    LogCapture log;
    // ParseFailed itself returns false, so a reader that returns bool can report and return in one
    // statement.
    EXPECT_FALSE(ParseFailed(c.message, c.start, "why", &report));
    EXPECT_EQ(report.line, c.line);
    EXPECT_EQ(report.description, "why");
    // ASSERT rather than EXPECT, because the next check indexes lines()[0] and must not run on an
    // empty list.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(std::string(kParseFailureLogPrefix) + c.line + ". Because: why"), std::string::npos);
  }
  SdpErrorReport report;
  // These wrappers build the description from their arguments, here the line type 'o' or the field
  // count. One report serves them in turn, since each call replaces the description.
  ParseFailedExpectLine("v=0\n", 0, 'o', "", &report);
  EXPECT_EQ(report.description, "Expect line: o=");
  ParseFailedExpectMinFieldNum("a=extmap:1", 2, &report);
  EXPECT_EQ(report.description, "Expects at least 2 fields.");
  ParseFailedExpectFieldNum("a=fingerprint:x", 2, &report);
  EXPECT_EQ(report.description, "Expects 2 fields.");
  // No error report: still logged.
  LogCapture log;
  ParseFailed("a=x", "no report", nullptr);
  EXPECT_EQ(log.lines().size(), 1u);
}

// A failing line goes two ways: masked into the log, whole into the caller's report. Anyone who
// logs report.line directly would undo the masking.
TEST(SdpParseFailureTest, SecretsNeverReachTheLog) {
  struct Case {
    const char* line;
    const char* secret;
    // The mask hides only the secret part: the crypto line keeps its tag and suite and loses
    // everything from "inline:" on, while the password line keeps its attribute name.
    const char* shown;
  } cases[] = {
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32",
       "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 [redacted]"},
      {"a=ice-pwd:asd88fgpdd777uzjYhagZg", "asd88fgpdd777uzjYhagZg", "a=ice-pwd:[redacted]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SdpLineForLog(c.line), c.shown);
    SdpErrorReport report;
    LogCapture log;
    std::string message = std::string("v=0\n") + c.line + "\n";
    ParseFailed(message, 4, "bad line", &report);
    ASSERT_EQ(log.lines().size(), 1u);
    // Both searches are needed: a log line that left out the SDP line altogether would pass the
    // first but not the second.
    EXPECT_EQ(log.lines()[0].find(c.secret), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(c.shown), std::string::npos) << log.lines()[0];
    EXPECT_EQ(report.line, c.line);  // the caller's report keeps the whole line
  }
  // The user fragment is not masked, so log lines can still be matched to an ICE session.
  EXPECT_EQ(SdpLineForLog("a=ice-ufrag:abc"), "a=ice-ufrag:abc");
}

TEST(SdpValueReadersTest, Decimals) {
  // The flags say which widths accept the text. 65536 is one past the 16-bit limit of 65535;
  // 4294967295 fits 32 bits unsigned but is above the signed limit of 2147483647. A minus is taken
  // only by the signed reader; a plus, blanks or a hex prefix are refused by all three.
  struct Case {
    const char* text;
    bool u16, u32, i32;
  } cases[] = {
      {"0", true, true, true},          {"65535", true, true, true},     {"65536", false, true, true},
      {"4294967295", false, true, false}, {"4294967296", false, false, false},
      {"2147483647", false, true, true}, {"-2147483648", false, false, true},
      {"-1", false, false, true},       {"+1", false, false, false},      {" 1", false, false, false},
      {"1 ", false, false, false},      {"", false, false, false},        {"0x10", false, false, false},
      {"-", false, false, false},       {"--1", false, false, false},
  };
  for (const Case& c : cases) {
    // 7 is not the value of any case, so a write made by a failed read would show.
    uint16_t u16 = 7;
    uint32_t u32 = 7;
    int32_t i32 = 7;
    SdpErrorReport report;
    EXPECT_EQ(GetValueFromString("l", c.text, &u16, &report), c.u16) << c.text;
    EXPECT_EQ(GetValueFromString("l", c.text, &u32, &report), c.u32) << c.text;
    EXPECT_EQ(GetValueFromString("l", c.text, &i32, &report), c.i32) << c.text;
    if (!c.u16) {
      EXPECT_EQ(u16, 7) << c.text;  // left alone on failure
    }
    // The signed read comes last of the three, so when it fails the report holds its message.
    if (!c.i32) {
      EXPECT_EQ(report.description, std::string("Invalid value: ") + c.text + ".");
    }
  }
  std::string value;
  SdpErrorReport report;
  // Only the colon after the attribute name separates; later ones belong to the value, hence
  // "abc:d".
  EXPECT_TRUE(GetAttributeValue("a=ice-ufrag:abc:d", "ice-ufrag", &value, &report));
  EXPECT_EQ(value, "abc:d");
  EXPECT_FALSE(GetAttributeValue("a=ice-ufrag", "ice-ufrag", &value, &report));
  EXPECT_EQ(report.description, "Failed to get the value of attribute: ice-ufrag");
  EXPECT_FALSE(GetAttributeValue("a=mid:0", "ice-ufrag", &value, &report));
}

TEST(SdpAttributeReadersTest, ConnectionData) {
  // A literal address must match the family named before it, while a host name is accepted under
  // either. The multicast address with a "/127" suffix is refused.
  struct Case {
    const char* line;
    bool ok;
    const char* host;
  } cases[] = {
      {"c=IN IP4 192.0.2.1", true, "192.0.2.1"},
      {"c=IN IP6 ::1", true, "::1"},
      {"c=IN IP4 ::1", false, ""},
      {"c=IN IP6 192.0.2.1", false, ""},
      {"c=IN IP4 224.2.1.1/127", false, ""},
      {"c=IN IP4 host.example", true, "host.example"},
      {"c=IN IP6 host.example", true, "host.example"},
      {"c=ATM IP4 192.0.2.1", false, ""},
      {"c=IN", false, ""},
      {"c=IN IP4", false, ""},
      {"cIN IP4 1.2.3.4", false, ""},
  };
  for (const Case& c : cases) {
    EndpointAddress address;
    SdpErrorReport report;
    EXPECT_EQ(ParseConnectionData(c.line, &address, &report), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(address.HostText(), c.host);
    } else {
      EXPECT_EQ(report.line, c.line);
    }
  }
}

TEST(SdpAttributeReadersTest, ExtmapAndIceOptions) {
  // The entry lists URI, id and the encrypted flag. A direction such as "/sendonly" is accepted
  // after the id but leaves no trace in the entry. The encrypt URI is only a wrapper: the field
  // after it becomes the URI and the flag is set, so "5 encrypt urn:y" gives {"urn:y", 5, true}.
  struct Case {
    const char* line;
    bool ok;
    HeaderExtensionEntry entry;
  } cases[] = {
      {"a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid", true, {"urn:ietf:params:rtp-hdrext:sdes:mid", 3, false}},
      {"a=extmap:4/sendonly urn:x", true, {"urn:x", 4, false}},
      {"a=extmap:5 urn:ietf:params:rtp-hdrext:encrypt urn:y", true, {"urn:y", 5, true}},
      {"a=extmap:5 urn:ietf:params:rtp-hdrext:encrypt", false, {}},
      {"a=extmap:5 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:encrypt", false, {}},
      {"a=extmap:x urn:y", false, {}},
      {"a=extmap:1", false, {}},
  };
  for (const Case& c : cases) {
    HeaderExtensionEntry entry;
    SdpErrorReport report;
    EXPECT_EQ(ParseExtmapAttribute(c.line, &entry, &report), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(entry, c.entry);
    }
  }
  SdpErrorReport report;
  HeaderExtensionEntry entry;
  // The loop above already checked that this line is refused; here the description shows which
  // rule refused it.
  ParseExtmapAttribute("a=extmap:5 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:encrypt", &entry,
                       &report);
  EXPECT_EQ(report.description, "Recursive extmap encryption");

  std::vector<std::string> options;
  EXPECT_TRUE(ParseIceOptions("a=ice-options:trickle renomination", &options, &report));
  EXPECT_EQ(options, (std::vector<std::string>{"trickle", "renomination"}));
}

// A fingerprint as the openssl program prints it reads back as the digest it computes.
TEST(SdpAttributeReadersTest, FingerprintFromOpenssl) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string key = (dir.GetPath() / "key.pem").value();
  std::string cert = (dir.GetPath() / "cert.pem").value();
  std::string der = (dir.GetPath() / "cert.der").value();
  std::string digest = (dir.GetPath() / "digest.bin").value();
  std::string printed = (dir.GetPath() / "fingerprint.txt").value();
  // The commands are chained with &&, so the exit status is 0 only if each one succeeded. The
  // digest is computed over the DER bytes separately from the printed fingerprint, which gives two
  // independent values to compare with.
  std::string commands =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=rtc -days 1 "
      "-keyout " + key + " -out " + cert + " 2>/dev/null && openssl x509 -in " + cert + " -outform DER -out " +
      der + " && openssl dgst -sha256 -binary -out " + digest + " " + der +
      " && openssl x509 -in " + cert + " -noout -fingerprint -sha256 > " + printed;
  // Must stop the test on failure: the reads below dereference their optional results without a
  // check.
  ASSERT_EQ(std::system(commands.c_str()), 0);
  std::string text = *base::ReadFileToString(base::FilePath(printed));
  // "sha256 Fingerprint=AB:CD:...\n"
  std::string hex = text.substr(text.find('=') + 1);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::string bytes = *base::ReadFileToString(base::FilePath(digest));

  std::unique_ptr<CertificateFingerprint> fingerprint;
  SdpErrorReport report;
  ASSERT_TRUE(ParseFingerprintAttribute("a=fingerprint:SHA-256 " + hex, &fingerprint, &report)) << report.description;
  // The hash name is stored in lower case, though the line gave it in upper case.
  EXPECT_EQ(fingerprint->algorithm, "sha-256");
  EXPECT_EQ(std::string(fingerprint->digest.begin(), fingerprint->digest.end()), bytes);
  EXPECT_EQ(fingerprint->GetRfc8122Text(), hex);
  // Lower-case pairs read the same.
  std::string lower = hex;
  // The cast matters because std::tolower is undefined for negative values other than EOF, and
  // char may be signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(ParseFingerprintAttribute("a=fingerprint:sha-256 " + lower, &fingerprint, &report));
  EXPECT_EQ(fingerprint->GetRfc8122Text(), hex);
  // One pair short, a third field, an unknown hash.
  EXPECT_FALSE(ParseFingerprintAttribute("a=fingerprint:sha-256 " + hex.substr(3), &fingerprint, &report));
  // substr(3) cuts two digits and a colon, leaving 31 of the 32 bytes that SHA-256 needs.
  EXPECT_EQ(report.description, "Failed to create a fingerprint from the text.");
  EXPECT_FALSE(ParseFingerprintAttribute("a=fingerprint:sha-256 " + hex + " x", &fingerprint, &report));
  EXPECT_EQ(report.description, "Expects 2 fields.");
  EXPECT_FALSE(ParseFingerprintAttribute("a=fingerprint:sha-3 " + hex, &fingerprint, &report));
}

TEST(SdpLineBuildersTest, CodecLines) {
  // The parameters are listed out of order, and with ptime and maxptime among them, so that the
  // fmtp check sees both the sorting and the filtering.
  SectionCodec opus{111, "opus", 48000, 2, std::nullopt,
                    {{"useinbandfec", "1"}, {"minptime", "10"}, {"ptime", "20"}, {"maxptime", "60"}},
                    {{"transport-cc", ""}, {"nack", "pli"}}};
  std::string out;
  AddFmtpLine(opus, &out);
  EXPECT_EQ(out, "a=fmtp:111 minptime=10;useinbandfec=1\r\n");  // map order, no ptime or maxptime
  // The builders append to the string, so it has to be emptied before the next exact comparison.
  out.clear();
  AddRtcpFbLines(opus, &out);
  EXPECT_EQ(out, "a=rtcp-fb:111 transport-cc\r\na=rtcp-fb:111 nack pli\r\n");  // no trailing blank
  out.clear();
  AddPacketizationLine(opus, &out);
  EXPECT_TRUE(out.empty());

  SectionCodec only_ptime{0, "PCMU", 8000, 1, "raw", {{"ptime", "20"}, {"maxptime", "40"}}, {}};
  AddFmtpLine(only_ptime, &out);
  EXPECT_TRUE(out.empty());  // nothing left: no line
  AddPacketizationLine(only_ptime, &out);
  EXPECT_EQ(out, "a=packetization:0 raw\r\n");

  // A parameter without a name is its value alone, "=" first when the value holds one.
  SectionCodec red{63, "red", 48000, 2, std::nullopt, {{"", "111/111"}}, {}};
  out.clear();
  AddFmtpLine(red, &out);
  EXPECT_EQ(out, "a=fmtp:63 111/111\r\n");
  std::string params;
  EXPECT_TRUE(WriteFmtpParameters({{"", "a=b"}, {"x", "1"}}, &params));
  // Without the leading "=", the text "a=b" would read back as a parameter named a with the value
  // b.
  EXPECT_EQ(params, "=a=b;x=1");

  out.clear();
  AddNumericAttributeLine("max-message-size", 262144, &out);
  EXPECT_EQ(out, "a=max-message-size:262144\r\n");
  AddNumericAttributeLine("ptime", 20, nullptr);  // no output: nothing happens

  int32_t value = 0;
  EXPECT_TRUE(GetCodecIntParameter("minptime", opus.params, &value));
  EXPECT_EQ(value, 10);
  EXPECT_FALSE(GetCodecIntParameter("stereo", opus.params, &value));
  // The whole value must be an integer; "1.5" is not cut down to 1.
  EXPECT_FALSE(GetCodecIntParameter("x", {{"x", "1.5"}}, &value));
}

}  // namespace
}  // namespace rtc

#include "base/environment.h"
#include "rtc/tests/sdp_line_checks.h"

namespace rtc {
namespace {

// Every file of BRONTILE_SDP_CORPUS (descriptions or single lines) goes through every reader.
TEST(SdpLineReadersCorpusTest, OutsideCorpus) {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_SDP_CORPUS");
  if (!dir || dir->empty()) GTEST_SKIP() << "BRONTILE_SDP_CORPUS is not set";
  // Corpus lines are expected to fail in many readers, and each failure is logged, so the level is
  // raised to keep the output readable.
  base::SetMinLogLevel(base::LOG_FATAL);
  size_t files = 0;
  for (const base::FilePath& path : base::ListDirectory(base::FilePath(*dir))) {
    std::optional<std::string> text = base::ReadFileToString(path);
    // An entry that cannot be read is passed over and not counted.
    if (!text) continue;
    ++files;
    EXPECT_EQ(CheckSdpLineReaders(*text), "") << path.value();
    EXPECT_EQ(CheckCandidateAndSection(*text), "") << path.value();
    // EXPECT lets the loop go on to the remaining files. An ASSERT here would also leave the test
    // before the log level is set back.
    EXPECT_EQ(CheckWholeDescription(*text), "") << path.value();
  }
  base::SetMinLogLevel(base::LOG_INFO);
  // A directory with nothing readable must fail, since the loop would otherwise pass without
  // checking anything.
  EXPECT_GT(files, 0u);
}

TEST(SdpLineReadersCorpusTest, KnownLines) {
  base::SetMinLogLevel(base::LOG_FATAL);
  // The checker splits at "\n" alone, so each reader gets its line with the "\r" still on it. A
  // line that a reader refuses is no failure; only a record that does not read back, or a password
  // shown in the log form, is reported.
  EXPECT_EQ(CheckSdpLineReaders("v=0\r\nc=IN IP4 1.2.3.4\r\na=rid:h send pt=97;max-width=1280\r\n"
                                "a=simulcast:send h;~l recv m\r\na=ice-pwd:secret\r\na=extmap:1 urn:x\r\n"),
            "");
  base::SetMinLogLevel(base::LOG_INFO);
}

}  // namespace
}  // namespace rtc
