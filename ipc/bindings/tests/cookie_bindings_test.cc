// The cookie records and interfaces and the request-event observer: the ranges and rules the
// readers keep, the reply flags of the synchronous methods, the order of changes on one listener,
// the observer's fourteen methods, and the corpus payloads of the cookie records.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/waitable_event.h"
#include "ipc/bindings/cookies/bindings.h"
#include "ipc/bindings/cookies/cookie_store_records.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/service_block.h"
#include "ipc/bindings/tests/checked_read_table.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"
#include "net/base/url_host.h"

namespace ipc::bindings {
namespace {

// Overwrites four bytes at `at`, counted from the start of the message with its header included.
// There is no bounds check, so `at` must leave four bytes inside the message. The tests use it to
// put into a finished message a code that its writer was not asked to write.
void Put32(Message* m, uint64_t at, uint32_t value) { std::memcpy(m->data() + at, &value, 4); }
uint32_t Get32(const Message& m, uint64_t at) {
  uint32_t value = 0;
  std::memcpy(&value, m.data() + at, 4);
  return value;
}
// The struct a pointer field leads to.
uint64_t Follow(const Message& m, uint64_t field) {
  // Takes the position of a pointer field and gives the position of what it points to, both
  // counted from the start of the message.
  uint64_t relative = 0;
  std::memcpy(&relative, m.data() + field, 8);
  // A pointer holds the distance from its own field, so a field at 40 holding 16 leads to 56. A
  // stored 0 is the null pointer. Returning 0 for it cannot be mistaken for a target, because
  // position 0 is the message header.
  return relative == 0 ? 0 : field + relative;
}

// The record the cookie tests start from; it reads back as it stands. `secure` keeps its default,
// which the row "same-site none without secure" relies on being false, so a test that needs a
// secure cookie has to set it.
CookieRecord GoodCookie() {
  CookieRecord cookie;
  cookie.name = "a";
  cookie.value = "1";
  cookie.domain = "a.test";
  cookie.path = "/";
  cookie.creation = 13300000000000000;
  return cookie;
}

// A listed cookie of a plain host that the factory accepts, for tests to change one field of.
net::CanonicalCookie PlainListedCookie() {
  // The listing's counterpart of GoodCookie. It is secure and lax, so when a test replaces one
  // text, that text alone decides whether the cookie is accepted.
  net::CanonicalCookie cookie;
  cookie.name = "n";
  cookie.value = "v";
  cookie.domain = "a.test";
  cookie.path = "/";
  cookie.secure = true;
  cookie.same_site = net::CookieSameSite::kLax;
  return cookie;
}

// A record written on its own into a message; `at` is its struct.
template <typename Record, uint32_t (*Write)(Record&, PayloadFragment*)>
struct Written {
  // Writes the record as soon as the object is made. The record is taken by value because the
  // writers take a non-const reference, so whatever a writer does to it stays out of the caller's
  // copy. Several tests rely on this when they write the same record twice.
  explicit Written(Record record) {
    PayloadFragment fragment{&message};
    Write(record, &fragment);
    // The writer leaves the struct's position in the fragment. Tests add a field's offset to `at`
    // to patch it, for example `at + 76` for the same-site code of a cookie.
    at = static_cast<uint64_t>(fragment.offset);
  }
  template <bool (*Read)(const PayloadReader&, uint64_t, Record*)>
  bool ReadBack(Record* out) {
    // A new reader is made for each call, so a test can read, patch the message and read again
    // without anything left from the first pass.
    PayloadReader reader(&message);
    return Read(reader, at, out);
  }
  Message message{0, 0};
  uint64_t at = 0;
};
using WrittenCookie = Written<CookieRecord, SerializeCookieRecord>;
using WrittenResult = Written<CookieAccessResult, SerializeCookieAccessResult>;
using WrittenChange = Written<CookieChangeRecord, SerializeCookieChangeRecord>;
using WrittenContext = Written<CookieSiteContext, SerializeCookieSiteContext>;
using WrittenCollection = Written<CookiePartitionKeyCollection, SerializeCookiePartitionKeyCollection>;
using WrittenEntry = Written<CookieOrLineWithAccess, SerializeCookieOrLineWithAccess>;

// Each row breaks the cookie in one of two ways: `change` edits the record before it is written,
// or `offset` and `value` overwrite a word of the finished struct. The second way lets a code
// reach the reader without the writer having had a say in it.
TEST(CookieRecordsTest, CookieFieldsOutsideTheirRangesOrRefusedByTheFactoryFailTheRead) {
  struct Case {
    const char* what;
    uint32_t offset;  // 0: leave the struct as written
    uint32_t value;
    std::function<void(CookieRecord*)> change;
    bool reads;
  };
  const Case cases[] = {
      {"as written", 0, 0, nullptr, true},
      {"same-site -1 (unspecified)", 76, static_cast<uint32_t>(-1), nullptr, true},
      {"same-site 2 (strict)", 76, 2, nullptr, true},
      {"same-site 3", 76, 3, nullptr, false},
      {"same-site -2", 76, static_cast<uint32_t>(-2), nullptr, false},
      {"code P 2", 80, 2, nullptr, true},
      {"code P 3", 80, 3, nullptr, false},
      {"code S 3", 84, 3, nullptr, false},
      {"a name the factory refuses", 0, 0, [](CookieRecord* c) { c->name = "a;b"; }, false},
      {"a secure __Host- cookie with a domain", 0, 0,
       [](CookieRecord* c) {
         // A `__Host-` name demands a secure cookie with the path "/" and no domain of its own.
         // Secure is set and the path is already "/", so the leading dot, which marks a domain
         // cookie, is the one thing left to refuse.
         c->name = "__Host-x";
         c->secure = true;
         c->domain = ".a.test";
       },
       false},
      {"same-site none without secure", 76, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CookieRecord cookie = GoodCookie();
    if (c.change) c.change(&cookie);
    WrittenCookie written(cookie);
    // Offset 0 can stand for "no patch" because the first word of the struct is its size, not a
    // field these rows want to change.
    if (c.offset != 0) Put32(&written.message, written.at + c.offset, c.value);
    CookieRecord out;
    EXPECT_EQ(written.ReadBack<ReadCookieRecord>(&out), c.reads);
  }
}

// The factory checks a cookie against the URL its domain and path make; a domain with a byte that
// ends the URL's host would have the cookie made for part of it only ("a./;st" became domain "a."
// with path "/;st", which the factory then refused when it came back). Both readers refuse such a
// domain; the hosts a URL keeps whole still read.
TEST(CookieRecordsTest, ADomainThatIsNotItsUrlsWholeHostFailsBothReads) {
  const struct {
    const char* domain;
    const char* path;
    bool reads;
  } cases[] = {
      {"a./;st", "", false},       {"a./;st", "/", false},   {"b.test@a.test", "/", false},
      {"a.test#b", "/", false},    {"a.test?b", "/", false}, {"a.test\\b", "/", false},
      {"a.test/b", "", false},     {".b.test/x", "/", false}, {"[::1]:8080", "/", false},
      {"[::1]]", "/", false},      {"a.test", "", true},     {".a.test", "/", true},
      {"A.Test", "/", true},       {"[::1]", "/", true},     {"::1", "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain + std::string(" ") + c.path);
    CookieRecord cookie = GoodCookie();
    cookie.domain = c.domain;
    cookie.path = c.path;
    cookie.secure = true;
    // Three routes must give the same verdict on the same texts: the factory called directly, the
    // reader of a single cookie record, and the reader of the listing's reply. A rule changed in
    // one of them alone fails here.
    EXPECT_EQ(CanonicalCookieFromRecord(cookie, nullptr) != nullptr, c.reads);
    WrittenCookie written(cookie);
    CookieRecord out;
    EXPECT_EQ(written.ReadBack<ReadCookieRecord>(&out), c.reads);

    Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
    SerializeCookieService_ListAllCookies_ResponseParams(&reply, {CanonicalCookieFieldsOf(cookie)});
    PayloadReader reader(&reply, /*claims=*/true);
    CookieService_ListAllCookies_ResponseParams read;
    ASSERT_EQ(ReadCookieService_ListAllCookies_ResponseParams(reader, &read), c.reads);
    // A refused cookie leaves nothing to send again. An accepted one is written out in the form
    // the reader gave it, and the second read must return it unchanged. So "A.Test" may be
    // rewritten on the first read but not on the second.
    if (!c.reads) continue;
    // What reads is the factory's form, which reads again as it is.
    Message again(kCookieService_ListAllCookiesId, kMessageIsResponse);
    SerializeCookieService_ListAllCookies_ResponseParams(&again, read.cookies);
    PayloadReader again_reader(&again, /*claims=*/true);
    CookieService_ListAllCookies_ResponseParams back;
    ASSERT_TRUE(ReadCookieService_ListAllCookies_ResponseParams(again_reader, &back));
    EXPECT_EQ(back.cookies, read.cookies);
  }
}

// Uses one record twice, first without and then with a partition key. The factory normalises the
// fields it knows, while the others must come through the read untouched.
TEST(CookieRecordsTest, ACookieReadsBackWithTheFactorysFormsAndItsPartitionKey) {
  CookieRecord cookie = GoodCookie();
  cookie.domain = ".A.Test";
  cookie.path = "";
  cookie.port = 8080;
  cookie.last_update = 5;
  {
    WrittenCookie written(cookie);
    // The pointer to the partition key sits 88 bytes into the struct. An absent key is a null
    // pointer there, not an empty key struct.
    EXPECT_EQ(Follow(written.message, written.at + 88), 0u);
    CookieRecord out;
    ASSERT_TRUE(written.ReadBack<ReadCookieRecord>(&out));
    EXPECT_EQ(out.domain, ".a.test") << "the factory's lower case";
    EXPECT_EQ(out.path, "/") << "the default path";
    EXPECT_FALSE(out.partition_key.has_value());
    EXPECT_EQ(out.port, 8080) << "fields the factory does not know stay as read";
    EXPECT_EQ(out.last_update, 5);
  }
  // `cookie` still holds the texts it was given above, because the first write and read worked on
  // copies. Only the key is new in this second round.
  cookie.partition_key.emplace();
  cookie.partition_key->site = "https://top.test";
  cookie.partition_key->nonce = Token{1, 2};
  WrittenCookie written(cookie);
  CookieRecord out;
  ASSERT_TRUE(written.ReadBack<ReadCookieRecord>(&out));
  ASSERT_TRUE(out.partition_key.has_value());
  EXPECT_EQ(out.partition_key->site, "https://top.test");
  EXPECT_EQ(out.partition_key->nonce, (Token{1, 2}));
}

// The record's reading step checks a cookie of a plain host name in place; it must accept, refuse
// and rewrite exactly as the checked factory on the record's URL does. Every host, name and value,
// path, secure flag and same-site level is crossed with every other; the hosts that are not plain
// must reach the factory.
TEST(CookieRecordsTest, TheInPlaceCheckOfAPlainHostAgreesWithTheFactory) {
  struct Host {
    std::string domain;
    // Says whether the in-place check must judge this host itself. False does not mean refused: it
    // means the check must answer kNotPlain and leave the cookie to the factory, which may still
    // accept it, as it does "A.Test" and "[::1]".
    bool plain;
  };
  // 1100 bytes in one label, so the domain is longer than 1024 bytes. Such a host still counts as
  // plain, which means the in-place check has to reach the factory's verdict on an overlong domain
  // without its help.
  const std::string long_label(1100, 'a');
  const Host hosts[] = {
      {"a.test", true},         {".a.test", true},       {"com", true},           {".com", true},
      {".co.uk", true},         {"x.co.uk", true},       {"a-b_c.test", true},    {"a.test.", true},
      {".a.test.", true},       {"a..test", true},       {".a", true},            {"localhost", true},
      {long_label + ".test", true}, {"." + long_label + ".test", true},
      {"", false},              {".", false},            {"..a.test", false},     {"a.test..", false},
      {"A.Test", false},        {".A.test", false},      {"1.2.3.4", false},      {".1.2.3.4", false},
      {"a.0x1f", false},        {"a.1b", false},         {"a.test.1", false},     {"::1", false},
      {"[::1]", false},         {"a%41.test", false},    {"a\tb.test", false},    {"a b.test", false},
      {"a.test:80", false},     {"u@a.test", false},     {"a/b.test", false},     {"a\\b.test", false},
      {"a?b.test", false},      {"\xc3\xa9.test", false}, {"a\x01.test", false},
  };
  // The two long values stand on either side of the usual 4096-byte limit on name and value
  // together: one byte of name with 4095 of value makes 4096, with 4096 it makes 4097. The prefix
  // names come in two spellings, and "__Hostx" lacks the dash that would make it a prefix.
  const std::pair<std::string, std::string> names[] = {
      {"a", "1"},       {"", "1"},        {"a", ""},         {"", ""},          {"a=b", "1"},
      {"a;b", "1"},     {"a", "1;2"},     {"a", "1=2"},      {" a", "1"},       {"a ", "1"},
      {"a", " 1"},      {"a", "1\t"},     {"a\tb", "1"},     {"a\x01", "1"},    {"a", "\x7f"},
      {"a", std::string(4095, 'v')},      {"a", std::string(4096, 'v')},
      {"__Secure-x", "1"}, {"__secure-x", "1"}, {"__Host-x", "1"}, {"__HOST-x", "1"}, {"__Hostx", "1"},
  };
  // The last two paths are 1024 and 1025 bytes long with their slash, on either side of the usual
  // 1024-byte limit for a cookie attribute. The others mix missing slashes, control bytes, and
  // characters that mean something in a URL but are plain bytes in a path.
  const std::string paths[] = {"",     "/",    "/p",   "p",      "/a;b",   "/a\x01", "/a\tb", "/a\nb",
                               "/a ",  "/a?b", "/a#\x01", "\\a", "//a",    "/\xc3\xa9", "?a", "/" + std::string(1023, 'p'),
                               "/" + std::string(1024, 'p')};
  int plain_accepted = 0, plain_refused = 0;
  // The full cross is 37 hosts, 22 name and value pairs, 17 paths, 2 secure flags and 6 same-site
  // levels: 166,056 records. One more entry in any list multiplies the run, not adds to it.
  for (const Host& host : hosts) {
    for (const auto& [name, value] : names) {
      for (const std::string& path : paths) {
        for (const bool secure : {false, true}) {
          // -2 and 3 lie just outside the codes a cookie can have. They are here for the
          // comparison with the factory and are skipped before the direct call of the in-place
          // check below.
          for (const int32_t same_site : {-2, -1, 0, 1, 2, 3}) {
            // Value and path are cut to eight bytes in the trace, which keeps a failure on a
            // 4096-byte value readable.
            SCOPED_TRACE(::testing::Message() << "domain \"" << host.domain << "\" name \"" << name << "\" value \""
                                            << value.substr(0, 8) << "\" path \"" << path.substr(0, 8) << "\" secure "
                                            << secure << " same-site " << same_site);
            CookieRecord record = GoodCookie();
            record.name = name;
            record.value = value;
            record.domain = host.domain;
            record.path = path;
            record.secure = secure;
            record.same_site = same_site;
            // These fields get values that differ from one another and do not decide acceptance in
            // this table. A reading step that dropped one or exchanged two of them would show up
            // in the comparison of whole records below.
            record.expiry = 13400000000000000;
            record.last_access = 13300000000000001;
            record.http_only = true;
            record.priority = 2;
            record.port = 443;
            // The reading step as it was: the factory's forms of the fields it knows.
            CookieRecord expected = record;
            // The factory's verdict is the reference. When it makes a cookie, the fields it knows
            // are copied from its result into `expected`. `port` is not among them, so it must
            // come out of the reading step as it went in.
            std::unique_ptr<net::CanonicalCookie> made = CanonicalCookieFromRecord(record, nullptr);
            if (made) {
              const CookieRecord from_factory = CookieRecordFromCanonical(*made);
              expected.name = from_factory.name;
              expected.value = from_factory.value;
              expected.domain = from_factory.domain;
              expected.path = from_factory.path;
              expected.same_site = from_factory.same_site;
              expected.priority = from_factory.priority;
              expected.secure = from_factory.secure;
              expected.http_only = from_factory.http_only;
              expected.party_scoped = from_factory.party_scoped;
              expected.expiry = from_factory.expiry;
              expected.last_access = from_factory.last_access;
              expected.creation = from_factory.creation;
            }
            // FinishCookieRecord rewrites the record it is given, so it works on a copy and
            // `record` keeps the original texts for the direct check below. After a refusal the
            // content of the copy is not compared.
            CookieRecord read = record;
            ASSERT_EQ(FinishCookieRecord(&read), made != nullptr);
            if (made) { EXPECT_EQ(read, expected); }
            // From here on the level is cast to the enum, so codes outside -1 to 2 stop here.
            // Their refusal has already been compared with the factory's.
            if (same_site < -1 || same_site > 2) continue;
            // The check may rewrite the domain and the path through these pointers, so it gets
            // copies of its own.
            std::string domain = record.domain, in_place_path = record.path;
            const net::CookieFieldsVerdict verdict = net::SanitizeCookieFieldsOfPlainHost(
                name, value, &domain, &in_place_path, secure, static_cast<net::CookieSameSite>(same_site));
            // Whether a host is plain must not depend on the other fields. The name "a;b" on the
            // host "A.Test" has to give kNotPlain and not kRefused, or the factory would not be
            // asked about a cookie the check has no right to judge.
            ASSERT_EQ(verdict != net::CookieFieldsVerdict::kNotPlain, host.plain);
            if (verdict == net::CookieFieldsVerdict::kAccepted) ++plain_accepted;
            if (verdict == net::CookieFieldsVerdict::kRefused) ++plain_refused;
          }
        }
      }
    }
  }
  // Both outcomes of the in-place check are reached, so the agreement above is not the factory's alone.
  EXPECT_GT(plain_accepted, 0);
  EXPECT_GT(plain_refused, 0);
}

// The in-place check looks at a field's bytes several at a time: every byte value, at the start,
// the middle and the end of fields of every length up to past two words, is judged as the factory
// judges it, and a host (a domain cookie's without its dot) is plain exactly when IsPlainHostName
// says so.
TEST(CookieRecordsTest, TheInPlaceCheckJudgesEveryByteAnywhereInAFieldAsTheFactoryDoes) {
  // Four fields, 20 lengths, three places and 256 byte values make 61,440 cookies. For lengths 1
  // and 2 some of the three places coincide, which only repeats a case.
  int accepted = 0, refused = 0;
  for (int field = 0; field < 4; ++field) {
    for (size_t length = 1; length <= 20; ++length) {
      for (const size_t at : {size_t{0}, length / 2, length - 1}) {
        for (int byte = 0; byte < 256; ++byte) {
          SCOPED_TRACE(::testing::Message() << "field " << field << " length " << length << " at " << at
                                            << " byte " << byte);
          std::string text(length, field == 2 ? 'h' : 'x');
          text[at] = static_cast<char>(byte);
          CookieRecord record = GoodCookie();
          // Secure and lax are fixed so that no rule about the flags can refuse the cookie. The
          // byte under test is then what the verdict turns on.
          record.secure = true;
          record.same_site = 1;
          switch (field) {
            case 0: record.name = text; break;
            case 1: record.value = text; break;
            // The ".test" after the tested text keeps the last label from looking like a number,
            // so whether the host is plain depends on the tested text and not on how the name
            // ends. The path gets its leading slash for a like reason.
            case 2: record.domain = text + ".test"; break;
            case 3: record.path = "/" + text; break;
          }
          std::unique_ptr<net::CanonicalCookie> made = CanonicalCookieFromRecord(record, nullptr);
          CookieRecord read = record;
          ASSERT_EQ(FinishCookieRecord(&read), made != nullptr);
          std::string domain = record.domain, path = record.path;
          const net::CookieFieldsVerdict verdict = net::SanitizeCookieFieldsOfPlainHost(
              record.name, record.value, &domain, &path, true, net::CookieSameSite::kLax);
          // A '.' as the first tested byte turns the domain into that of a domain cookie.
          // IsPlainHostName judges a bare host, so that one dot is taken off first. Indexing [0]
          // is fine because the domain holds at least one byte and ".test".
          const std::string_view host = std::string_view(record.domain).substr(record.domain[0] == '.' ? 1 : 0);
          ASSERT_EQ(verdict != net::CookieFieldsVerdict::kNotPlain, net::IsPlainHostName(host));
          // For a host that is not plain the factory gave the verdict, and the comparison of
          // FinishCookieRecord above has already covered it. Only verdicts the in-place check
          // reached itself are counted, so the two counters prove that it both accepts and
          // refuses.
          if (verdict == net::CookieFieldsVerdict::kNotPlain) continue;
          ASSERT_EQ(verdict == net::CookieFieldsVerdict::kAccepted, made != nullptr);
          ++(made ? accepted : refused);
        }
      }
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// The listing's reader checks a cookie's texts as it reads them, several bytes at a time: every
// byte value at every place of texts of every length up to past two 16-byte blocks, in each of the
// four texts, is read or refused as the factory makes or refuses the cookie.
TEST(CookieRecordsTest, TheListingsReaderJudgesEveryByteAtEveryPlaceOfATextAsTheFactoryDoes) {
  // Every place in texts of 1 to 33 bytes gives 561 places; with 256 byte values and four fields
  // that is 574,464 replies written and read. Work added inside the loop is paid that many times.
  int accepted = 0, refused = 0;
  std::vector<net::CanonicalCookie> listed(1);
  for (int field = 0; field < 4; ++field) {
    for (size_t length = 1; length <= 33; ++length) {
      for (size_t at = 0; at < length; ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string text(length, field == 2 ? 'h' : 'x');
          text[at] = static_cast<char>(byte);
          net::CanonicalCookie& cookie = listed[0];
          // The vector is reused, so the whole cookie is reset for each case. Without this the
          // text of the previous field would stay in the cookie and decide the next verdict.
          cookie = PlainListedCookie();
          switch (field) {
            case 0: cookie.name = text; break;
            case 1: cookie.value = text; break;
            case 2: cookie.domain = text + ".test"; break;
            case 3: cookie.path = "/" + text; break;
          }
          // The reference goes from the listed cookie through a cookie record to the factory, so
          // the listing's reader is held to the rule that the reader of a single record follows.
          const std::unique_ptr<net::CanonicalCookie> made =
              CanonicalCookieFromRecord(CookieRecordFromCanonical(cookie), nullptr);
          Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
          SerializeCookieService_ListAllCookies_ResponseParams(&reply, listed);
          PayloadReader reader(&reply, /*claims=*/true);
          CookieService_ListAllCookies_ResponseParams read;
          const bool reads = ReadCookieService_ListAllCookies_ResponseParams(reader, &read);
          // The order of the tests matters: once the verdicts are known to be equal, `made`
          // implies that the reply was read, so `at(0)` has a cookie to return. The first
          // difference is reported with its place and ends the test, so one wrongly judged byte
          // does not fail again at thousands of other places.
          if (reads != (made != nullptr) || (made && read.cookies.at(0) != *made)) {
            ADD_FAILURE() << "field " << field << " length " << length << " at " << at << " byte " << byte
                          << ": the factory " << (made ? "makes" : "refuses") << " the cookie, the reader "
                          << (reads ? "reads it" : "refuses it");
            return;
          }
          ++(made ? accepted : refused);
        }
      }
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// A listed cookie's texts are copied as they are judged, the short ones whole through a register:
// texts of every length from none to past two blocks, in each of the four fields, read exactly as
// the factory makes them (or are refused as it refuses them) whether the cookie ends the message or
// another follows it, with a byte the factory refuses in every byte of padding past each text, and
// into a cookie whose texts held short and long texts before; each text ends with its terminator.
TEST(CookieRecordsTest, TheListingsReaderCopiesTextsOfEveryLengthAndNothingPastThem) {
  // A text of `length` bytes of the kind the field holds; a domain is a plain host (every other
  // one a domain cookie's).
  const auto text_of = [](int field, size_t length) {
    std::string text;
    // Neighbouring letters are 7 apart, and 7 shares no factor with 26, so 26 letters in a row all
    // differ: field 0 starts "ahov". A copy shifted by a byte or taken from the wrong place cannot
    // look right. Adding the field number makes the texts of different fields differ as well.
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (i * 7 + field) % 26));
    if (field == 2 && length >= 2) {
      // Length 7 gives a dot, one letter and ".test"; length 6 gives one letter and ".test". Below
      // 6 there is no room for the suffix, and lengths 0 and 1 stay as they are, so the shortest
      // domains are tested too.
      if (length % 2 == 1) text[0] = '.';
      if (length >= 6) text.replace(length - 5, 5, ".test");
    }
    if (field == 3 && length > 0) text[0] = '/';
    return text;
  };
  // The padding of each text of the entry at `entry` (the bytes after the text up to the end of its
  // block) filled with ';'.
  const auto dirty_padding = [](Message* m, uint64_t entry) {
    // The pointers to the four texts stand at +8, +16, +24 and +32 of the entry. Each leads to a
    // block of a size word, a length word and then the bytes of the text.
    for (uint64_t field = entry + 8; field <= entry + 32; field += 8) {
      const uint64_t block = Follow(*m, field);
      const uint32_t n = Get32(*m, block + 4);
      // Blocks are rounded up to 8 bytes. A text of 5 bytes ends at 13 and its block at 16, so
      // bytes 13 to 15 become ';'. A text of 0 or 8 bytes fills its block exactly and has no
      // padding to dirty.
      for (uint64_t at = block + 8 + n; at < block + ((8 + uint64_t{n} + 7) & ~uint64_t{7}); ++at)
        m->data()[at] = ';';
    }
  };
  int accepted = 0, refused = 0;
  for (int field = 0; field < 4; ++field) {
    for (size_t length = 0; length <= 40; ++length) {
      for (const bool last : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "field " << field << " length " << length << (last ? " last" : ""));
        net::CanonicalCookie cookie = PlainListedCookie();
        std::string* texts[] = {&cookie.name, &cookie.value, &cookie.domain, &cookie.path};
        *texts[field] = text_of(field, length);
        const std::unique_ptr<net::CanonicalCookie> made =
            CanonicalCookieFromRecord(CookieRecordFromCanonical(cookie), nullptr);
        std::vector<net::CanonicalCookie> listed = {cookie};
        // Pushing an element of the vector into the same vector is allowed even when the vector
        // has to grow. The second entry is the same cookie, but its padding is left as written,
        // because `dirty_padding` is called for the first entry alone.
        if (!last) listed.push_back(listed[0]);
        Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
        SerializeCookieService_ListAllCookies_ResponseParams(&reply, listed);
        // The reply's struct and the array both begin with an 8-byte header. So the pointer to the
        // array is at +8 of the payload, and the pointer to the first cookie is at +8 of the
        // array.
        const uint64_t array = Follow(reply, kMessageHeaderSize + 8);
        const uint64_t entry = Follow(reply, array + 8);
        // This has to come after the writer, which lays out the blocks, and before the first
        // reader. If the reader copied a whole word and kept too much of it, the texts would now
        // hold a ';' and no longer equal the factory's.
        dirty_padding(&reply, entry);
        PayloadReader reader(&reply, /*claims=*/true);
        CookieService_ListAllCookies_ResponseParams read;
        ASSERT_EQ(ReadCookieService_ListAllCookies_ResponseParams(reader, &read), made != nullptr);
        // The same entry read straight into a cookie whose texts are longer and shorter than these.
        net::CanonicalCookie into;
        // The old texts cover both directions of reuse: 40 and 17 bytes are longer than many of
        // the new texts, "V" and the empty path are shorter than most. A read that kept an old
        // length or an old tail would differ from `made`.
        into.name = std::string(40, 'N');
        into.value = "V";
        into.domain = std::string(17, 'D');
        into.path = "";
        PayloadReader again(&reply);
        ASSERT_EQ(ReadCanonicalCookie(again, entry, &into), made != nullptr);
        if (!made) {
          ++refused;
          continue;
        }
        ++accepted;
        EXPECT_EQ(read.cookies.at(0), *made);
        EXPECT_EQ(into, *made);
        EXPECT_EQ(read.cookies.size(), listed.size());
        // Comparing two strings looks at size() bytes and would not notice a missing terminator.
        // Reading one place further is the check that a string filled directly, and not through
        // assign, still ends properly for users of c_str().
        for (const net::CanonicalCookie* c : {&read.cookies[0], &into})
          for (const std::string* text : {&c->name, &c->value, &c->domain, &c->path})
            EXPECT_EQ(text->c_str()[text->size()], '\0') << "an unterminated " << *text;
      }
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// The listing's reader copies each text into the cookie it has just made, a long one by a call
// after which the others still go straight into their strings: one listing of the 16 ways of
// making each of the four texts short or long (a refused byte in some, a domain cookie on a public
// suffix in others, an address for a host), read as a whole, reads every cookie as the factory
// makes it and as the reader of one cookie reads it into a cookie that held other texts.
TEST(CookieRecordsTest, AListingOfShortAndLongTextsInEveryMixReadsEachCookieAsTheFactoryMakesIt) {
  struct Texts {
    const char* name;
    const char* value;
    const char* domain;
    const char* path;
  };
  // The second and fourth short sets and the second long set each hold something that the factory
  // refuses or that has to go to the factory, such as "n;" or the address 1.2.3.4. Accepted and
  // refused cookies are therefore mixed within a variant.
  const Texts shorts[] = {{"n", "v", "a.test", "/"}, {"n;", "v", "a.test", "/"}, {"n", "v", ".co.uk", ""},
                          {"n", "v", "1.2.3.4", "/p"}};
  const Texts longs[] = {{"a-name-of-twenty-bytes", "a-value-of-twenty-bytes", "a-long-host-name.test",
                          "/a/path/of/twenty/bytes"},
                         {"a-name-of-twenty-bytes", "a-value-with-a-\x7f-\x7f", ".a-long-host-name.test",
                          "/a/path/of/twenty/bytes"}};
  for (size_t variant = 0; variant < std::size(shorts); ++variant) {
    SCOPED_TRACE(::testing::Message() << "variant " << variant);
    const Texts& s = shorts[variant];
    // There are two long sets for four short ones, so variants 0 and 2 take the first and variants
    // 1 and 3 the second.
    const Texts& l = longs[variant % std::size(longs)];
    std::vector<net::CanonicalCookie> listed;
    std::vector<std::unique_ptr<net::CanonicalCookie>> made;
    for (unsigned mix = 0; mix < 16; ++mix) {
      net::CanonicalCookie cookie = PlainListedCookie();
      // Each bit of `mix` picks the long text for one field, from bit 0 for the name to bit 3 for
      // the path. Mix 5, binary 0101, has a long name and domain with a short value and path.
      cookie.name = (mix & 1) ? l.name : s.name;
      cookie.value = (mix & 2) ? l.value : s.value;
      cookie.domain = (mix & 4) ? l.domain : s.domain;
      cookie.path = (mix & 8) ? l.path : s.path;
      // The expected cookie has to be made before the next line moves `cookie` into the listing
      // and leaves its texts unspecified.
      made.push_back(CanonicalCookieFromRecord(CookieRecordFromCanonical(cookie), nullptr));
      listed.push_back(std::move(cookie));
    }
    // Each cookie alone and in a listing of the accepted ones read together.
    std::vector<net::CanonicalCookie> accepted;
    for (unsigned mix = 0; mix < 16; ++mix) {
      SCOPED_TRACE(::testing::Message() << "mix " << mix);
      Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
      SerializeCookieService_ListAllCookies_ResponseParams(&reply, {listed[mix]});
      PayloadReader reader(&reply, /*claims=*/true);
      CookieService_ListAllCookies_ResponseParams read;
      ASSERT_EQ(ReadCookieService_ListAllCookies_ResponseParams(reader, &read), made[mix] != nullptr);
      net::CanonicalCookie into;
      into.name = std::string(40, 'N');
      into.domain = "d";
      PayloadReader again(&reply);
      // The inner Follow goes from the payload to the array, the outer one from the array to its
      // first cookie. This reads the entry on its own, without the reply's struct around it.
      ASSERT_EQ(ReadCanonicalCookie(again, Follow(reply, Follow(reply, kMessageHeaderSize + 8) + 8), &into),
                made[mix] != nullptr);
      if (!made[mix]) continue;
      EXPECT_EQ(read.cookies.at(0), *made[mix]);
      EXPECT_EQ(into, *made[mix]);
      // Only accepted cookies go into the common listing, because one refused cookie fails the
      // whole reply and would hide how the others are read.
      accepted.push_back(listed[mix]);
    }
    Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
    SerializeCookieService_ListAllCookies_ResponseParams(&reply, accepted);
    PayloadReader reader(&reply, /*claims=*/true);
    CookieService_ListAllCookies_ResponseParams read;
    ASSERT_TRUE(ReadCookieService_ListAllCookies_ResponseParams(reader, &read));
    ASSERT_EQ(read.cookies.size(), accepted.size());
    // `i` counts the accepted cookies and `mix` counts all 16, so the two drift apart at each
    // refused mix. In variant 1 the short name "n;" is refused, so mix 0 is skipped and cookie 0
    // of the listing is compared with mix 1.
    for (size_t i = 0, mix = 0; i < accepted.size(); ++mix) {
      if (!made[mix]) continue;
      EXPECT_EQ(read.cookies[i], *made[mix]) << "mix " << mix;
      ++i;
    }
  }
}

// The listing's reply carries the store's cookies themselves, each an 80-byte entry with its times
// inline, and reads each one as the reading step of a cookie record does: in place for a plain
// host, through the factory otherwise, and a refused cookie fails the whole reply.
TEST(CookieRecordsTest, AListingCarriesTheStoresCookiesWithTimesInlineAndReadsThemAsACookieRecordDoes) {
  const MethodValidation* method = nullptr;
  const InterfaceInfo* info = CookieServiceInfo();
  // Finds the table entry of the listing method; its `response` function is the reply's validator,
  // which the test calls directly.
  for (uint32_t i = 0; i < info->method_count; ++i)
    if (info->methods[i].method_id == kCookieService_ListAllCookiesId) method = &info->methods[i];
  ASSERT_NE(method, nullptr);
  const char* domains[] = {"a.test", ".a.test", "A.Test", ".A.test", "1.2.3.4", "[::1]", "a b.test", "", "a.test."};
  const std::pair<std::string, std::string> names[] = {{"a", "1"}, {"", "1"}, {"a;b", "1"}, {"a", "\x7f"},
                                                       {"__Host-x", "1"}, {"__Secure-x", "1"}};
  const char* paths[] = {"/", "/p", "", "/a\x01"};
  int read_count = 0, refused_count = 0;
  for (const char* domain : domains) {
    for (const auto& [name, value] : names) {
      for (const char* path : paths) {
        for (const int32_t same_site : {-1, 0, 2}) {
          SCOPED_TRACE(::testing::Message() << "domain \"" << domain << "\" name \"" << name << "\" path \""
                                            << path << "\" same-site " << same_site);
          net::CanonicalCookie cookie;
          cookie.name = name;
          cookie.value = value;
          cookie.domain = domain;
          cookie.path = path;
          cookie.creation = 13300000000000000;
          cookie.expiry = 13400000000000000;
          cookie.last_access = 13300000000000001;
          // With same-site 0 the cookie is left not secure, a pair that is refused. The levels -1
          // and 2 come with secure set. A third of the cookies are thus refused whatever their
          // texts are.
          cookie.secure = same_site != 0;
          cookie.http_only = true;
          cookie.same_site = static_cast<net::CookieSameSite>(same_site);
          cookie.priority = 2;
          cookie.party_scoped = same_site == 2;
          CookieRecord record = CookieRecordFromCanonical(cookie);
          // This gives both halves of the expectation: the return value says whether the reply
          // must read, and `record`, rewritten in place, holds the form each cookie must then
          // have.
          const bool reads = FinishCookieRecord(&record);
          std::vector<net::CanonicalCookie> listed = {cookie, cookie};
          Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
          SerializeCookieService_ListAllCookies_ResponseParams(&reply, listed);
          const uint64_t array = Follow(reply, kMessageHeaderSize + 8);
          ASSERT_NE(array, 0u);
          const uint64_t entry = Follow(reply, array + 8);
          ASSERT_NE(entry, 0u);
          // The first word of a struct is its size in bytes, here the 80 of a listing entry.
          EXPECT_EQ(Get32(reply, entry), 80u);
          int64_t times[3] = {};
          // The three times stand one after another at +40, +48 and +56, in the order creation,
          // expiry, last access. They are part of the entry itself, with no pointer to follow.
          std::memcpy(times, reply.data() + entry + 40, sizeof(times));
          EXPECT_EQ(times[0], cookie.creation);
          EXPECT_EQ(times[1], cookie.expiry);
          EXPECT_EQ(times[2], cookie.last_access);
          ValidationContext context(reply.data(), reply.size(), reply.handle_count(), reply.associated_count());
          // Claims begin right after the message header, so the first object the validator may
          // claim is the reply's struct at the start of the payload.
          context.claimed_end = context.data_begin() + kMessageHeaderSize;
          // The validator must accept the reply even when the cookie in it will be refused. It
          // checks sizes, pointers and codes; whether "a;b" is a proper name is for the reader to
          // decide.
          ASSERT_TRUE(method->response(reply.payload(), &context));
          PayloadReader reader(&reply);
          CookieService_ListAllCookies_ResponseParams read;
          ASSERT_EQ(ReadCookieService_ListAllCookies_ResponseParams(reader, &read), reads);
          if (!reads) {
            ++refused_count;
            continue;
          }
          ++read_count;
          ASSERT_EQ(read.cookies.size(), 2u);
          EXPECT_EQ(read.cookies[0], CanonicalCookieFieldsOf(record));
          EXPECT_EQ(read.cookies[1], read.cookies[0]);
        }
      }
    }
  }
  EXPECT_GT(read_count, 0);
  EXPECT_GT(refused_count, 0);
  // Codes outside their ranges are refused by the reply's validation as by the reader.
  for (const auto& [offset, value] : {std::pair<uint32_t, uint32_t>{68, 3}, {68, static_cast<uint32_t>(-2)}, {72, 3}}) {
    SCOPED_TRACE(offset);
    std::vector<net::CanonicalCookie> listed(1);
    listed[0].name = "a";
    listed[0].domain = "a.test";
    listed[0].path = "/";
    Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
    SerializeCookieService_ListAllCookies_ResponseParams(&reply, listed);
    const uint64_t entry = Follow(reply, Follow(reply, kMessageHeaderSize + 8) + 8);
    // The reply is first read unbroken. That shows the refusals after the patch come from the one
    // changed word and not from the rest of the cookie.
    PayloadReader reader(&reply);
    CookieService_ListAllCookies_ResponseParams read;
    ASSERT_TRUE(ReadCookieService_ListAllCookies_ResponseParams(reader, &read));
    // +68 of the entry is the same-site code, which runs from -1 to 2, and +72 is the priority,
    // which runs from 0 to 2. The values set here are just outside those ranges.
    Put32(&reply, entry + offset, value);
    ValidationContext context(reply.data(), reply.size(), reply.handle_count(), reply.associated_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    EXPECT_FALSE(method->response(reply.payload(), &context));
    PayloadReader again(&reply);
    EXPECT_FALSE(ReadCookieService_ListAllCookies_ResponseParams(again, &read));
  }
}

// A listed cookie is written as one block: the same bytes as the entry struct and then each of
// its four texts written by the plain writers one after the other, for texts of every padding.
// A message that starts in a buffer left full of 0xa5 by the one before (the thread keeps the
// buffer of the last message it destroyed), past 8 bytes of its own.
Message DirtyMessage() {
  {
    // The inner scope has to end before `m` is made. The filler's buffer is handed back when the
    // filler is destroyed, and the next message on this thread takes it over with its bytes of
    // 0xa5.
    Message filler(1, 0);
    const uint32_t at = filler.AllocateUnfilled(uint32_t{4} << 20);
    std::memset(filler.data() + at, 0xa5, uint32_t{4} << 20);
  }
  Message m(1, 0);
  // With the 32-byte header these 8 bytes put the next object at 40, which is the offset the tests
  // below expect of their fragments.
  m.Allocate(8);
  return m;
}

TEST(CookieRecordsTest, AListedCookieIsWrittenAsItsStructAndTextsWrittenOneByOne) {
  // The reference layout of an entry: an 8-byte struct header, four pointers from +8, three times
  // from +40, the flag bits at +64, the same-site code at +68 and the priority at +72, in 80
  // bytes. A change of the wire format has to be made here as well as in the writer under test.
  const auto one_by_one = [](const net::CanonicalCookie& cookie, Message* m) {
    const uint32_t s = m->Allocate(80);
    InitStructHeader<80>(m->data() + s);
    const int32_t same_site = static_cast<int32_t>(cookie.same_site);
    const uint32_t priority = static_cast<uint32_t>(cookie.priority);
    std::memcpy(m->data() + s + 40, &cookie.creation, 8);
    std::memcpy(m->data() + s + 48, &cookie.expiry, 8);
    std::memcpy(m->data() + s + 56, &cookie.last_access, 8);
    SetBit(m, s + 64, 0, cookie.secure);
    SetBit(m, s + 64, 1, cookie.http_only);
    SetBit(m, s + 64, 2, cookie.party_scoped);
    std::memcpy(m->data() + s + 68, &same_site, 4);
    std::memcpy(m->data() + s + 72, &priority, 4);
    const std::string* texts[] = {&cookie.name, &cookie.value, &cookie.domain, &cookie.path};
    // The order of the texts matters, not just their content. Name, value, domain and path are
    // appended in turn behind the struct, and the writer under test must place them the same way
    // for the bytes to be equal.
    for (uint32_t i = 0; i < 4; ++i) {
      PayloadFragment f{m};
      SerializeStringAsByteArray(*texts[i], &f);
      // The field of text `i` is at 8 + 8 * i in the struct, so the domain, i = 2, is linked at
      // +24. The link comes after the text is written, when its position is known.
      LinkPointer(m, s + 8 + 8 * i, f);
    }
  };
  // The lengths lie around multiples of 8 and 16, where padding appears or vanishes and where a
  // copy in blocks changes its path. 100 is far past both.
  const size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 100};
  std::vector<net::CanonicalCookie> listing;
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    net::CanonicalCookie& cookie = listing.emplace_back();
    cookie.name = std::string(n, 'n');
    // The remainders give value and domain other lengths than the name: for n = 15 both have 1
    // byte, for n = 16 both have 2. Different paddings thus meet in one cookie. The texts need not
    // make a valid cookie, because nothing here is read back.
    cookie.value = std::string((n + 3) % 17, 'v');
    cookie.domain = std::string((n + 5) % 19, 'd');
    cookie.path = std::string(n, 'p');
    cookie.creation = -1;
    // Eight different bytes, so a time written in halves, in the wrong order or to the wrong field
    // changes the message. The -1 above does the same for a value with all bits set.
    cookie.expiry = 0x0102030405060708;
    cookie.last_access = 13300000000000001;
    cookie.secure = n % 2 == 0;
    cookie.http_only = n % 3 == 0;
    cookie.party_scoped = n % 5 != 0;
    // The remainder of 4, less one, runs through the four levels -1 to 2: n = 0 gives -1, n = 1
    // gives 0, n = 7 gives 2.
    cookie.same_site = static_cast<net::CookieSameSite>(static_cast<int32_t>(n % 4) - 1);
    cookie.priority = static_cast<int32_t>(n % 3);
    // Past its end each text's buffer holds bytes that are not zero, in the string itself or on
    // the heap: none of them may reach the message.
    const auto dirty_tail = [](std::string* text, size_t room) {
      const std::string content = *text;
      // The string is filled to at least `room` bytes, then the content is put back at the front
      // and the string is cut to its length. Cutting keeps the buffer, so for a 7-byte name with
      // room 15 the terminator is at 7 and bytes 8 to 14 stay 0xee. A writer that copies whole
      // words would pick them up.
      text->assign(std::max(room, content.size()), '\xee');
      text->replace(0, content.size(), content);
      text->resize(content.size());
    };
    dirty_tail(&cookie.name, 15);
    dirty_tail(&cookie.value, 40);
    dirty_tail(&cookie.domain, 16);
    dirty_tail(&cookie.path, n % 2 == 0 ? 15 : 0);
    Message expected = DirtyMessage();
    one_by_one(cookie, &expected);
    Message written = DirtyMessage();
    // Proves the set-up: the byte after the message is still the filler's. If the buffer were not
    // reused, padding the writer forgot to clear might happen to be zero, and the comparison below
    // would pass without testing it.
    EXPECT_EQ(written.data()[written.size()], 0xa5);
    PayloadFragment fragment{&written};
    SerializeCanonicalCookie(cookie, &fragment);
    EXPECT_EQ(fragment.offset, 40);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(std::memcmp(written.data(), expected.data(), written.size()), 0);
  }
  // A listing of them all, and of each with a cookie of four empty texts after it (whose empty
  // domain and path end the message): the array of pointers, then each cookie as above, and
  // nothing written past the message's end.
  net::CanonicalCookie empty;
  empty.secure = true;
  // The first three listings are all the cookies together, a single empty one, and none. The loop
  // below adds ten pairs, one per length, which makes 13.
  std::vector<std::vector<net::CanonicalCookie>> listings = {listing, {empty}, {}};
  for (const net::CanonicalCookie& cookie : listing) listings.push_back({cookie, empty});
  for (const std::vector<net::CanonicalCookie>& cookies : listings) {
    SCOPED_TRACE(cookies.size());
    Message expected = DirtyMessage();
    // The array is a size word, a count word and 8 bytes for each pointer. Three cookies give 32
    // bytes and the header {32, 3}; an empty listing is still written as an array, with the header
    // {8, 0}.
    const uint32_t array = expected.Allocate(8 + 8 * static_cast<uint32_t>(cookies.size()));
    const uint32_t header[2] = {8 + 8 * static_cast<uint32_t>(cookies.size()), static_cast<uint32_t>(cookies.size())};
    std::memcpy(expected.data() + array, header, 8);
    for (size_t i = 0; i < cookies.size(); ++i) {
      // The fragment takes the message's size before the cookie is written, because that is where
      // the cookie's struct will start. It has to be made before `one_by_one` adds to the message.
      PayloadFragment f{&expected, expected.size()};
      one_by_one(cookies[i], &expected);
      LinkPointer(&expected, static_cast<uint32_t>(array + 8 + 8 * i), f);
    }
    Message written = DirtyMessage();
    PayloadFragment fragment{&written};
    SerializeCanonicalCookieArray(cookies, &fragment);
    EXPECT_EQ(fragment.offset, 40);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(std::memcmp(written.data(), expected.data(), written.size()), 0);
    // A writer that copies short texts as whole words could store beyond the last block. The bytes
    // looked at here are past the message's size but well inside the 4 MiB the filler left, so
    // reading them is allowed.
    for (uint32_t past = 0; past < 32; ++past) ASSERT_EQ(written.data()[written.size() + past], 0xa5) << past;
  }
}

// Three acceptable cookies that differ in each text but the path, and in level and priority, so a
// mix-up between entries shows. They are secure because the first has same-site 0. The pipe test
// below relies on the order and on the second being named "bb".
std::vector<net::CanonicalCookie> ThreeListedCookies() {
  std::vector<net::CanonicalCookie> listed(3);
  const char* names[] = {"a", "bb", "ccc"};
  for (size_t i = 0; i < listed.size(); ++i) {
    listed[i].name = names[i];
    listed[i].value = std::string(i + 1, 'v');
    listed[i].domain = i == 1 ? ".b.test" : "a.test";
    listed[i].path = "/";
    listed[i].creation = 13300000000000000 + static_cast<int64_t>(i);
    listed[i].same_site = static_cast<net::CookieSameSite>(i);
    listed[i].priority = static_cast<int32_t>(i);
    listed[i].secure = true;
  }
  return listed;
}

// Gives the method's table entry, or null when the table has no such id.
const MethodValidation* ListAllCookiesEntry() {
  const InterfaceInfo* info = CookieServiceInfo();
  for (uint32_t i = 0; i < info->method_count; ++i)
    if (info->methods[i].method_id == kCookieService_ListAllCookiesId) return &info->methods[i];
  return nullptr;
}

// The listing's reply is read with its validator's checks (the endpoint leaves the validator to
// the read): every broken copy of a reply is refused by that read exactly when the validator or
// the plain read refuses it.
TEST(CookieInterfacesTest, TheListingsReplyReadWithItsClaimsRefusesWhatItsValidatorOrReaderRefuses) {
  const MethodValidation* method = ListAllCookiesEntry();
  ASSERT_NE(method, nullptr);
  // The flag is what lets the endpoint skip the separate validation of this reply. The table below
  // is the evidence that it may: the claiming read has to refuse all that the validator would have
  // refused.
  EXPECT_EQ(method->checked_on_read, kReplyCheckedOnRead);
  std::vector<net::CanonicalCookie> listed = ThreeListedCookies();
  Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
  SerializeCookieService_ListAllCookies_ResponseParams(&reply, listed);
  const testing::CheckedReadTable table =
      testing::RunCheckedReadTable(reply, method->response, [](PayloadReader& reader) {
        CookieService_ListAllCookies_ResponseParams read;
        return ReadCookieService_ListAllCookies_ResponseParams(reader, &read);
      });
  for (const testing::CheckedReadCase& c : table.mismatches) ADD_FAILURE() << testing::Describe(c);
  // These counts show that the comparison had something to compare: some copies pass the validator
  // but not the reader, others the reverse. With either group empty, a claiming read that lacked
  // one half of the checks could still agree on every copy.
  EXPECT_GT(table.refused_by_read, 0);
  // The claims are what the plain read lacks: overlapping and backward objects.
  EXPECT_GT(table.refused_by_validator, 0);
  // The payload is 480 bytes: 16 for the struct, 32 for the array and 144 for each of three
  // cookies. Its 120 words are each set to up to twelve values, so well over 500 copies are
  // expected. A much smaller number means the message was not walked to its end.
  EXPECT_GT(table.copies, 500);
}

// A written message is spent: a reply sent more than once goes as copies.
bool SendCopy(const Message& message, IpcHandle pipe) {
  // The copy takes the bytes and an empty list of handles, so this suits only messages that carry
  // none, as the listing's replies do.
  Message copy(message.data(), message.size(), {});
  return copy.WriteTo(pipe);
}

// Through a pipe: a reply the validator refuses is reported with the validator's error, reaches no
// callback and leaves the call waiting, so the good reply that follows is still delivered.
TEST(CookieInterfacesTest, AListingsReplyItsValidatorRefusesIsReportedAsBeforeAndTheCallStillWaits) {
  testing::EnsureTestSetUp();
  // Collects the reports of refused messages made while it exists, so it has to be in place before
  // the pipe carries the first reply.
  testing::ReportWatch watch;
  base::Thread thread("caller");
  ASSERT_TRUE(thread.Start());
  IpcHandle ours = 0, theirs = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &ours, &theirs), core::kOk);
  std::shared_ptr<Endpoint> endpoint;
  std::mutex lock;
  std::vector<std::vector<net::CanonicalCookie>> answers;
  base::WaitableEvent answered;
  // Asks for the listing on the caller's thread; each answer is kept in turn.
  const auto ask = [&] {
    // The callback gets plain pointers to this test's locals. They must outlive the endpoint's use
    // of them, which is why the endpoint is closed on its own thread before the test reads the
    // answers and returns.
    CookieServiceProxy proxy(endpoint);
    proxy.ListAllCookies(base::BindOnce(
        [](std::mutex* lock, std::vector<std::vector<net::CanonicalCookie>>* answers,
           base::WaitableEvent* answered, std::vector<net::CanonicalCookie> cookies) {
          std::lock_guard hold(*lock);
          answers->push_back(std::move(cookies));
          answered->Signal();
        },
        &lock, &answers, &answered));
  };
  testing::RunOn(thread, [&] {
    // The endpoint is made, started and asked on the thread it belongs to. It is started without a
    // receiver, since this side only waits for replies.
    endpoint = Endpoint::Create(ours, CookieServiceInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    ask();
  });
  // There is no service behind the other end. The test takes the request off the pipe itself and
  // writes the replies by hand, which is how it can send a broken one.
  Message request = testing::ReadWhenThere(theirs);
  ASSERT_TRUE(request.has_header());
  std::vector<net::CanonicalCookie> listed = ThreeListedCookies();
  Message good(kCookieService_ListAllCookiesId, kMessageIsResponse);
  SerializeCookieService_ListAllCookies_ResponseParams(&good, listed);
  // The endpoint finds the waiting call by this id. It must be set before `bad` is copied from
  // `good`, so that the broken reply is addressed to the same waiting call and not merely to an
  // unknown one.
  good.set_request_id(request.request_id());
  // The broken reply: the second cookie's value is the third cookie's name (objects overlap).
  Message bad(good.data(), good.size(), {});
  const uint64_t array = Follow(bad, kMessageHeaderSize + 8);
  // The array's pointers begin at +8, so the second cookie is behind +16 and the third behind +24.
  // In a cookie the name is behind +8 and the value behind +16.
  const uint64_t second = Follow(bad, array + 16);
  const uint64_t third_name = Follow(bad, Follow(bad, array + 24) + 8);
  // A pointer is stored as the distance from its own field, so the position of the second cookie's
  // value field is subtracted. The third cookie lies behind the second, so the result is positive:
  // the pointer still runs forward and stays inside the message.
  const uint64_t ahead = third_name - (second + 16);
  std::memcpy(bad.data() + second + 16, &ahead, 8);
  ValidationContext context(bad.data(), bad.size(), 0, 0);
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  ASSERT_FALSE(ListAllCookiesEntry()->response(bad.payload(), &context));
  // Kept to be compared with the reports: the endpoint must name the same error that the validator
  // gives when called alone.
  const int32_t code = context.error();
  {
    PayloadReader plain(&bad, false);
    CookieService_ListAllCookies_ResponseParams read;
    ASSERT_TRUE(ReadCookieService_ListAllCookies_ResponseParams(plain, &read)) << "only the validator refuses it";
  }
  ASSERT_TRUE(SendCopy(bad, theirs));
  ASSERT_TRUE(SendCopy(good, theirs));
  // If the broken reply had used up the waiting call, the good one would find nobody to answer and
  // this wait would run out after 30 seconds.
  ASSERT_TRUE(answered.TimedWait(base::TimeDelta::FromSeconds(30)));
  // The same broken reply once more, now that no call waits for it: nothing reads it, and it is
  // still refused and reported. A second call's answer shows it was taken off the pipe.
  answered.Reset();
  // `bad` still carries the id of the first call, which is answered by now. It is sent before the
  // second call is answered, and the pipe keeps the order, so once the second answer arrives this
  // reply has been dealt with.
  ASSERT_TRUE(SendCopy(bad, theirs));
  testing::RunOn(thread, ask);
  Message second_request = testing::ReadWhenThere(theirs);
  ASSERT_TRUE(second_request.has_header());
  // The same good reply serves again once it carries the id of the second request.
  good.set_request_id(second_request.request_id());
  ASSERT_TRUE(SendCopy(good, theirs));
  ASSERT_TRUE(answered.TimedWait(base::TimeDelta::FromSeconds(30)));
  testing::RunOn(thread, [&] { endpoint->Close(); });
  core::Close(theirs);
  std::lock_guard hold(lock);
  // Two calls, two answers: neither broken copy reached a callback.
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0].size(), 3u);
  EXPECT_EQ(answers[0][1].name, "bb");
  const std::vector<BadMessageReport> reports = watch.reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const BadMessageReport& report : reports) {
    EXPECT_EQ(report.code, code);
    // 17 is the code the service stub test below sees when a reader refuses a message's
    // parameters. Here the validator's own code must be reported, although it was the read that
    // noticed the fault first.
    EXPECT_NE(report.code, 17);
    EXPECT_TRUE(report.is_response);
    EXPECT_EQ(report.ordinal, 0u);
  }
}

TEST(CookieRecordsTest, AccessResultsAndChangesOutsideTheirCodesFailTheRead) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    bool reads;
  };
  // The rows stand on both sides of each range: the code at +8 reads up to 4, the one at +12 from
  // -1 to 1. A default result is written and the single word is then patched.
  const Case results[] = {
      {"code E 4", 8, 4, true},  {"code E 5", 8, 5, false},
      {"code M -1", 12, static_cast<uint32_t>(-1), true}, {"code M 1", 12, 1, true},
      {"code M 2", 12, 2, false}, {"code M -2", 12, static_cast<uint32_t>(-2), false},
  };
  for (const Case& c : results) {
    SCOPED_TRACE(c.what);
    WrittenResult written(CookieAccessResult{});
    Put32(&written.message, written.at + c.offset, c.value);
    CookieAccessResult out;
    EXPECT_EQ(written.ReadBack<ReadCookieAccessResult>(&out), c.reads);
  }
  for (uint32_t cause : {0u, 6u, 7u}) {
    SCOPED_TRACE(cause);
    CookieChangeRecord change;
    change.cookie = GoodCookie();
    WrittenChange written(change);
    // The cause of a change is the word at +24, after the pointer to its cookie. Its last value
    // that reads is 6; 7 has to fail the read although the cookie itself is good.
    Put32(&written.message, written.at + 24, cause);
    CookieChangeRecord out;
    EXPECT_EQ(written.ReadBack<ReadCookieChangeRecord>(&out), cause <= 6);
    if (cause <= 6) {
      EXPECT_EQ(out.cause, cause);
    }
  }
}

TEST(CookieRecordsTest, TheCookieOrLineUnionReadsItsTwoTagsAndNothingElse) {
  CookieOrLineWithAccess entry;
  entry.cookie_or_line = Owned<CookieOrLine>(std::make_unique<CookieOrLine>());
  entry.cookie_or_line->SetLine("a=1; Path=/");
  {
    WrittenEntry written(entry);
    CookieOrLineWithAccess out;
    ASSERT_TRUE(written.ReadBack<ReadCookieOrLineWithAccess>(&out));
    ASSERT_TRUE(out.cookie_or_line);
    EXPECT_EQ(out.cookie_or_line->tag, 1);
    EXPECT_EQ(out.cookie_or_line->line, "a=1; Path=/");
    // The union lies inside the struct, with its size at +8 and its tag at +12. The message that
    // has just been read is changed in the tag alone, so the refusal can only come from there.
    Put32(&written.message, written.at + 12, 2);
    EXPECT_FALSE(written.ReadBack<ReadCookieOrLineWithAccess>(&out)) << "tag 2";
  }
  // The same union object held a line until now, so this also covers changing an entry from one
  // kind to the other before it is written.
  entry.cookie_or_line->SetCookie(GoodCookie());
  {
    WrittenEntry written(entry);
    CookieOrLineWithAccess out;
    ASSERT_TRUE(written.ReadBack<ReadCookieOrLineWithAccess>(&out));
    ASSERT_TRUE(out.cookie_or_line && out.cookie_or_line->cookie);
    EXPECT_EQ(out.cookie_or_line->cookie->name, "a");
  }
  entry.cookie_or_line.reset();
  WrittenEntry written(entry);
  EXPECT_EQ(Get32(written.message, written.at + 8), 0u) << "an empty union has size 0";
  CookieOrLineWithAccess out;
  // The target already holds a union. The reader has to clear it when the wire has none; with an
  // empty target, a reader that did nothing would pass as well.
  out.cookie_or_line = Owned<CookieOrLine>(std::make_unique<CookieOrLine>());
  ASSERT_TRUE(written.ReadBack<ReadCookieOrLineWithAccess>(&out));
  EXPECT_FALSE(out.cookie_or_line) << "size 0 leaves no cookie or line";
}

TEST(CookieRecordsTest, ASiteContextKeepsItsSchemefulLevelAtOrBelowItsLevel) {
  struct Case {
    int32_t level, schemeful, z;
    bool reads;
  };
  // The second row is the rule itself, a schemeful level above the level: 1 and 2 are both fine
  // codes but not in this order. The last two rows break a range each, level 4 and z 11.
  const Case cases[] = {
      {2, 1, 0, true}, {1, 2, 0, false}, {3, 3, 10, true}, {4, 0, 0, false}, {0, 0, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << "/" << c.schemeful << " z " << c.z);
    CookieSiteContext context;
    WrittenContext written(context);
    // The two levels are words of the struct, while the z code is at +16 of a second struct behind
    // the pointer at +16. That is why the third patch follows a pointer first.
    Put32(&written.message, written.at + 8, static_cast<uint32_t>(c.level));
    Put32(&written.message, written.at + 12, static_cast<uint32_t>(c.schemeful));
    Put32(&written.message, Follow(written.message, written.at + 16) + 16, static_cast<uint32_t>(c.z));
    CookieSiteContext out;
    EXPECT_EQ(written.ReadBack<ReadCookieSiteContext>(&out), c.reads);
    if (c.reads) {
      // On the wire this code is one higher than the number it converts to: wire 0 gives -1 and
      // wire 10 gives 9.
      EXPECT_EQ(CookieCodeZFromWire(out.detail.wire_code_z), c.z == 0 ? -1 : c.z - 1);
    }
  }
  // A level no context has is sent as 0.
  CookieSiteContext context;
  context.level = 7;
  WrittenContext written(context);
  EXPECT_EQ(Get32(written.message, written.at + 8), 0u);
}

TEST(CookieRecordsTest, AReceivedKeyListBecomesASortedSetAndTheScriptMarkedKeyIgnoresItsFields) {
  CookiePartitionKey b;
  b.site = "https://b.test";
  CookiePartitionKey a;
  a.site = "https://a.test";
  CookiePartitionKeyCollection collection;
  // The keys are out of order and one is there twice, which a sorted set cannot hold. The reader
  // has to bring them into order, not trust the sender to have done so.
  collection.keys = {b, a, b};
  {
    WrittenCollection written(collection);
    CookiePartitionKeyCollection out;
    ASSERT_TRUE(written.ReadBack<ReadCookiePartitionKeyCollection>(&out));
    ASSERT_EQ(out.keys.size(), 2u) << "two equal keys collapse to one";
    EXPECT_EQ(out.keys[0].site, "https://a.test");
    EXPECT_EQ(out.keys[1].site, "https://b.test");
  }
  collection.all_partitions = true;
  {
    WrittenCollection written(collection);
    CookiePartitionKeyCollection out;
    ASSERT_TRUE(written.ReadBack<ReadCookiePartitionKeyCollection>(&out));
    EXPECT_TRUE(out.all_partitions);
    EXPECT_TRUE(out.keys.empty()) << "every partition: the array is not read";
  }
  CookiePartitionKey marked;
  marked.from_script = true;
  // Site and nonce are filled in before writing, so that finding them empty after the read says
  // something: a marked key does not bring its other fields along.
  marked.site = "https://c.test";
  marked.nonce = Token{3, 4};
  Written<CookiePartitionKey, SerializeCookiePartitionKey> written(marked);
  CookiePartitionKey out;
  ASSERT_TRUE(written.ReadBack<ReadCookiePartitionKey>(&out));
  EXPECT_TRUE(out.from_script);
  EXPECT_EQ(out.site, "");
  EXPECT_FALSE(out.nonce.has_value());
}

TEST(CookieRecordsTest, AFilterWithNothingSetIsAllNullPointers) {
  CookieDeletionFilter filter;
  Written<CookieDeletionFilter, SerializeCookieDeletionFilter> written(filter);
  EXPECT_EQ(Get32(written.message, written.at), 80u);
  // These are the filter's eight pointer fields; +64 and +68 between them are plain words and are
  // checked on their own below. An unset list must be a null pointer, not a pointer to an empty
  // array.
  for (uint32_t field : {8u, 16u, 24u, 32u, 40u, 48u, 56u, 72u})
    EXPECT_EQ(Follow(written.message, written.at + field), 0u) << field;
  EXPECT_EQ(Get32(written.message, written.at + 64), 0u);
  EXPECT_EQ(Get32(written.message, written.at + 68), 0u);
  CookieDeletionFilter out;
  ASSERT_TRUE(written.ReadBack<ReadCookieDeletionFilter>(&out));
  EXPECT_EQ(out, filter);
}

// An array of pointers behind a pointer field; std::nullopt elements are null. Returns the field.
template <typename T, typename Write>
uint64_t WritePointerArray(Message* m, std::vector<std::optional<T>> elements, Write write) {
  // Stands in for a struct with one pointer field: 8 bytes where its header would be and the field
  // at +8. The array readers are given the position of that field, so the header is left
  // unwritten.
  const uint32_t holder = m->Allocate(16);
  const uint32_t n = static_cast<uint32_t>(elements.size());
  // Two elements make an array of 24 bytes with the pointers at +8 and +16. A missing element is
  // skipped below and its slot stays as allocated, which the readers take as null.
  const uint32_t array = m->Allocate(8 + 8 * n);
  Put32(m, array, 8 + 8 * n);
  Put32(m, array + 4, n);
  LinkPointer(m, holder + 8, PayloadFragment{m, array});
  for (uint32_t i = 0; i < n; ++i) {
    if (!elements[i]) continue;
    PayloadFragment element{m};
    write(*elements[i], &element);
    LinkPointer(m, array + 8 + 8 * i, element);
  }
  return holder + 8;
}

TEST(CookieRecordsTest, ArrayReadersResizeToTheWireCountAndTreatNullElementsByTheirRule) {
  RegistrationRecord a{"a", 1}, b{"b", 2};
  {
    Message m(0, 0);
    const uint64_t field = WritePointerArray<RegistrationRecord>(&m, {a, std::nullopt}, SerializeRegistrationRecord);
    PayloadReader r(&m);
    // The old elements are `b`, which is not on the wire. Afterwards it is visible whether a slot
    // was read (`a`), left alone (still `b`) or made new (a default record).
    std::vector<RegistrationRecord> same_count{b, b};
    ASSERT_TRUE(ReadEngineRecord32Array(r, field, &same_count));
    EXPECT_EQ(same_count, (std::vector<RegistrationRecord>{a, b})) << "an equal count keeps the null element's slot";
    // Three old elements against two on the wire. The vector does not keep its elements when the
    // count differs, so the null element's slot is a default record here, where the equal count
    // above left `b` in it.
    std::vector<RegistrationRecord> other_count{b, b, b};
    ASSERT_TRUE(ReadEngineRecord32Array(r, field, &other_count));
    EXPECT_EQ(other_count, (std::vector<RegistrationRecord>{a, RegistrationRecord{}}));
    std::vector<TaggedRegistrationRecord> tagged;
    ASSERT_TRUE(ReadTaggedEngineRecord32Array(r, field, &tagged));
    ASSERT_EQ(tagged.size(), 2u);
    EXPECT_EQ(tagged[0].tag, 1u);
    EXPECT_EQ(tagged[0].record, a);
  }
  {
    Message m(0, 0);
    // An allocated field that nothing is linked to is the null array.
    const uint32_t holder = m.Allocate(16);
    PayloadReader r(&m);
    std::vector<TaggedRegistrationRecord> tagged(3);
    ASSERT_TRUE(ReadTaggedEngineRecord32Array(r, holder + 8, &tagged));
    EXPECT_TRUE(tagged.empty()) << "a null array empties the vector";
  }
  {
    Message m(0, 0);
    // Writes one outer element, a 16-byte struct with the pointer to its token list at +8.
    const auto write_tokens = [](const std::vector<std::optional<Token>>& tokens, PayloadFragment* f) {
      const uint32_t at = f->message->Allocate(16);
      InitStructHeader<16>(f->message->data() + at);
      f->offset = at;
      std::vector<std::optional<Token>> copy = tokens;
      const uint64_t inner = WritePointerArray<Token>(f->message, copy, SerializeToken);
      // WritePointerArray returns the field in its own holder. Follow gets the array behind that
      // field, and the array is linked into this struct; the holder stays in the message with
      // nothing pointing to it but itself pointing to the array.
      LinkPointer(f->message, at + 8, PayloadFragment{f->message, static_cast<uint32_t>(Follow(*f->message, inner))});
    };
    const uint64_t field = WritePointerArray<std::vector<std::optional<Token>>>(
        &m, {std::vector<std::optional<Token>>{Token{1, 2}}, std::nullopt}, write_tokens);
    PayloadReader r(&m);
    // The second list is not empty and the counts are equal, so this is the case in which the
    // record array above left a null element's slot alone. Here the slot has to be emptied.
    std::vector<std::vector<std::optional<Token>>> lists{{}, {Token{9, 9}}};
    ASSERT_TRUE(ReadRecord24Array(r, field, &lists));
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], (std::vector<std::optional<Token>>{Token{1, 2}}));
    EXPECT_TRUE(lists[1].empty()) << "a null element resets its list";
  }
  {
    CookieLineWithAccess line;
    line.line = "a=1";
    line.cookie = GoodCookie();
    Message m(0, 0);
    const uint64_t field =
        WritePointerArray<CookieLineWithAccess>(&m, {std::nullopt, line}, SerializeCookieLineWithAccess);
    PayloadReader r(&m);
    CookieLineWithAccess kept;
    kept.line = "kept";
    // Again two old elements for two on the wire. With this reader the null element keeps what was
    // there, so the first line must still say "kept" after the read.
    std::vector<CookieLineWithAccess> lines{kept, CookieLineWithAccess{}};
    ASSERT_TRUE(ReadRecord336Array(r, field, &lines));
    EXPECT_EQ(lines[0].line, "kept") << "a null element stays as it was";
    EXPECT_EQ(lines[1].line, "a=1");
    ASSERT_TRUE(lines[1].cookie.has_value());
    EXPECT_EQ(lines[1].cookie->name, "a");
  }
}

