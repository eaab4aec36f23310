// STUN messages: RFC 5769's sample messages, the framing and attribute rules, and a coturn server
// started here (or the one BRONTILE_STUN_SERVER names) answering Binding and Allocate requests.
#include "rtc/transport/stun_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/corpus_files.h"
#include "gtest/gtest.h"

namespace rtc {
namespace {

// Keeps just the hex digits and pairs them up, so spaces and line layout in the text don't matter.
// A last digit without a partner is dropped: "0a 1" gives the single byte 0a.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// RFC 5769, section 2.1: a request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
// MESSAGE-INTEGRITY and FINGERPRINT; padding bytes are spaces.
const std::vector<uint8_t> kSampleRequest = Hex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf");
// Section 2.2: an IPv4 response (192.0.2.1 port 32853).
const std::vector<uint8_t> kSampleIPv4Response = Hex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96");
// Section 2.3: an IPv6 response (2001:db8:1234:5678:11:2233:4455:6677 port 32853).
const std::vector<uint8_t> kSampleIPv6Response = Hex(
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c");
// Signs all three samples. It goes to CheckIntegrity as the HMAC key as it stands, without the
// user:realm:password hashing that DeriveLongTermKey does.
constexpr char kSamplePassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// The reader spans the whole vector, so its size is what the header's length field is held
// against; a test changes framing by adding, cutting or altering bytes.
bool Parse(const std::vector<uint8_t>& bytes, StunMessage* message) {
  NetworkByteReader reader(bytes);
  return message->ParseStunMessage(reader);
}

// A failed write is recorded as a test failure but doesn't stop the caller, which still gets
// whatever the writer holds.
std::vector<uint8_t> Write(const StunMessage& message) {
  NetworkByteWriter writer;
  EXPECT_TRUE(message.SerializeStunMessage(writer));
  return writer.bytes();
}

TEST(StunMessageTest, Rfc5769SamplesParseWriteBackAndCheck) {
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    uint16_t type;
    // nullopt marks the request, which carries no mapped address; the loop then checks its
    // USERNAME instead.
    std::optional<std::pair<std::string, uint16_t>> mapped;
  } cases[] = {
      {"request", &kSampleRequest, kStunBindingRequest, std::nullopt},
      {"IPv4 response", &kSampleIPv4Response, kStunBindingSuccessResponse, std::make_pair("192.0.2.1", 32853)},
      {"IPv6 response", &kSampleIPv6Response, kStunBindingSuccessResponse,
       std::make_pair("2001:db8:1234:5678:11:2233:4455:6677", 32853)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StunMessage message;
    ASSERT_TRUE(Parse(*c.bytes, &message));
    EXPECT_EQ(message.type(), c.type);
    EXPECT_EQ(message.transaction_id(), std::string("\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae", 12));
    // length() leaves out the 20-byte header: the request's length field is 0x58 = 88, and 88 + 20
    // = 108 bytes in the sample.
    EXPECT_EQ(message.length() + kStunHeaderSize, c.bytes->size());
    if (c.mapped) {
      const SocketAddressAttribute* mapped = message.GetAddress(kStunAttrXorMappedAddress);
      ASSERT_TRUE(mapped);
      EXPECT_EQ(mapped->address().ip.ToString(), c.mapped->first);
      EXPECT_EQ(mapped->address().port, c.mapped->second);
      EXPECT_EQ(message.GetRawBytes(kStunAttrSoftware)->text(), "test vector");
    } else {
      EXPECT_EQ(message.GetRawBytes(kStunAttrUsername)->text(), "evtj:h6vY");
      EXPECT_EQ(message.GetRawBytes(kStunAttrSoftware)->text(), "STUN test client");
    }
    // Must match byte for byte, padding included. The samples pad with spaces, and the HMAC covers
    // the padding before it, so a writer that put zeros there would fail here.
    EXPECT_EQ(Write(message), *c.bytes);
    EXPECT_EQ(message.CheckIntegrity(kSamplePassword), IntegrityStatus::kValid);
    EXPECT_EQ(message.CheckIntegrity("another password"), IntegrityStatus::kInvalid);
    // The status is that of the latest check: the wrong password has replaced the kValid of two
    // lines before.
    EXPECT_EQ(message.integrity_status(), IntegrityStatus::kInvalid);
  }
}

// A message built here, signed, written and read back checks with its key, with either form of
// integrity; one without integrity says so.
TEST(StunMessageTest, AppendedIntegrityChecksBack) {
  for (const auto& [type, size] : {std::pair{kStunAttrMessageIntegrity, kStunMessageIntegritySize},
                                   std::pair{kStunAttrShortMessageIntegrity, kStunShortMessageIntegritySize}}) {
    StunMessage built(kStunBindingRequest);
    // Constructing with a type alone already gives the message an id of the 12-byte kind.
    EXPECT_EQ(built.transaction_id().size(), kStunTransactionIdSize);
    built.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrUsername, std::string_view("a:b")));
    ASSERT_TRUE(built.AppendIntegrity(type, size, "key"));
    // Appending leaves the status valid without a call to CheckIntegrity, since the value was just
    // computed with the key.
    EXPECT_EQ(built.integrity_status(), IntegrityStatus::kValid);
    const std::vector<uint8_t> bytes = Write(built);
    // The 8 is USERNAME: a 4-byte attribute header and "a:b" padded from 3 bytes to 4. The 4 is
    // the integrity attribute's own header. With the 20-byte HMAC this makes 20 + 8 + 4 + 20 = 52
    // bytes.
    EXPECT_EQ(bytes.size(), kStunHeaderSize + 8 + 4 + size);
    StunMessage read;
    ASSERT_TRUE(Parse(bytes, &read));
    EXPECT_EQ(read.CheckIntegrity("key"), IntegrityStatus::kValid);
    EXPECT_EQ(read.CheckIntegrity("kez"), IntegrityStatus::kInvalid);
  }
  StunMessage plain(kStunBindingRequest);
  StunMessage read;
  ASSERT_TRUE(Parse(Write(plain), &read));
  EXPECT_EQ(read.CheckIntegrity("key"), IntegrityStatus::kNoIntegrity);
}

TEST(StunMessageTest, FramingRules) {
  // A 16-byte id (no cookie at its place) reads whole and writes back without a separate cookie.
  const std::vector<uint8_t> legacy = Hex("00 01 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10");
  StunMessage old;
  ASSERT_TRUE(Parse(legacy, &old));
  // The bytes 01 02 03 04 stand where the cookie 21 12 a4 42 would be, so they count as the first
  // four of a 16-byte id.
  EXPECT_EQ(old.transaction_id().size(), kStunLegacyTransactionIdSize);
  EXPECT_EQ(Write(old), legacy);

  // The length field must match what follows the header exactly.
  std::vector<uint8_t> longer = kSampleIPv4Response;
  // 60 bytes follow the header and its length says 0x3c = 60; the two copies claim 61 and 59 over
  // the same bytes.
  longer[3] += 1;
  std::vector<uint8_t> shorter = kSampleIPv4Response;
  shorter[3] -= 1;
  // Takes several parses in a row, failed ones first. The attribute count of one further down
  // holds only if nothing from an earlier parse is left in it.
  StunMessage message;
  EXPECT_FALSE(Parse(longer, &message));
  EXPECT_FALSE(Parse(shorter, &message));
  // The top bit of the type is not STUN's.
  std::vector<uint8_t> not_stun = kSampleIPv4Response;
  not_stun[0] |= 0x80;
  EXPECT_FALSE(Parse(not_stun, &message));
  // The input ends after 9 bytes, inside the 20-byte header, although its type, length and cookie
  // are fine.
  EXPECT_FALSE(Parse(Hex("00 01 00 00 21 12 a4 42 00"), &message));

  // An unknown attribute of 5 bytes is skipped with its padding (8 bytes); one whose padding is
  // missing fails the parse.
  const std::vector<uint8_t> unknown =
      Hex("00 01 00 14 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00"
          "7f 00 00 05 01 02 03 04 05 00 00 00 00 24 00 04 00 00 00 01");
  // The length 0x14 = 20 is 12 bytes for the unknown attribute (4 header, 5 value, 3 padding) and
  // 8 for the one after it. Were the padding not skipped, the next header would be read three
  // bytes early.
  ASSERT_TRUE(Parse(unknown, &message));
  ASSERT_EQ(message.attributes().size(), 1u);
  EXPECT_EQ(message.attributes()[0]->type(), kStunAttrPriority);
  // Written again, the message's length counts only the attribute it kept, so it reads back.
  EXPECT_EQ(message.length(), 8);
  StunMessage again;
  ASSERT_TRUE(Parse(Write(message), &again));
  // Writing what was read back gives the same bytes, so nothing more is lost after the first
  // parse.
  EXPECT_EQ(Write(again), Write(message));
  // The length field says 9 and 9 bytes follow, so the length rule is met and the missing three
  // padding bytes are what makes the parse fail.
  std::vector<uint8_t> cut = Hex("00 01 00 09 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00 7f 00 00 05 01 02 03 04 05");
  EXPECT_FALSE(Parse(cut, &message));
  // A known type with a length its RFC does not allow fails rather than being skipped.
  EXPECT_FALSE(Parse(Hex("00 01 00 08 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00 00 08 00 04 00 00 00 00"),
                     &message));
}

TEST(StunMessageTest, UnknownRequiredTypesAndIntegrityChoice) {
  StunMessage message(kStunBindingRequest);
  message.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrPriority, std::vector<uint8_t>(4)));
  message.AddAttribute(std::make_unique<RawBytesAttribute>(0x7f01, std::vector<uint8_t>(2)));
  message.AddAttribute(std::make_unique<RawBytesAttribute>(0x8f01, std::vector<uint8_t>(2)));
  message.AddAttribute(std::make_unique<RawBytesAttribute>(0x0002, std::vector<uint8_t>(1)));
  // Types below 0x8000 must be understood by the receiver, those from 0x8000 up may be ignored. So
  // 0x8f01 is left out, as is PRIORITY, which is known. The list keeps the order in which
  // attributes were added.
  EXPECT_EQ(message.UnknownRequiredAttributeTypes(), (std::vector<uint16_t>{0x7f01, 0x0002}));
  // Values of 4, 2, 2 and 1 bytes are each padded to 4 and get a 4-byte header, so each attribute
  // takes 8.
  EXPECT_EQ(message.length(), 8 + 8 + 8 + 8);

  // With both kinds of integrity only MESSAGE-INTEGRITY counts: the short one signed with
  // another key does not make the check fail, and a wrong long one is not saved by a right short one.
  StunMessage both(kStunBindingRequest);
  ASSERT_TRUE(both.AppendIntegrity(kStunAttrMessageIntegrity, kStunMessageIntegritySize, "right"));
  // The short form comes after the long one, so the message carries both, each signed with its own
  // key.
  ASSERT_TRUE(both.AppendIntegrity(kStunAttrShortMessageIntegrity, kStunShortMessageIntegritySize, "other"));
  StunMessage read;
  ASSERT_TRUE(Parse(Write(both), &read));
  EXPECT_EQ(read.CheckIntegrity("right"), IntegrityStatus::kValid);
  // The key "other" matches the short HMAC, yet the check fails because the long one is present
  // and decides.
  EXPECT_EQ(read.CheckIntegrity("other"), IntegrityStatus::kInvalid);
}

