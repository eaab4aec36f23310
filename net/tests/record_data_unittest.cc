/*
 * Writes DNS record data byte by byte and checks which bytes the parsers accept, what typed values
 * come out and when two records count as equal. OneRecord wraps data in a minimal message so that
 * it passes through RecordReader and ParsedRecord::Create, while Https and Param compose data
 * handed straight to the HTTPS record classes. A refusal shows as a null result. The last test
 * walks a stored response and compares it with a JSON description of the same records.
 */
#include "net/dns/record_data.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include "net/base/big_endian.h"
#include "net/dns/https_record_data.h"
#include "net/dns/opt_record_data.h"
#include "net/tests/test_util.h"

namespace net::dns {
namespace {

using namespace std::string_literals;

// A message holding one record of `type` with `data`, owned by "a", read back through a reader.
struct OneRecord {
  OneRecord(uint16_t type, const std::string& data, uint16_t klass = 1) {
    // The owner name starts at offset 12, right after the blank header. Data below can therefore
    // end in "\300\14", a compression pointer to offset 12 (octal 14), which reads as "a".
    bytes = std::string(12, '\0') + "\1a\0"s;
    AppendU16(&bytes, type);
    AppendU16(&bytes, klass);
    AppendU32(&bytes, 60);
    // The length is taken from the data, so the record itself is well framed and a "short" case is
    // short inside its data.
    AppendU16(&bytes, static_cast<uint16_t>(data.size()));
    bytes += data;
  }
  // The tests call this on a temporary, so the record outlives `bytes` and must not refer back to
  // them.
  std::unique_ptr<ParsedRecord> Parse() const {
    RecordReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 12, 1);
    return ParsedRecord::Create(&reader, base::Time::FromUnixMicros(42));
  }
  std::string bytes;
};

TEST(ParsedRecordTest, ChecksDataOfEachType) {
  // Wire details behind some rows: "\300\377" points to offset 255, past the end of this 27-byte
  // message. The type 41 row announces an option of 5 bytes and brings 2. The type 47 row with
  // "\x21" claims a 33-byte bitmap, one more than the 32 a window block can hold. Empty TXT data
  // is accepted, while an empty CNAME is not.
  const struct {
    uint16_t type;
    std::string data;
    bool parses;
  } cases[] = {
      {1, "\300\0\2\1"s, true},
      {1, "\300\0\2\1\5"s, false},
      {28, "\x20\1\x0d\xb8"s, false},
      {28, std::string(16, '\1'), true},
      {5, "\3www\300\14"s, true},  // the pointer reaches back to the owner name
      {5, ""s, false},
      {12, "\300\377"s, false},
      {33, "\0\1\0\2\0\3\0"s, true},  // root target
      {33, "\0\1\0\2\0"s, false},
      {16, "\3abc"s, true},
      {16, "\3ab"s, false},
      {16, ""s, true},
      {41, "\0\x0a\0\5ab"s, false},
      {47, "\0\0\1\x40"s, true},
      {47, "\0\0\0"s, false},  // bitmap length 0
      {47, "\0\0\x21"s + std::string(33, '\0'), false},
      {47, "\0\1\1\x40"s, false},   // window block 1
      {47, "\0\0\2\x40"s, false},   // shorter than its length byte says
      {65, "\0\1\0"s, true},
      {65, "\0"s, false},
      {99, "anything"s, true},
  };
  for (const auto& c : cases) {
    auto record = OneRecord(c.type, c.data).Parse();
    EXPECT_EQ(record != nullptr, c.parses) << c.type << " " << testing::PrintToString(c.data);
    if (record) {
      EXPECT_EQ(record->name(), "a");
      EXPECT_EQ(record->ttl(), 60u);
      EXPECT_EQ(record->time_created(), base::Time::FromUnixMicros(42));
      // Type 99 has no typed data here: the record is still created, with a null data().
      EXPECT_EQ(record->data() != nullptr, c.type != 99);
    }
  }
}

TEST(ParsedRecordTest, ReadsTypedValues) {
  auto txt = OneRecord(16, "\3abc\0\2de"s).Parse();
  ASSERT_TRUE(txt && txt->rdata<TxtRecordData>());
  // Each text follows its own length byte, and a length of 0 yields an empty string that is kept.
  // That is why the single zero byte below gives a list of one empty string, not an empty list.
  EXPECT_EQ(txt->rdata<TxtRecordData>()->texts(), (std::vector<std::string>{"abc", "", "de"}));
  auto empty_string = OneRecord(16, "\0"s).Parse();
  EXPECT_EQ(empty_string->rdata<TxtRecordData>()->texts(), std::vector<std::string>{""});

  auto cname = OneRecord(5, "\3www\300\14"s).Parse();
  EXPECT_EQ(cname->rdata<CnameRecordData>()->cname(), "www.a");
  // Asking for a type other than the one held gives null, so callers can use rdata to test the
  // type.
  EXPECT_FALSE(cname->rdata<PtrRecordData>());

  auto srv = OneRecord(33, "\0\1\0\2\0\3\3srv\0"s).Parse();
  const auto* srv_data = srv->rdata<SrvRecordData>();
  EXPECT_EQ(srv_data->priority(), 1);
  EXPECT_EQ(srv_data->weight(), 2);
  EXPECT_EQ(srv_data->port(), 3);
  EXPECT_EQ(srv_data->target(), "srv");

  // After the root name come window 0, length 1 and the byte 0x40, binary 01000000. Bits count
  // from the most significant, so the one set is bit 1. A single byte covers types 0 to 7, and a
  // question about type 28 must answer false without reading further.
  auto nsec = OneRecord(47, "\0\0\1\x40"s).Parse();
  const auto* bits = nsec->rdata<NsecRecordData>();
  EXPECT_TRUE(bits->GetBit(1));   // type A
  EXPECT_FALSE(bits->GetBit(0));
  EXPECT_FALSE(bits->GetBit(2));
  EXPECT_FALSE(bits->GetBit(28));  // past the bitmap
}

TEST(ParsedRecordTest, Equality) {
  // The two classes differ in the top bit, which multicast DNS uses as the cache-flush flag. The
  // multicast comparison leaves it out; the other compares the whole class.
  auto flushed = OneRecord(1, "\300\0\2\1"s, 0x8001).Parse();
  auto plain = OneRecord(1, "\300\0\2\1"s, 0x0001).Parse();
  EXPECT_TRUE(flushed->IsEqual(*plain, /*is_multicast=*/true));
  EXPECT_FALSE(flushed->IsEqual(*plain, /*is_multicast=*/false));
  EXPECT_FALSE(plain->IsEqual(*OneRecord(1, "\300\0\2\2"s).Parse(), false));
  // Without typed data the differing bytes "x" and "y" play no part, but the type number still
  // does, as the next line shows.
  EXPECT_TRUE(OneRecord(99, "x"s).Parse()->IsEqual(*OneRecord(99, "y"s).Parse(), false));
  EXPECT_FALSE(OneRecord(99, "x"s).Parse()->IsEqual(*OneRecord(98, "x"s).Parse(), false));
  // Different types of data are never equal, even when their bytes agree.
  EXPECT_FALSE(OneRecord(5, "\1b\0"s).Parse()->IsEqual(*OneRecord(12, "\1b\0"s).Parse(), false));
  EXPECT_TRUE(OneRecord(16, "\1b"s).Parse()->IsEqual(*OneRecord(16, "\1b"s).Parse(), false));
  // The texts are {"b"} against {"b", ""}: a trailing empty string counts as a difference.
  EXPECT_FALSE(OneRecord(16, "\1b"s).Parse()->IsEqual(*OneRecord(16, "\1b\0"s).Parse(), false));
}

// HTTPS record data: priority, target and parameters.
std::string Https(uint16_t priority, const std::string& target_wire, const std::string& params) {
  // Target and parameters are appended as given. That lets a test leave a name unfinished, repeat
  // a key or put keys out of order.
  std::string data;
  AppendU16(&data, priority);
  return data + target_wire + params;
}
// The length always fits the value, so a parameter with a false length has to be spelled out by
// hand, as in "\0\1\0\5\2h2": key 1 claims 5 bytes and has 3.
std::string Param(uint16_t key, const std::string& value) {
  std::string out;
  AppendU16(&out, key);
  AppendU16(&out, static_cast<uint16_t>(value.size()));
  return out + value;
}

TEST(HttpsRecordDataTest, ParsesBothForms) {
  // Priority 0 selects the alias form, and parameters after the target do not prevent it. The two
  // checks below show that each class refuses the other's priority.
  auto alias = HttpsRecordData::Create(AsBytes(Https(0, "\3alt\0"s, Param(1, "\2h2"s))));
  ASSERT_TRUE(alias && alias->IsAlias());
  EXPECT_EQ(alias->AsAlias()->alias_name(), "alt");
  EXPECT_FALSE(HttpsServiceRecordData::Parse(AsBytes(Https(0, "\3alt\0"s, ""))));
  EXPECT_FALSE(HttpsAliasRecordData::Parse(AsBytes(Https(1, "\3alt\0"s, ""))));

  // The smallest service form: priority 1, the root name and no parameters. The default ALPN holds
  // unless key 2 is present.
  auto bare = HttpsRecordData::Create(AsBytes(Https(1, "\0"s, "")));
  ASSERT_TRUE(bare && !bare->IsAlias());
  EXPECT_TRUE(bare->AsService()->default_alpn());
  EXPECT_FALSE(bare->AsService()->port());
  EXPECT_TRUE(bare->AsService()->alpn_ids().empty());
  EXPECT_EQ(bare->AsService()->service_name(), "");

  // Keys have to ascend, so the order of these calls matters. Key 0 lists key 1 as mandatory, key
  // 2 has no value and switches the default ALPN off, and the port bytes give 0x20 * 256 + 0xfb =
  // 8443. Keys 8 and 9 are not interpreted and come back as raw bytes.
  std::string all = Param(0, "\0\1"s) + Param(1, "\2h2\2h3"s) + Param(2, "") + Param(3, "\x20\xfb"s) +
                    Param(4, "\300\0\2\1"s) + Param(5, "ech!"s) + Param(6, std::string(15, '\0') + "\1"s) +
                    Param(8, "x"s) + Param(9, "yz"s);
  auto service = HttpsServiceRecordData::Parse(AsBytes(Https(3, "\3svc\0"s, all)));
  ASSERT_TRUE(service);
  EXPECT_EQ(service->priority(), 3);
  EXPECT_EQ(service->service_name(), "svc");
  EXPECT_EQ(service->mandatory_keys(), std::set<uint16_t>{1});
  EXPECT_EQ(service->alpn_ids(), (std::vector<std::string>{"h2", "h3"}));
  EXPECT_FALSE(service->default_alpn());
  EXPECT_EQ(service->port(), 8443);
  EXPECT_EQ(service->ipv4_hint(), std::vector<IPAddress>{IPAddress(192, 0, 2, 1)});
  EXPECT_EQ(service->ech_config(), "ech!");
  EXPECT_EQ(service->ipv6_hint(), std::vector<IPAddress>{*IPAddress::FromLiteral("::1")});
  EXPECT_EQ(service->unparsed_params(), (std::map<uint16_t, std::string>{{8, "x"}, {9, "yz"}}));
  // Keys 8 and 9 are unknown but not listed as mandatory, so they do not make the record
  // incompatible.
  EXPECT_TRUE(service->IsCompatible());
}

TEST(HttpsRecordDataTest, RefusesMalformedParameters) {
  // A valid root target, so that a refusal in the loop can come from the parameters alone.
  const std::string target = "\0"s;
  const struct {
    const char* what;
    std::string params;
  } cases[] = {
      {"empty alpn identifier", Param(1, "\2h2\0"s)},
      {"alpn running past its value", Param(1, "\3h2"s)},
      {"empty alpn value", Param(1, "")},
      {"no-default-alpn with a value", Param(2, "x")},
      {"port of three bytes", Param(3, "\1\2\3"s)},
      {"repeated key", Param(1, "\2h2"s) + Param(1, "\2h3"s)},
      {"decreasing keys", Param(3, "\1\273"s) + Param(1, "\2h2"s)},
      {"decreasing unknown keys", Param(9, "") + Param(8, "")},
      {"ipv4hint not a multiple of 4", Param(4, "\1\2\3"s)},
      {"ipv6hint not a multiple of 16", Param(6, std::string(17, '\0'))},
      {"mandatory listing itself", Param(0, "\0\0"s)},
      {"mandatory out of order", Param(0, "\0\3\0\1"s)},
      {"truncated parameter", "\0\1\0\5\2h2"s},
      {"truncated key", "\0"s},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(HttpsServiceRecordData::Parse(AsBytes(Https(1, target, c.params)))) << c.what;
  }
  // The alias form checks the order of its parameters too: key 3 before key 1 is refused.
  EXPECT_FALSE(HttpsAliasRecordData::Parse(AsBytes(Https(0, target, Param(3, "") + Param(1, "")))));
  EXPECT_FALSE(HttpsRecordData::Create(AsBytes(Https(1, "\3svc"s, ""))));  // incomplete name
}

// `a` and `b` differ in the value of key 8 alone and still compare equal, so uninterpreted
// parameters do not count; the ALPN list does. Service against alias is checked from both sides
// because either class may be the one doing the comparison.
TEST(HttpsRecordDataTest, Equality) {
  auto a = HttpsServiceRecordData::Parse(AsBytes(Https(1, "\0"s, Param(1, "\2h2"s) + Param(8, "x"))));
  auto b = HttpsServiceRecordData::Parse(AsBytes(Https(1, "\0"s, Param(1, "\2h2"s) + Param(8, "y"))));
  auto c = HttpsServiceRecordData::Parse(AsBytes(Https(1, "\0"s, Param(1, "\2h3"s))));
  auto alias = HttpsAliasRecordData::Parse(AsBytes(Https(0, "\0"s, "")));
  EXPECT_TRUE(a->IsEqual(*b));
  EXPECT_FALSE(a->IsEqual(*c));
  EXPECT_FALSE(a->IsEqual(*alias));
  EXPECT_FALSE(alias->IsEqual(*a));
  EXPECT_TRUE(alias->IsEqual(*HttpsAliasRecordData::Parse(AsBytes(Https(0, "\0"s, "")))));
  // Compatibility: mandatory keys must be ones we interpret.
  auto unknown_mandatory = HttpsServiceRecordData::Parse(AsBytes(Https(1, "\0"s, Param(0, "\0\x09"s) + Param(9, ""))));
  // An unknown mandatory key is not malformed data: the record parses, and IsCompatible is what
  // tells a caller not to use it.
  ASSERT_TRUE(unknown_mandatory);
  EXPECT_FALSE(unknown_mandatory->IsCompatible());
}

// The HTTPS records dnspython wrote read back with the values dnspython reads from them.
TEST(HttpsRecordDataTest, ReadsRecordsAsDnspythonWroteThem) {
  ResponseMessage response = test::ResponseFromBytes(test::ReadFixture("https_params.bin"));
  // The response is parsed against a query, so name and type here have to match the question in
  // the fixture.
  auto query = test::MakeQuery("example.com", 65);
  ASSERT_TRUE(response.InitParse(response.buffer_size(), *query));
  Json::Value expected;
  ASSERT_TRUE(Json::Reader().parse(test::ReadFixture("https_params.json"), expected));
  ASSERT_EQ(response.answer_count(), expected.size());

  // Records are paired by priority, not by position, so the two fixtures may list them in
  // different orders. Priorities must be unique in the JSON, since a repeated one would overwrite
  // the earlier entry. The pointers lead into `expected`, which must stay unchanged while the map
  // is in use.
  std::map<uint16_t, const Json::Value*> by_priority;
  for (const Json::Value& entry : expected) by_priority[static_cast<uint16_t>(entry["priority"].asUInt())] = &entry;
  RecordReader reader = response.Parser();
  for (size_t i = 0; i < response.answer_count(); ++i) {
    // Parsing moves the reader on to the next record, so this must run exactly once per answer.
    auto record = ParsedRecord::Create(&reader, base::Time());
    ASSERT_TRUE(record);
    const auto* https = record->rdata<HttpsRecordData>();
    ASSERT_TRUE(https && https->AsService());
    const HttpsServiceRecordData& service = *https->AsService();
    ASSERT_TRUE(by_priority.contains(service.priority()));
    const Json::Value& want = *by_priority[service.priority()];
    SCOPED_TRACE(service.priority());
    EXPECT_EQ(service.service_name(), want["target"].asString());
    std::vector<std::string> alpn;
    // Iterating over a missing or null JSON member runs zero times, so a parameter left out of the
    // JSON is expected as an empty list. The address hints and mandatory keys below rely on the
    // same.
    for (const auto& id : want["alpn"]) alpn.push_back(id.asString());
    EXPECT_EQ(service.alpn_ids(), alpn);
    // The JSON states the opposite of the accessor, hence the negation.
    EXPECT_EQ(service.default_alpn(), !want["no_default_alpn"].asBool());
    if (want["port"].isNull()) {
      EXPECT_FALSE(service.port());
    } else {
      EXPECT_EQ(service.port(), want["port"].asUInt());
    }
    std::string ech_hex;
    // With a signed char, bytes from 0x80 up would be negative and `ch >> 4` would index before
    // the table. As unsigned, 0xfb gives "fb".
    for (unsigned char ch : service.ech_config()) {
      static constexpr char kHex[] = "0123456789abcdef";
      ech_hex += kHex[ch >> 4];
      ech_hex += kHex[ch & 15];
    }
    EXPECT_EQ(ech_hex, want["ech"].asString());
    std::vector<std::string> v4, v6;
    for (const auto& address : service.ipv4_hint()) v4.push_back(address.ToString());
    for (const auto& address : service.ipv6_hint()) v6.push_back(address.ToString());
    std::vector<std::string> want_v4, want_v6;
    for (const auto& a : want["ipv4hint"]) want_v4.push_back(a.asString());
    for (const auto& a : want["ipv6hint"]) want_v6.push_back(a.asString());
    EXPECT_EQ(v4, want_v4);
    EXPECT_EQ(v6, want_v6);
    // A set, so the order in which the JSON lists the mandatory keys does not matter, unlike the
    // address lists above.
    std::set<uint16_t> mandatory;
    for (const auto& k : want["mandatory"]) mandatory.insert(static_cast<uint16_t>(k.asUInt()));
    EXPECT_EQ(service.mandatory_keys(), mandatory);
  }
}

}  // namespace
}  // namespace net::dns