// --- the interfaces ---------------------------------------------------------------------------

class RecordingAccess : public ScopedCookieAccessDefaults {
 public:
  void CookiesEnabled(std::string, SiteRecord, std::string, bool flag, CookiesEnabledCallback callback) override {
    // Answers before returning, with the flag from the request. The reply therefore shows that the
    // argument got through, and ReplyThroughStub needs an answer that does not come later.
    std::move(callback).Run(flag);
  }
};

class RecordingSource : public RequestBodyStreamSource {
 public:
  void ReadIntoPipe(IpcHandle pipe, ReadIntoPipeCallback callback) override {
    // The pipe handle belongs to the implementation once it is passed in, so it is closed here.
    // The two numbers are fixed so that the test can look for 12345 in the reply.
    core::Close(pipe);
    std::move(callback).Run(0, 12345);
  }
  void BindAdditionalReceiver(InterfaceEndpoint) override {}
};

// Hands `request` to the stub with a responder over a new pipe; the reply read from the pipe's
// other end.
Message ReplyThroughStub(MessageReceiver* stub, const InterfaceInfo* info, Message request) {
  base::Thread thread("responder");
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a message.
  EXPECT_TRUE(thread.Start());
  IpcHandle ours = 0, theirs = 0;
  EXPECT_EQ(core::CreateMessagePipe(nullptr, &ours, &theirs), core::kOk);
  bool accepted = false;
  testing::RunOn(thread, [&] {
    auto responder = Endpoint::Create(ours, info, thread.task_runner());
    // The implementation has to answer inside this call. The responder is closed on the next line,
    // so an answer given later would have no endpoint to go out through.
    accepted = stub->AcceptWithResponder(&request, responder);
    responder->Close();
  });
  EXPECT_TRUE(accepted);
  Message reply = testing::ReadWhenThere(theirs);
  core::Close(theirs);
  return reply;
}