TEST(StunMessageTest, AddressKinds) {
  // IPv6 XOR addresses need a 12-byte id: beside a 16-byte one the address reads as empty.
  const std::vector<uint8_t> legacy_v6 =
      Hex("01 01 00 18 00 11 22 33 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
          "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9");
  StunMessage message;
  ASSERT_TRUE(Parse(legacy_v6, &message));
  ASSERT_TRUE(message.GetAddress(kStunAttrXorMappedAddress));
  // The IPv6 mask is the 4 cookie bytes followed by the 12 id bytes, 16 in all. This header has no
  // cookie, so there is no such mask: the parse succeeds and the attribute is present, but its
  // address is empty and its family is none.
  EXPECT_TRUE(message.GetAddress(kStunAttrXorMappedAddress)->address().ip.empty());
  EXPECT_EQ(message.GetAddress(kStunAttrXorMappedAddress)->family(), SocketAddressAttribute::kFamilyNone);

  // Built addresses of both families and kinds write and read back; a family byte of 3, or a
  // length that is not its family's, fails.
  EndpointAddress v4{"", *net::IPAddress::FromLiteral("198.51.100.7"), 4000};
  EndpointAddress v6{"", *net::IPAddress::FromLiteral("2001:db8::9"), 5000};
  StunMessage built(kStunAllocateSuccessResponse);
  built.AddAttribute(std::make_unique<SocketAddressAttribute>(kStunAttrMappedAddress, v4));
  // An XOR address is masked with the cookie and the id of the message it is in, so this IPv6 one
  // relies on the 12-byte id that `built` was constructed with.
  built.AddAttribute(std::make_unique<XoredSocketAddressAttribute>(kStunAttrXorRelayedAddress, v6));
  built.AddAttribute(std::make_unique<XoredSocketAddressAttribute>(kStunAttrXorMappedAddress, v4));
  StunMessage read;
  ASSERT_TRUE(Parse(Write(built), &read));
  EXPECT_EQ(read.GetAddress(kStunAttrMappedAddress)->address(), v4);
  EXPECT_EQ(read.GetAddress(kStunAttrMappedAddress)->family(), SocketAddressAttribute::kFamilyIPv4);
  EXPECT_EQ(read.GetAddress(kStunAttrXorRelayedAddress)->address(), v6);
  EXPECT_EQ(read.GetAddress(kStunAttrXorRelayedAddress)->family(), SocketAddressAttribute::kFamilyIPv6);
  EXPECT_EQ(read.GetAddress(kStunAttrXorMappedAddress)->address(), v4);
  // The predicate picks which attribute types are compared; this one takes them all.
  EXPECT_TRUE(built.SameAttributes(read, [](uint16_t) { return true; }));
  // `message` still holds the parse of legacy_v6 here, whose XOR-MAPPED-ADDRESS is empty, while
  // `built` has v4. This has to run before the parses below reuse `message`.
  EXPECT_FALSE(built.SameAttributes(message, [](uint16_t type) { return type == kStunAttrXorMappedAddress; }));
  // All lengths are right for IPv4 (8 bytes of value, 12 with the header), so only the family byte
  // 03 can fail it.
  EXPECT_FALSE(Parse(Hex("00 01 00 0c 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00"
                         "00 01 00 08 00 03 00 01 7f 00 00 01"),
                     &message));
  // Family 01 is IPv4, which needs 8 bytes of value, but the attribute has the 20 bytes of an IPv6
  // one.
  EXPECT_FALSE(Parse(Hex("00 01 00 18 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00"
                         "00 01 00 14 00 01 00 01 7f 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00"),
                     &message));
}