TEST(CookieInterfacesTest, RepliesCarryFlags6AfterASynchronousRequestAnd2OtherwiseWithItsIds) {
  testing::EnsureTestSetUp();
  RecordingAccess access;
  ScopedCookieAccessStub access_stub(&access);
  RecordingSource source;
  RequestBodyStreamSourceStub source_stub(&source);
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synchronous" : "asynchronous");
    // The request's synchronous bit has to come back in the reply. A reply has 2 in its flags, and
    // the synchronous bit adds 4 to make the 6 expected below.
    const uint32_t flags = kMessageExpectsResponse | (sync ? kMessageIsSync : 0);
    {
      Message request(kScopedCookieAccess_CookiesEnabledId, flags);
      SiteRecord site;
      SerializeScopedCookieAccess_CookiesEnabled_Params(&request, "https://a.test/", site, "https://a.test", true);
      // The id fills all eight bytes, so a reply that kept only the low half would not match it.
      request.set_request_id(0x1122334455667788ull);
      request.set_trace_id(0x99);
      ASSERT_TRUE(ValidateMessageForInterface(&request, ScopedCookieAccessInfo()));
      Message reply = ReplyThroughStub(&access_stub, ScopedCookieAccessInfo(), std::move(request));
      ASSERT_TRUE(reply.has_header());
      EXPECT_EQ(reply.method_id(), kScopedCookieAccess_CookiesEnabledId);
      EXPECT_EQ(reply.flags(), sync ? 6u : 2u);
      EXPECT_EQ(reply.request_id(), 0x1122334455667788ull);
      EXPECT_EQ(reply.trace_id(), 0x99u);
      // Byte 8 is the first one after the reply struct's header; its lowest bit is the answer,
      // true because the request passed true.
      EXPECT_EQ(reply.payload()[8] & 1, 1) << "the answer";
    }
    {
      IpcHandle producer = 0, consumer = 0;
      ASSERT_EQ(core::CreateDataPipe(nullptr, &producer, &consumer), core::kOk);
      Message request(kRequestBodyStreamSource_ReadIntoPipeId, flags);
      SerializeRequestBodyStreamSource_ReadIntoPipe_Params(&request, producer);
      request.set_request_id(41);
      request.set_trace_id(7);
      Message reply = ReplyThroughStub(&source_stub, RequestBodyStreamSourceInfo(), std::move(request));
      core::Close(consumer);
      ASSERT_TRUE(reply.has_header());
      EXPECT_EQ(reply.flags(), sync ? 6u : 2u);
      EXPECT_EQ(reply.request_id(), 41u);
      EXPECT_EQ(reply.trace_id(), 7u);
      uint64_t size = 0;
      // The second number of the answer is the 64-bit value at +16 of the reply's payload.
      std::memcpy(&size, reply.payload() + 16, 8);
      EXPECT_EQ(size, 12345u);
    }
  }
  // Each stub path refuses the other path's id.
  Message wrong(kRequestBodyStreamSource_ReadIntoPipeId, kMessageExpectsResponse);
  // Gives the message a payload of the usual kind, so that the id arriving on the wrong path is
  // the reason for the refusal.
  wrong.Allocate(16);
  EXPECT_FALSE(source_stub.Accept(&wrong));
  base::Thread thread("responder");
  ASSERT_TRUE(thread.Start());
  IpcHandle ours = 0, theirs = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &ours, &theirs), core::kOk);
  testing::RunOn(thread, [&] {
    Message one_way(kRequestBodyStreamSource_BindAdditionalReceiverId, 0);
    one_way.Allocate(16);
    auto responder = Endpoint::Create(ours, RequestBodyStreamSourceInfo(), thread.task_runner());
    EXPECT_FALSE(source_stub.AcceptWithResponder(&one_way, responder));
    responder->Close();
  });
  core::Close(theirs);
}

class ServiceRecorder : public CookieServiceDefaults {
 public:
  // Takes the calls that have no override of their own, with their ordinal. The listing goes this
  // way too, and the test below sees it answered with an empty list.
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void WatchUrlCookies(std::string url, std::optional<std::string> name, InterfaceEndpoint) override {
    watched = {url, name};
  }
  std::vector<uint32_t> ordinals;
  // Starts as "unset" and not empty, so that an empty optional after the call proves the method
  // ran and received one.
  std::pair<std::string, std::optional<std::string>> watched{"", "unset"};
};

TEST(CookieInterfacesTest, TheServiceStubReadsWhatItsProxyWritesAndRefusesWhatItCannotRead) {
  testing::EnsureTestSetUp();
  testing::ReportWatch watch;
  ServiceRecorder service;
  CookieServiceStub stub(&service);
  {
    // No name: 0 at +16, and the implementation gets an empty optional.
    Message request(kCookieService_WatchUrlCookiesId, 0);
    InterfaceEndpoint listener;
    SerializeCookieService_WatchUrlCookies_Params(&request, "https://a.test/", std::nullopt, listener);
    EXPECT_EQ(Follow(request, kMessageHeaderSize + 16), 0u);
    EXPECT_TRUE(stub.Accept(&request));
    EXPECT_EQ(service.watched.first, "https://a.test/");
    EXPECT_FALSE(service.watched.second.has_value());
  }
  base::Thread thread("responder");
  ASSERT_TRUE(thread.Start());
  IpcHandle ours = 0, theirs = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &ours, &theirs), core::kOk);
  testing::RunOn(thread, [&] {
    auto responder = Endpoint::Create(ours, CookieServiceInfo(), thread.task_runner());
    // A rule type outside the store's is refused with ordinal 12; nothing is called.
    std::vector<ContentRule> rules;
    Message rules_request(kCookieService_SetContentRulesId, kMessageExpectsResponse);
    SerializeCookieService_SetContentRules_Params(&rules_request, 1, rules);
    // The type is the word at +8 of the parameters. It is patched after writing, so the stub's
    // reader meets a value that did not come from the writer's arguments.
    Put32(&rules_request, kMessageHeaderSize + 8, 64);
    EXPECT_FALSE(stub.AcceptWithResponder(&rules_request, responder));
    // A one-way id through the responder path, a reply id through the plain one.
    Message one_way(kCookieService_WatchAllCookiesId, kMessageExpectsResponse);
    one_way.Allocate(16);
    EXPECT_FALSE(stub.AcceptWithResponder(&one_way, responder));
    Message with_reply(kCookieService_ListAllCookiesId, 0);
    with_reply.Allocate(8);
    EXPECT_FALSE(stub.Accept(&with_reply));
    // An empty store's listing: a 16-byte reply pointing to the array {8, 0}.
    Message list(kCookieService_ListAllCookiesId, kMessageExpectsResponse);
    list.Allocate(8);
    // The method takes no parameters, so its struct is just the 8-byte header, whose first word is
    // its own size.
    Put32(&list, kMessageHeaderSize, 8);
    EXPECT_TRUE(stub.AcceptWithResponder(&list, responder));
    responder->Close();
  });
  // Only the listing, ordinal 0, reached the implementation. The refused rules and the two ids on
  // the wrong path left no trace here.
  EXPECT_EQ(service.ordinals, (std::vector<uint32_t>{0}));
  const std::vector<BadMessageReport> reports = watch.reports();
  // Three messages were refused but one was reported. Unreadable parameters are reported by the
  // stub, while an id on the wrong path merely returns false.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].ordinal, 12u);
  Message reply = testing::ReadWhenThere(theirs);
  core::Close(theirs);
  ASSERT_TRUE(reply.has_header());
  EXPECT_EQ(Get32(reply, kMessageHeaderSize), 16u);
  const uint64_t array = Follow(reply, kMessageHeaderSize + 8);
  ASSERT_NE(array, 0u);
  EXPECT_EQ(Get32(reply, array), 8u);
  EXPECT_EQ(Get32(reply, array + 4), 0u);
}