TEST(StunMessageTest, ErrorCodesTypeListsAndNames) {
  StunMessage built(kStunAllocateErrorResponse);
  built.AddAttribute(std::make_unique<ErrorCodeAttribute>(401, "Unauthorized"));
  auto list = std::make_unique<TypeListAttribute>(kStunAttrUnknownAttributes);
  list->AddValue(0x7f01);
  list->AddValue(0x0002);
  list->AddValue(0x0003);
  // Three values of 2 bytes each; length() doesn't count the 2 padding bytes that the written
  // attribute needs.
  EXPECT_EQ(list->length(), 6);
  built.AddAttribute(std::move(list));
  const std::vector<uint8_t> bytes = Write(built);
  // class 4, number 1: the first two bytes of the value are zero.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 28), Hex("00 00 04 01"));
  StunMessage read;
  ASSERT_TRUE(Parse(bytes, &read));
  EXPECT_EQ(read.GetErrorCode()->code(), 401);
  EXPECT_EQ(read.GetErrorCode()->reason(), "Unauthorized");
  // GetAttribute gives the base type; the cast relies on the parser making a TypeListAttribute for
  // this type number.
  const auto* types = static_cast<const TypeListAttribute*>(read.GetAttribute(kStunAttrUnknownAttributes));
  EXPECT_EQ(types->values(), (std::vector<uint16_t>{0x7f01, 0x0002, 0x0003}));
  // An odd type-list length fails.
  EXPECT_FALSE(Parse(Hex("00 01 00 08 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 00 00 0a 00 03 00 01 02 00"),
                     &read));

  EXPECT_EQ(MessageTypeName(kStunBindingRequest), "BINDING REQUEST");
  EXPECT_EQ(MessageTypeName(kStunPingErrorResponse), "PING ERROR RESPONSE");
  // The unknown type is printed in decimal: 0x0abc = 2748.
  EXPECT_EQ(MessageTypeName(0x0abc), "UNKNOWN<2748>");

  std::string key;
  ASSERT_TRUE(DeriveLongTermKey("user", "realm", "pass", &key));
  // MD5("user:realm:pass")
  EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), Hex("8493fbc53ba582fb4c044c456bdc40eb"));
}

TEST(StunMessageTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_STUN_CORPUS");
  // An empty variable counts as unset, so the test is skipped rather than run on a nameless
  // directory.
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_STUN_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    StunMessage message;
    NetworkByteReader reader(std::span<const uint8_t>(data, size));
    // Input that doesn't parse is no failure; the test asks only that it be handled and that
    // whatever is accepted can be written and read again.
    if (!message.ParseStunMessage(reader)) return;
    // The result is ignored, as corpus files are not signed with this password; the call is there
    // to run the check over arbitrary accepted messages.
    message.CheckIntegrity("password");
    NetworkByteWriter writer;
    if (!message.SerializeStunMessage(writer)) return;
    StunMessage again;
    NetworkByteReader second(writer.bytes());
    EXPECT_TRUE(again.ParseStunMessage(second)) << "a written message reads back";
  });
  // A wrong or empty directory would otherwise pass without testing anything.
  EXPECT_GT(files, 0u);
}

// A STUN/TURN server: coturn started on 127.0.0.1 with a random long-term user, or the one the
// environment names.
class TurnServer {
 public:
  ~TurnServer() {
    // pid_ is above zero only for a server started here. The guard matters, as kill with -1 would
    // signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    // Comes after waitpid, so the server has ended and no longer writes its log or database there.
    // With an outside server dir_ is empty and nothing is removed.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Empty when there is none to use: the reason.
  std::string Start() {
    const char* server = std::getenv("BRONTILE_STUN_SERVER");
    const char* credentials = std::getenv("BRONTILE_STUN_CREDENTIALS");
    if (server && *server) {
      const std::string text = server;
      const size_t colon = text.rfind(':');
      if (colon == std::string::npos) return "BRONTILE_STUN_SERVER is not host:port";
      host_ = text.substr(0, colon);
      port_ = static_cast<uint16_t>(std::stoi(text.substr(colon + 1)));
      const std::string c = credentials ? credentials : "";
      // Splits at the first two colons, so a password may contain more: "u:r:p:q" gives user u,
      // realm r and password p:q. Without a first colon the second search starts at 0 and finds
      // none either.
      const size_t a = c.find(':'), b = c.find(':', a == std::string::npos ? 0 : a + 1);
      if (a == std::string::npos || b == std::string::npos) return "BRONTILE_STUN_CREDENTIALS is not user:realm:password";
      user_ = c.substr(0, a);
      realm_ = c.substr(a + 1, b - a - 1);
      password_ = c.substr(b + 1);
      return "";
    }
    if (::access("/usr/bin/turnserver", X_OK) != 0) return "turnserver (coturn) is not installed";
    host_ = "127.0.0.1";
    port_ = FreeUdpPort();
    user_ = "u" + std::to_string(::getpid()) + std::to_string(std::rand() % 100000);
    password_ = "p" + std::to_string(std::rand());
    realm_ = "brontile.test";
    // user_ must be set by now, as it names the directory; the process id in it helps keep test
    // processes running side by side apart.
    dir_ = std::filesystem::temp_directory_path() / ("turn-" + user_);
    std::filesystem::create_directories(dir_);
    // The first entry is the program's own name, as argv expects. The user and realm are those
    // that Allocate signs with, and database, pid file and log all go in dir_, so the destructor
    // removes them together.
    const std::vector<std::string> args = {
        "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
        "--listening-port=" + std::to_string(port_), "--lt-cred-mech", "--user=" + user_ + ":" + password_,
        "--realm=" + realm_, "--no-tls", "--no-dtls", "--no-cli", "--no-tcp",
        "--userdb=" + (dir_ / "turndb").string(), "--pidfile=" + (dir_ / "pid").string(),
        "--log-file=" + (dir_ / "log").string(), "--simple-log", "--min-port=49152", "--max-port=65535"};
    pid_ = ::fork();
    // In the child execv returns only on failure, and _exit then ends it at once, without running
    // the test program's exit handlers or any more tests.
    if (pid_ == 0) {
      std::vector<char*> argv;
      // execv wants pointers to non-const char but doesn't change the strings; `args` owns them
      // and outlives the call.
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      // execv finds the end of the list by this null pointer.
      argv.push_back(nullptr);
      ::execv("/usr/bin/turnserver", argv.data());
      ::_exit(127);
    }
    // Success means only that the fork worked. The server may not be listening yet, which Exchange
    // covers by sending again.
    return pid_ > 0 ? "" : "cannot start turnserver";
  }

  // inet_pton reads a dotted IPv4 address and resolves no names, so host_ has to be of the form
  // 192.0.2.1.
  sockaddr_in address() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    ::inet_pton(AF_INET, host_.c_str(), &to.sin_addr);
    return to;
  }
  const std::string& user() const { return user_; }
  const std::string& realm() const { return realm_; }
  const std::string& password() const { return password_; }