class ChangeRecorder : public CookieChangeListener {
 public:
  void OnCookieChange(CookieChangeRecord change) override {
    // The listener is called on the callee's thread while the test waits on its own, so the names
    // are guarded. The second name gives the signal, after it has been stored.
    std::lock_guard hold(lock);
    names.push_back(change.cookie.name + ":" + std::to_string(change.cause));
    if (names.size() == 2) both.Signal();
  }
  std::mutex lock;
  std::vector<std::string> names;
  base::WaitableEvent both;
};

class CookieListenerPipeTest : public testing::PipePairTest {};

TEST_F(CookieListenerPipeTest, TwoChangesOnOneListenerArriveInTheOrderSentEachAsItsOwnMessage) {
  ChangeRecorder recorder;
  CookieChangeListenerStub stub(&recorder);
  StartCallee(CookieChangeListenerInfo(), &stub);
  StartCaller(CookieChangeListenerInfo());
  // The proxy is used on the thread of the endpoint it sends through. The callee was started
  // before the caller, so its stub is in place when the first change arrives.
  testing::RunOn(caller_thread_, [&] {
    CookieChangeListenerProxy proxy(caller_);
    CookieChangeRecord first;
    first.cookie = GoodCookie();
    first.cookie.name = "first";
    proxy.SendCookieChange(first);
    // A copy of the first change with another name and cause. The cause tells the two apart in the
    // recorded text even if a name were mixed up; the first keeps its default 0.
    CookieChangeRecord second = first;
    second.cookie.name = "second";
    second.cause = 1;
    proxy.SendCookieChange(second);
  });
  recorder.both.Wait();
  std::lock_guard hold(recorder.lock);
  EXPECT_EQ(recorder.names, (std::vector<std::string>{"first:0", "second:1"}));
}

// Records each method's ordinal and whether its optionals arrived empty.
class EventRecorder : public RequestEventObserverDefaults {
 public:
  // Methods without an override below are noted as right as soon as they arrive: for these the
  // test checks the order and that the stub could read the message, not the arguments.
  void OnDefault(uint32_t ordinal) override { Note(ordinal, true); }
  void ReportEvent0(std::string id, std::vector<CookieWithAccessResult> cookies,
                    std::optional<std::vector<StringPairEntry>> headers, int64_t time,
                    std::optional<ClientStateRecord> client_state, std::optional<bool> flag) override {
    // Absent headers may arrive as an empty optional or as an empty list; both are taken. The
    // client state and the flag have to arrive empty.
    Note(0, id == "e0" && cookies.size() == 1 && cookies[0].cookie.name == "a" && time == 99 && !client_state &&
                !flag && (!headers || headers->empty()));
  }
  void ReportEvent1(std::string id, std::optional<std::vector<CookieLineWithAccess>> lines,
                    std::optional<std::vector<StringPairEntry>>, std::optional<std::string> text, int32_t first,
                    int32_t second, std::optional<CookiePartitionKey> key) override {
    Note(1, id == "e1" && lines && lines->size() == 1 && !(*lines)[0].cookie && (*lines)[0].line == "a=1" && !text &&
                first == -1 && second == 2 && !key);
  }
  void ReportEvent4(const Token& token, std::string url, std::optional<ObservedResponseRecord> response) override {
    Note(4, token == (Token{5, 6}) && url == "https://a.test/" && !response);
  }
  void ReportEvent9(std::string text, std::vector<std::string> urls) override {
    Note(9, text == "e9" && urls == std::vector<std::string>{"https://a.test/", "https://b.test/"});
  }
  void Note(uint32_t ordinal, bool right) {
    std::lock_guard hold(lock);
    seen.push_back({ordinal, right});
    // Thirteen events and BindAdditionalObserver make 14. The test waits for this, so a further
    // method needs this number and the loop at the end of the test changed with it.
    if (seen.size() == 14) all.Signal();
  }
  std::mutex lock;
  std::vector<std::pair<uint32_t, bool>> seen;
  base::WaitableEvent all;
};