 private:
  // Binding to port 0 makes the kernel pick an unused port, getsockname tells which, and the
  // socket is closed so that the server can bind it.
  static uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    socklen_t size = sizeof(any);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &size);
    ::close(fd);
    return ntohs(any.sin_port);
  }

  // Stays -1 when an outside server is used, which tells the destructor there is no child to end.
  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::string host_, user_, realm_, password_;
  uint16_t port_ = 0;
};

// The server is a member, so each test starts its own and ends it when the fixture is destroyed.
class StunServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = server_.Start();
    // Skipping in SetUp keeps the test body from running, so the tests may assume a server and a
    // bound socket.
    if (!why.empty()) GTEST_SKIP() << why;
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port is left at 0 for the kernel to choose. getsockname then reads the real one into
    // local_, which the Binding test compares with the server's answer.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    socklen_t size = sizeof(local_);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &size);
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, when fd_ is still -1.
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends `request` and reads the answer with its transaction id; the request goes again every
  // 200 ms (the server may still be starting), for up to 10 s.
  std::unique_ptr<StunMessage> Exchange(const StunMessage& request) {
    // Serialized once, so each resend has the same bytes and transaction id, and an answer to any
    // of them will do.
    NetworkByteWriter writer;
    if (!request.SerializeStunMessage(writer)) return nullptr;
    const sockaddr_in to = server_.address();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      ::sendto(fd_, writer.bytes().data(), writer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      pollfd entry{fd_, POLLIN, 0};
      // Reads datagrams until none comes for 200 ms, then the outer loop sends again. A datagram
      // that isn't the answer starts a new 200 ms wait without a resend.
      while (::poll(&entry, 1, 200) > 0) {
        uint8_t buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        auto answer = std::make_unique<StunMessage>();
        NetworkByteReader reader(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        // Tests make several exchanges on one socket, and a resent request can be answered twice.
        // The id check drops a late answer to an earlier request.
        if (answer->ParseStunMessage(reader) && answer->transaction_id() == request.transaction_id()) return answer;
      }
    }
    return nullptr;
  }

  // A null nonce sends the request without credentials, to draw the server's challenge. The
  // password is a parameter so that a test can sign with a wrong one.
  std::unique_ptr<StunMessage> Allocate(const std::string* nonce, const std::string& password) {
    StunMessage request(kStunAllocateRequest);
    // 0x11 = 17 is the IP protocol number of UDP; three reserved bytes follow it.
    request.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrRequestedTransport, Hex("11 00 00 00")));
    std::string key;
    if (nonce) {
      request.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrUsername, std::string_view(server_.user())));
      request.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrRealm, std::string_view(server_.realm())));
      request.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrNonce, std::string_view(*nonce)));
      EXPECT_TRUE(DeriveLongTermKey(server_.user(), server_.realm(), password, &key));
      // Has to be the last attribute added, as the HMAC covers only what stands before it.
      EXPECT_TRUE(request.AppendIntegrity(kStunAttrMessageIntegrity, kStunMessageIntegritySize, key));
    }
    auto answer = Exchange(request);
    // The answer is checked with the key that signed the request. Without a nonce there is no key,
    // and last_check_ keeps its earlier value.
    if (answer && nonce) last_check_ = answer->CheckIntegrity(key);
    return answer;
  }

  TurnServer server_;
  int fd_ = -1;
  sockaddr_in local_{};
  IntegrityStatus last_check_ = IntegrityStatus::kNotChecked;
};