class RequestEventPipeTest : public testing::PipePairTest {};

TEST_F(RequestEventPipeTest, EveryMethodRoundTripsWithItsOptionalsAbsent) {
  EventRecorder recorder;
  RequestEventObserverStub stub(&recorder);
  StartCallee(RequestEventObserverInfo(), &stub);
  StartCaller(RequestEventObserverInfo());
  testing::RunOn(caller_thread_, [&] {
    RequestEventObserverProxy proxy(caller_);
    std::vector<CookieWithAccessResult> cookies(1);
    cookies[0].cookie = GoodCookie();
    std::optional<std::vector<StringPairEntry>> headers;
    std::optional<ClientStateRecord> client_state;
    proxy.ReportEvent0("e0", cookies, headers, 99, client_state, std::nullopt);
    // An optional holding a list of one default line, not an empty optional. The line's own cookie
    // stays absent, which ReportEvent1 checks at the other end.
    std::optional<std::vector<CookieLineWithAccess>> lines(1);
    (*lines)[0].line = "a=1";
    std::optional<CookiePartitionKey> key;
    proxy.ReportEvent1("e1", lines, headers, std::nullopt, -1, 2, key);
    proxy.ReportEvent2(std::nullopt, "https://a.test/", true, 3, client_state);
    std::optional<RequestInfoRecord> info;
    proxy.ReportEvent3(Token{1, 2}, {}, info, "https://a.test/", "e3");
    std::optional<ObservedResponseRecord> response;
    proxy.ReportEvent4(Token{5, 6}, "https://a.test/", response);
    LoadCompletionStatus status;
    proxy.ReportEvent5(Token{1, 2}, status);
    std::optional<EngineRecordBox> record;
    proxy.ReportEvent6("e6", record);
    Int32StringTokenRecord values;
    values.token = Token{7, 8};
    proxy.ReportEvent7(std::nullopt, record, client_state, "https://a.test/", values, false);
    proxy.ReportEvent8(std::nullopt, "https://a.test/");
    proxy.ReportEvent9("e9", {"https://a.test/", "https://b.test/"});
    proxy.ReportEvent10("a", "b");
    proxy.ReportEvent11("e11", "https://a.test/", std::nullopt);
    proxy.ReportEvent12("e12", "https://a.test/", "s", std::nullopt);
    IpcHandle a = 0, b = 0;
    core::CreateMessagePipe(nullptr, &a, &b);
    // The other end is not needed: the test only wants a real handle to travel in the message. The
    // remaining end is handed to the endpoint in the next call.
    core::Close(b);
    proxy.BindAdditionalObserver(InterfaceEndpoint(a));
  });
  recorder.all.Wait();
  std::lock_guard hold(recorder.lock);
  // The wait above guarantees 14 entries, so the index stays inside the vector. A method that
  // arrived out of turn fails on its ordinal, and one with a wrong argument fails on the second
  // check.
  for (uint32_t ordinal = 0; ordinal < 14; ++ordinal) {
    EXPECT_EQ(recorder.seen[ordinal].first, ordinal) << "in the order sent";
    EXPECT_TRUE(recorder.seen[ordinal].second) << ordinal;
  }
}