TEST_F(StunServerTest, BindingAnswersTheSocketsAddress) {
  StunMessage request(kStunBindingRequest);
  std::unique_ptr<StunMessage> answer = Exchange(request);
  ASSERT_TRUE(answer) << "no answer from the STUN server";
  EXPECT_EQ(answer->type(), kStunBindingSuccessResponse);
  const SocketAddressAttribute* mapped = answer->GetAddress(kStunAttrXorMappedAddress);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->address().ip.ToString(), "127.0.0.1");
  // local_ holds the port in network byte order, the parsed address in host order.
  EXPECT_EQ(mapped->address().port, ntohs(local_.sin_port));
}

TEST_F(StunServerTest, AllocateNeedsTheLongTermCredentials) {
  std::unique_ptr<StunMessage> challenge = Allocate(nullptr, "");
  ASSERT_TRUE(challenge) << "no answer from the TURN server";
  EXPECT_EQ(challenge->type(), kStunAllocateErrorResponse);
  ASSERT_TRUE(challenge->GetErrorCode());
  EXPECT_EQ(challenge->GetErrorCode()->code(), 401);
  ASSERT_TRUE(challenge->GetRawBytes(kStunAttrRealm));
  EXPECT_EQ(challenge->GetRawBytes(kStunAttrRealm)->text(), server_.realm());
  ASSERT_TRUE(challenge->GetRawBytes(kStunAttrNonce));
  // The nonce from the challenge serves both signed requests below.
  const std::string nonce = challenge->GetRawBytes(kStunAttrNonce)->text();

  // Signing with another password gives another key, so the server's own HMAC differs and it
  // answers 401 again.
  std::unique_ptr<StunMessage> wrong = Allocate(&nonce, server_.password() + "x");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->type(), kStunAllocateErrorResponse);
  ASSERT_TRUE(wrong->GetErrorCode());
  EXPECT_EQ(wrong->GetErrorCode()->code(), 401);

  std::unique_ptr<StunMessage> granted = Allocate(&nonce, server_.password());
  ASSERT_TRUE(granted);
  // A success response has no error code, so the reason is looked up only if there is one.
  ASSERT_EQ(granted->type(), kStunAllocateSuccessResponse)
      << (granted->GetErrorCode() ? granted->GetErrorCode()->reason() : "");
  // The server signs its answer with the same long-term key, so this shows that both sides derived
  // it alike.
  EXPECT_EQ(last_check_, IntegrityStatus::kValid);
  ASSERT_TRUE(granted->GetAddress(kStunAttrXorRelayedAddress));
  EXPECT_EQ(granted->GetAddress(kStunAttrXorRelayedAddress)->address().ip.ToString(), "127.0.0.1");
}

}  // namespace
}  // namespace rtc