TEST(RequestEventObserverTest, IdsOneBelowATableIdAreNoMethod) {
  testing::EnsureTestSetUp();
  EventRecorder recorder;
  RequestEventObserverStub stub(&recorder);
  for (uint32_t id : {0x31e92da1u, 0x436aa4fbu, 0x639affdfu}) {
    Message message(id, 0);
    // The payload is there so that the message is not refused for being empty. What is wrong with
    // it is the id, which both the stub and the method table must fail to find.
    message.Allocate(56);
    EXPECT_FALSE(stub.Accept(&message)) << std::hex << id;
    EXPECT_EQ(FindMethod(RequestEventObserverInfo(), id), nullptr);
  }
  EXPECT_TRUE(recorder.seen.empty());
}

// --- the corpus -------------------------------------------------------------------------------

// Every accepted payload of a struct with a cookie record reads back, and what our writer makes of
// it reads back to the same record and writes the same bytes again.
TEST(CookieCorpusTest, AcceptedPayloadsReSerialiseByteForByte) {
  testing::EnsureTestSetUp();
  const char* dir = std::getenv("BRONTILE_IPC_CORPUS");
  // The corpus is optional: without the variable the test is skipped, not failed. When it is set
  // but the directory holds no fitting payload, the check at the end fails.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_IPC_CORPUS is not set";
  int round_trips = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const size_t last = name.rfind('.');
    // File names are taken apart from the right: "7.SomeRecord.e0" gives the validator name
    // "SomeRecord" and the ending ".e0" of an accepted payload. A name whose last dot is its first
    // character is left out before `last - 1` is computed, because that would wrap around.
    const size_t middle = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('.', last - 1);
    if (middle == std::string::npos || name.substr(last) != ".e0") continue;
    const std::string validator = name.substr(middle + 1, last - middle - 1);
    RecordRoundTrip round_trip = FindCookiesBindingsRecordRoundTrip(validator);
    // Other bindings have payloads in the same directory; a name this lookup does not know is
    // passed over.
    if (!round_trip) continue;
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto payload = [](const Message& m) {
      return std::vector<char>(reinterpret_cast<const char*>(m.payload()),
                               reinterpret_cast<const char*>(m.data() + m.size()));
    };
    // A corpus file holds the payload alone, so it is put behind the header of a fresh message to
    // give the reader the form it expects.
    Message first_in(0, 0);
    const uint32_t first_at = first_in.Allocate(static_cast<uint32_t>(bytes.size()));
    std::memcpy(first_in.data() + first_at, bytes.data(), bytes.size());
    Message first_out(0, 0);
    ASSERT_TRUE(round_trip(&first_in, &first_out));
    const std::vector<char> once = payload(first_out);
    Message second_in(0, 0);
    const uint32_t second_at = second_in.Allocate(static_cast<uint32_t>(once.size()));
    std::memcpy(second_in.data() + second_at, once.data(), once.size());
    Message second_out(0, 0);
    // Reading our own output must give the same bytes again. This holds for every payload,
    // whatever layout its sender chose.
    ASSERT_TRUE(round_trip(&second_in, &second_out));
    EXPECT_EQ(payload(second_out), once);
    // A sender may lay out the same record in a different way, and then the sizes can differ
    // without a fault. When they are equal, our writer has to reproduce the received bytes
    // exactly.
    if (bytes.size() == once.size()) {
      EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.end()), once);
    }
    ++round_trips;
  }
  // Without this a wrong directory or renamed files would make the test pass without having read a
  // single payload.
  EXPECT_GT(round_trips, 0) << "no payload of a cookie record in " << dir;
}

}  // namespace
}  // namespace ipc::bindings
