// Clear Key licence texts, sessions and the key store.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>
#include <vector>

#include "media/decryption/clear_key_licence.h"
#include "media/decryption/clear_key_module.h"
#include "fuzz/corpus_files.h"
#include "media/decryption/tests/promise_recorder.h"

namespace media {
namespace {

using testing::Make;
using testing::Settlement;

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// A parse error is recorded as a non-fatal failure with the text, and the value is still returned,
// so the calling test runs on.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// Ids and keys are 16 bytes long. InitDataKinds copies the ids into a pssh box whose size field
// counts on that length, so changing it breaks that test.
const std::string kId1 = "0123456789abcdef", kKey1 = "fedcba9876543210";
const std::string kId2 = "id-two..........", kKey2 = "key-two.........";

// The ids and keys are raw bytes and are encoded here; `kty` is a parameter so that a test can
// build an entry of a key type the reader refuses.
std::string Jwk(const std::string& id, const std::string& key, const char* kty = "oct") {
  return std::string("{\"kty\":\"") + kty + "\",\"kid\":\"" + Base64UrlEncode(id) +
         "\",\"k\":\"" + Base64UrlEncode(key) + "\"}";
}

TEST(ClearKeyLicenceTest, Base64Url) {
  // The bytes FB FF split into the six-bit groups 62, 63 and 60, giving '-', '_' and '8'. The
  // first two are the characters in which base64url differs from plain base64, and no padding
  // follows.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(Base64UrlDecode("-_8"), std::string("\xfb\xff"));
  // In turn: padding, the plain alphabet's plus, a lone character whose six bits cannot fill a
  // byte, the plain alphabet's slash, and a space.
  for (const char* bad : {"-_8=", "ab+c", "a", "ab/c", "a b"}) EXPECT_FALSE(Base64UrlDecode(bad)) << bad;
  // Empty text decodes to an empty string rather than failing, so a reader that needs a non-empty
  // id has to refuse it itself, as the key set and key-ids tests expect.
  EXPECT_EQ(Base64UrlDecode(""), std::string());
}

// The accepted cases show that an empty set is valid, a missing type means temporary and unknown
// members are ignored. The refused ones show that one bad entry rejects the whole set even after a
// good one, that type names are case-sensitive, and that trailing text and non-ASCII characters
// are not tolerated.
TEST(ClearKeyLicenceTest, JsonWebKeySets) {
  struct Case {
    std::string text;
    bool ok;
    size_t pairs;
    ClearKeySessionType type;
  } cases[] = {
      {"{\"keys\":[]}", true, 0, ClearKeySessionType::kTemporary},
      {"{\"keys\":[" + Jwk(kId1, kKey1) + "],\"type\":\"persistent-license\",\"x\":1}", true, 1,
       ClearKeySessionType::kPersistentLicence},
      {"{\"keys\":[" + Jwk(kId1, kKey1) + "," + Jwk(kId2, kKey2) + "],\"type\":\"temporary\"}",
       true, 2, ClearKeySessionType::kTemporary},
      {"{\"keys\":[" + Jwk(kId1, kKey1) + "],\"type\":1}", false},
      {"{\"keys\":[" + Jwk(kId1, kKey1) + "],\"type\":\"Temporary\"}", false},
      {"{\"keys\":[" + Jwk(kId1, kKey1) + "," + Jwk(kId2, kKey2, "RSA") + "]}", false},
      {"{\"keys\":[" + Jwk(kId1, kKey1) + ",{\"kty\":\"oct\",\"kid\":\"AAAA\"}]}", false},
      {"{\"keys\":[{\"kty\":\"oct\",\"kid\":\"\",\"k\":\"AAAA\"}]}", false},
      {"{\"keys\":{}}", false},
      {"[1]", false},
      {"{\"keys\":[]} trailing", false},
      {"{\"keys\":[], \"note\":\"\xc3\xa9\"}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from a stale pair and the persistent type, so that success has to overwrite both: the
    // empty set must leave 0 pairs, and a missing type must be written as temporary.
    std::vector<DecryptionKeyPair> pairs{{"old", "old"}};
    ClearKeySessionType type = ClearKeySessionType::kPersistentLicence;
    ASSERT_EQ(ParseJsonWebKeySet(c.text, &pairs, &type), c.ok);
    if (c.ok) {
      EXPECT_EQ(pairs.size(), c.pairs);
      EXPECT_EQ(type, c.type);
    } else {
      EXPECT_EQ(pairs.size(), 1u);  // untouched
    }
  }
  // Deep nesting is refused, not a crash.
  std::string deep(300, '[');
  std::vector<DecryptionKeyPair> pairs;
  ClearKeySessionType type;
  EXPECT_FALSE(ParseJsonWebKeySet("{\"keys\":" + deep, &pairs, &type));
}

// Failure messages name the offending entry by its zero-based index: with a valid id first and the
// number 7 second, the text says 'kids'[1]. Expected messages are compared as prefixes.
TEST(ClearKeyLicenceTest, KeyIdsInitData) {
  struct Case {
    std::string text;
    std::string message_start;  // empty: success
  } cases[] = {
      {"{\"kids\":[\"" + Base64UrlEncode(kId1) + "\",\"" + Base64UrlEncode(kId2) + "\"]}", ""},
      {"{\"kids\":[\"" + Base64UrlEncode(kId1) + "\",7]}", "'kids'[1]: not a string."},
      {"{\"kids\":[\"AA==\"]}", "'kids'[0] is not valid base64url, for the value: AA=="},
      {"{\"kids\":[\"\"]}", "'kids'[0] is not valid base64url"},
      {"{\"kid\":[]}", "Missing 'kids' is missing or not list."},
      {"not json", "Not valid JSON: not json"},
      {std::string(70, 'a') + "\xff", "Non ASCII: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One id and a stale message are in place beforehand. Success must replace them with the two
    // parsed ids and an empty message, while failure must leave the id list as it was.
    KeyIdArray ids{{1}};
    std::string message = "stale";
    const bool ok = ParseKeyIdsInitData(c.text, &ids, &message);
    EXPECT_EQ(ok, c.message_start.empty());
    // An empty prefix matches anything, so for a success this proves nothing; the check for an
    // empty message below does that.
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    if (ok) {
      EXPECT_EQ(ids.size(), 2u);
      EXPECT_TRUE(message.empty());
    } else {
      EXPECT_EQ(ids.size(), 1u);
    }
  }
  KeyIdArray ids;
  std::string message;
  ParseKeyIdsInitData(std::string(70, 'a') + "\xff", &ids, &message);
  // The quoted input is escaped and shortened as in TrimForMessage: 61 characters and three dots
  // make 64, and the offending last byte is no longer visible.
  EXPECT_EQ(message, "Non ASCII: " + std::string(61, 'a') + "...");
}

TEST(ClearKeyLicenceTest, TrimForMessage) {
  EXPECT_EQ(TrimForMessage("a\"b\n"), "a\\\"b\\n");
  // 64 characters is the longest text kept whole; 65 are cut to 61 so that the three dots bring
  // the result back to 64.
  EXPECT_EQ(TrimForMessage(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_EQ(TrimForMessage(std::string(65, 'x')), std::string(61, 'x') + "...");
  // Escapes count: 40 quotes escape to 80 characters, cut to 61 and the marker.
  const std::string quotes = TrimForMessage(std::string(40, '"'));
  // The cut is made after escaping and may fall inside an escape: 61 characters hold 30 escaped
  // quotes and one lone backslash.
  EXPECT_EQ(quotes.size(), 64u);
  EXPECT_TRUE(quotes.ends_with("...")) << quotes;
  EXPECT_EQ(TrimForMessage("\x01\xe9"), "\\u0001\\u00e9");
}

TEST(ClearKeyLicenceTest, RequestsAndKeySetsRoundTrip) {
  const KeyIdArray ids{Bytes(kId1), Bytes(kId2)};
  // 0 and 1 are the session types with a name. 2 is cast to a value without one, and the request
  // must then still list its key ids but carry no "type" member.
  for (auto [type, name] : {std::pair{0u, "temporary"}, std::pair{1u, "persistent-license"},
                            std::pair{2u, ""}}) {
    std::vector<uint8_t> out{9};
    BuildLicenceRequest(ids, static_cast<ClearKeySessionType>(type), &out);
    const Json::Value request = ParseJson(Text(out));
    ASSERT_EQ(request["kids"].size(), 2u);
    EXPECT_EQ(request["kids"][1].asString(), Base64UrlEncode(kId2));
    EXPECT_EQ(request.isMember("type"), *name != '\0');
    if (*name) {
      EXPECT_EQ(request["type"].asString(), name);
    }
  }
  const std::vector<DecryptionKeyPair> pairs{{kId1, kKey1}, {kId2, kKey2}};
  std::vector<DecryptionKeyPair> read;
  ClearKeySessionType type;
  ASSERT_TRUE(ParseJsonWebKeySet(BuildJsonWebKeySet(pairs, ClearKeySessionType::kPersistentLicence),
                                 &read, &type));
  // Vectors compare in order, so the pairs have to survive the round trip in the order they were
  // written, not merely as a set.
  EXPECT_EQ(read, pairs);
  EXPECT_EQ(type, ClearKeySessionType::kPersistentLicence);
}

struct Message {
  std::string session_id;
  SessionMessageType type;
  std::vector<uint8_t> bytes;
};
struct KeysChange {
  std::string session_id;
  bool added;
  KeyStatusList keys;
};

// Drives a real module whose two callbacks record what they are given. messages_ and changes_ hold
// the details of each kind, while events_ holds both kinds in one sequence, which is what lets a
// test check the order between a key change and a message.
class ClearKeyModuleTest : public ::testing::Test {
 protected:
  ClearKeyModuleTest()
      : module_(std::make_shared<ClearKeyModule>(
            [this](const std::string& id, SessionMessageType type, const std::vector<uint8_t>& m) {
              events_.push_back("message");
              messages_.push_back({id, type, m});
            },
            [this](const std::string& id, bool added, KeyStatusList keys) {
              events_.push_back("keys");
              changes_.push_back({id, added, std::move(keys)});
            })) {}

  // Expects the promise to be settled exactly once and destroyed by the time the module returns.
  // The Settlement is shared with the test and outlives the promise, so its fields can still be
  // read. Whether it resolved is left to the caller.
  std::shared_ptr<Settlement> NewSession(ClearKeySessionType type, InitDataKind kind,
                                         const std::vector<uint8_t>& data) {
    std::shared_ptr<Settlement> out;
    module_->NewSessionWithRequest(type, kind, data, Make<testing::SessionPromise>(&out));
    EXPECT_EQ(out->settled, 1);
    EXPECT_TRUE(out->destroyed);
    return out;
  }
  // Opens a session through key-ids init data and returns its id. The ids are merely requested:
  // the session holds no key until a licence is given to Update.
  std::string OpenWithIds(const std::vector<std::string>& ids,
                          ClearKeySessionType type = ClearKeySessionType::kTemporary) {
    KeyIdArray array;
    for (const auto& id : ids) array.push_back(Bytes(id));
    auto out = NewSession(type, InitDataKind::kKeyIds, SerializeJsonObject(BuildKeyIdsObject(array)));
    EXPECT_TRUE(out->resolved) << out->message;
    return out->session_id;
  }
  // Checks that the promise settled once but not how, since tests use it for refused licences as
  // well as for accepted ones.
  std::shared_ptr<Settlement> Update(const std::string& session, const std::string& licence) {
    std::shared_ptr<Settlement> out;
    module_->UpdateSessionKeys(session, Bytes(licence), Make<testing::SimplePromise>(&out));
    EXPECT_EQ(out->settled, 1);
    return out;
  }
  std::shared_ptr<Settlement> Remove(const std::string& session) {
    std::shared_ptr<Settlement> out;
    module_->RemoveSessionKeys(session, Make<testing::SimplePromise>(&out));
    EXPECT_EQ(out->settled, 1);
    return out;
  }

  std::shared_ptr<ClearKeyModule> module_;
  std::vector<std::string> events_;
  std::vector<Message> messages_;
  std::vector<KeysChange> changes_;
};

TEST_F(ClearKeyModuleTest, SessionIdsCountInLittleEndian) {
  // The counter behind the ids is shared by the modules of the process, so without the reset the
  // numbers would depend on the sessions opened by earlier tests.
  ResetClearKeySessionIdsForTesting();
  const std::string first = OpenWithIds({kId1}), second = OpenWithIds({kId2});
  ASSERT_EQ(first.size(), 16u);
  // An id is 16 hex digits. The last eight are the counter's four bytes, lowest first, so 1 reads
  // 01 00 00 00 and 2 reads 02 00 00 00; the first eight differ from session to session.
  EXPECT_EQ(first.substr(8), "01000000");
  EXPECT_EQ(second.substr(8), "02000000");
  EXPECT_NE(first.substr(0, 8), second.substr(0, 8));
  for (char c : first) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)));
  // The request follows the resolution and names the key id.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0].session_id, first);
  EXPECT_EQ(messages_[0].type, SessionMessageType::kLicenceRequest);
  EXPECT_EQ(ParseJson(Text(messages_[0].bytes))["kids"][0].asString(), Base64UrlEncode(kId1));
}

TEST_F(ClearKeyModuleTest, InitDataKinds) {
  // A pssh box of the common system, version 1, with two key ids, behind one of another system.
  std::vector<uint8_t> pssh_other = {0, 0, 0, 32, 'p', 's', 's', 'h', 0, 0, 0, 0};
  // The box states a size of 32, so the 12 bytes given are filled up to it with 0xAA, which also
  // gives it a system id other than the common one.
  pssh_other.resize(32, 0xAA);
  std::vector<uint8_t> pssh = {0,    0,    0,    68,   'p',  's',  's',  'h',  1,    0,   0, 0,
                               0x10, 0x77, 0xef, 0xec, 0xc0, 0xb2, 0x4d, 0x02, 0xac, 0xe3,
                               0x3c, 0x1e, 0x52, 0xe2, 0xfb, 0x4b, 0,    0,    0,    2};
  // The 32 bytes above, two ids of 16 and the four closing zeros make 68, the size stated at the
  // start of the box.
  pssh.insert(pssh.end(), kId1.begin(), kId1.end());
  pssh.insert(pssh.end(), kId2.begin(), kId2.end());
  pssh.insert(pssh.end(), {0, 0, 0, 0});
  std::vector<uint8_t> cenc = pssh_other;
  cenc.insert(cenc.end(), pssh.begin(), pssh.end());
  struct Case {
    const char* name;
    InitDataKind kind;
    std::vector<uint8_t> data;
    size_t ids;  // 0: refused
    PromiseException exception;
    size_t message_size;
  } cases[] = {
      {"webm 512", InitDataKind::kWebM, std::vector<uint8_t>(512, 7), 1},
      {"webm 513", InitDataKind::kWebM, std::vector<uint8_t>(513, 7), 0,
       PromiseException::kTypeError, 16},
      {"webm 0", InitDataKind::kWebM, {}, 0, PromiseException::kTypeError, 16},
      {"cenc", InitDataKind::kCenc, cenc, 2},
      {"cenc other system", InitDataKind::kCenc, pssh_other, 0, PromiseException::kNotSupported, 28},
      {"cenc truncated", InitDataKind::kCenc, std::vector<uint8_t>(pssh.begin(), pssh.end() - 8), 0,
       PromiseException::kNotSupported, 28},
      {"key ids not json", InitDataKind::kKeyIds, Bytes("nope"), 0, PromiseException::kTypeError,
       20},
      {"unknown", static_cast<InitDataKind>(9), Bytes("x"), 0, PromiseException::kNotSupported, 29},
  };
  // WebM data is one key id as it stands: 512 bytes are accepted, 513 and 0 refused. The truncated
  // box has 60 bytes left of its stated 68 and is refused just like a box of another system.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that the count below covers this request alone.
    messages_.clear();
    // Accepted cases leave their sessions open in the shared module, so the count is compared with
    // its value before the request rather than with a fixed number.
    const size_t open = module_->open_session_count();
    auto out = NewSession(ClearKeySessionType::kTemporary, c.kind, c.data);
    if (c.ids) {
      ASSERT_TRUE(out->resolved) << out->message;
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(ParseJson(Text(messages_[0].bytes))["kids"].size(), c.ids);
      EXPECT_TRUE(module_->IsSessionOpen(out->session_id));
      EXPECT_EQ(module_->open_session_count(), open + 1);
    } else {
      EXPECT_FALSE(out->resolved);
      EXPECT_EQ(out->exception, c.exception);
      EXPECT_EQ(out->system_code, 0u);
      // Messages are compared by length, so rewording one in the module means updating the numbers
      // in the table.
      EXPECT_EQ(out->message.size(), c.message_size) << out->message;
      EXPECT_TRUE(messages_.empty());
      // A refused request leaves no session behind.
      EXPECT_EQ(module_->open_session_count(), open);
    }
  }
}

// The steps build on one session: what an earlier update stored, even a refused one, decides what
// later updates report.
TEST_F(ClearKeyModuleTest, UpdatesStoreKeysAndReportThem) {
  const std::string session = OpenWithIds({kId1, kId2});
  struct Case {
    const char* name;
    std::string licence;
    bool ok;
    PromiseException exception;
    size_t message_size;
  } refusals[] = {
      {"bad json", "{", false, PromiseException::kTypeError, 25},
      {"no keys", "{\"keys\":[]}", false, PromiseException::kTypeError, 43},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    auto out = Update(session, c.licence);
    EXPECT_EQ(out->exception, c.exception);
    EXPECT_EQ(out->message.size(), c.message_size);
  }
  // The licence is valid and the id has the usual 16 characters, so the refusal comes from no
  // session being open under it.
  auto closed = Update("0000000000000000", "{\"keys\":[" + Jwk(kId1, kKey1) + "]}");
  EXPECT_EQ(closed->exception, PromiseException::kInvalidState);
  EXPECT_EQ(closed->message.size(), 23u);

  // A 32-byte key after a good one: type error, and the first key stays usable.
  auto long_key = Update(session, "{\"keys\":[" + Jwk(kId1, kKey1) + "," +
                                      Jwk(kId2, std::string(32, 'k')) + "]}");
  EXPECT_FALSE(long_key->resolved);
  EXPECT_EQ(long_key->exception, PromiseException::kTypeError);
  EXPECT_EQ(long_key->message.size(), 19u);
  // Keys are stored one after another and not rolled back: the first stays although the promise
  // was rejected for the second.
  EXPECT_TRUE(module_->SessionHasKey(session, kId1));
  EXPECT_FALSE(module_->SessionHasKey(session, kId2));
  ASSERT_NE(module_->GetKey(kId1), nullptr);
  EXPECT_EQ(module_->GetKey(kId1)->raw(), kKey1);
  // A refused update reports no key change, not even for the key it did store.
  EXPECT_TRUE(changes_.empty());

  // Repeating a held key id replaces the key and adds nothing new, unless another id is new.
  changes_.clear();
  events_.clear();
  auto repeat = Update(session, "{\"keys\":[" + Jwk(kId1, kKey2) + "]}");
  EXPECT_TRUE(repeat->resolved);
  ASSERT_EQ(changes_.size(), 1u);
  // This is the first change reported, yet nothing counts as added, because the session already
  // holds the id from the refused update above.
  EXPECT_FALSE(changes_[0].added);
  EXPECT_EQ(module_->GetKey(kId1)->raw(), kKey2);
  auto both = Update(session, "{\"keys\":[" + Jwk(kId1, kKey1) + "," + Jwk(kId2, kKey2) + "]}");
  EXPECT_TRUE(both->resolved);
  ASSERT_EQ(changes_.size(), 2u);
  // One new id is enough: kId1 was already held and kId2 was not. The reported list is the
  // session's whole set, not just the addition.
  EXPECT_TRUE(changes_[1].added);
  ASSERT_EQ(changes_[1].keys.size(), 2u);
  for (const auto& entry : changes_[1].keys) EXPECT_EQ(entry.status, KeyStatusCode::kUsable);
  // The licence's own type is ignored: the session stays temporary (no release on removal).
  Update(session, "{\"keys\":[" + Jwk(kId1, kKey1) + "],\"type\":\"persistent-license\"}");
  // Drops the licence request recorded when the session was opened, so that a message seen
  // afterwards could come from the removal alone.
  messages_.clear();
  Remove(session);
  EXPECT_TRUE(messages_.empty());
}

// Two sessions hold different keys for the same id. The lookup by id has to follow the sessions:
// b's key while b holds one, then a's again once b is emptied.
TEST_F(ClearKeyModuleTest, SharedKeyIdsAndRemoval) {
  const std::string a = OpenWithIds({kId1}), b = OpenWithIds({kId1}, ClearKeySessionType::kPersistentLicence);
  Update(a, "{\"keys\":[" + Jwk(kId1, kKey1) + "]}");
  Update(b, "{\"keys\":[" + Jwk(kId1, kKey2) + "," + Jwk(kId2, kKey2) + "]}");
  EXPECT_EQ(module_->GetKey(kId1)->raw(), kKey2);  // the newest session's key
  // Counts distinct ids: three keys are stored, but kId1 is held by both sessions.
  EXPECT_EQ(module_->key_id_count(), 2u);

  // Removing the persistent session: released statuses first, then the release message.
  events_.clear();
  // The records are cleared so that what follows shows the removal alone, without the requests and
  // key changes of the setup.
  messages_.clear();
  changes_.clear();
  auto removed = Remove(b);
  EXPECT_TRUE(removed->resolved);
  EXPECT_EQ(events_, (std::vector<std::string>{"keys", "message"}));
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_FALSE(changes_[0].added);
  ASSERT_EQ(changes_[0].keys.size(), 2u);
  for (const auto& entry : changes_[0].keys) EXPECT_EQ(entry.status, KeyStatusCode::kReleased);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].type, SessionMessageType::kLicenceRelease);
  // The release message lists the ids the session held, although its keys are gone from the store
  // afterwards.
  EXPECT_EQ(ParseJson(Text(messages_[0].bytes))["kids"].size(), 2u);
  // The other session's key for the shared id is still there; the id only b held is gone.
  EXPECT_TRUE(module_->SessionHasKey(a, kId1));
  // Falls back to the key a stored earlier, so an update from one session must not overwrite
  // another session's key for the same id.
  EXPECT_EQ(module_->GetKey(kId1)->raw(), kKey1);
  EXPECT_EQ(module_->GetKey(kId2), nullptr);
  EXPECT_EQ(module_->key_id_count(), 1u);
  EXPECT_TRUE(module_->IsSessionOpen(b));  // emptied, still open

  // Removing a temporary session sends no message.
  messages_.clear();
  Remove(a);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(module_->key_id_count(), 0u);
  // Closing forgets the session; a closed or unknown session cannot be removed.
  std::shared_ptr<Settlement> close;
  // Removal emptied the session but left it open, so closing it still succeeds; after that its id
  // is unknown to the module.
  module_->CloseSessionById(a, Make<testing::SimplePromise>(&close));
  EXPECT_TRUE(close->resolved);
  auto gone = Remove(a);
  EXPECT_EQ(gone->exception, PromiseException::kInvalidState);
  EXPECT_EQ(gone->message.size(), 30u);
}

// Both calls must settle their promise with a refusal before returning. No session is opened
// first, so the answer does not depend on one.
TEST_F(ClearKeyModuleTest, UnsupportedOperations) {
  std::shared_ptr<Settlement> certificate, load;
  module_->SetCertificate(Bytes("cert"), Make<testing::SimplePromise>(&certificate));
  EXPECT_EQ(certificate->exception, PromiseException::kNotSupported);
  EXPECT_EQ(certificate->message.size(), 40u);
  module_->LoadPersistedSession(ClearKeySessionType::kPersistentLicence, "x",
                                Make<testing::SessionPromise>(&load));
  EXPECT_EQ(load->exception, PromiseException::kNotSupported);
  EXPECT_EQ(load->message.size(), 31u);
}

// Every file of BRONTILE_CLEAR_KEY_CORPUS goes through the licence and init-data readers and a
// module's request and update; none may crash, and a licence read back from its own text agrees.
TEST(ClearKeyCorpusTest, EveryFile) {
  const char* corpus = std::getenv("BRONTILE_CLEAR_KEY_CORPUS");
  // An unset or empty variable skips the test instead of failing it, so ordinary runs need no
  // corpus.
  if (!corpus || !*corpus) GTEST_SKIP() << "BRONTILE_CLEAR_KEY_CORPUS is not set";
  // The generic callbacks accept the arguments of either kind and ignore them. One module serves
  // the whole run, and sessions opened for earlier files are not closed, so its state grows from
  // file to file.
  ClearKeyModule module([](auto&&...) {}, [](auto&&...) {});
  const size_t files = fuzz::ForEachCorpusFile(corpus, [&](const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<DecryptionKeyPair> pairs, again;
    ClearKeySessionType type;
    if (ParseJsonWebKeySet(text, &pairs, &type)) {
      // A failed assertion returns from this lambda, which ends the work on the current file and
      // not the test function itself.
      ASSERT_TRUE(ParseJsonWebKeySet(BuildJsonWebKeySet(pairs, type), &again, &type));
      // Compares the parsed pairs, not the texts, since a rebuilt licence need not repeat the
      // spacing or the unknown members of the file.
      EXPECT_EQ(again, pairs);
    }
    KeyIdArray ids;
    std::string message;
    // The result is ignored: for arbitrary input it is enough that the reader returns.
    ParseKeyIdsInitData(text, &ids, &message);
    const std::vector<uint8_t> bytes(data, data + size);
    std::shared_ptr<Settlement> opened, updated;
    module.NewSessionWithRequest(ClearKeySessionType::kTemporary, InitDataKind::kKeyIds, bytes,
                                 Make<testing::SessionPromise>(&opened));
    // Whatever the bytes are, the promise has to be settled once within the call. If a session was
    // opened, the same bytes are then tried as its licence, accepted or not.
    EXPECT_EQ(opened->settled, 1);
    if (opened->resolved) {
      module.UpdateSessionKeys(opened->session_id, bytes, Make<testing::SimplePromise>(&updated));
      EXPECT_EQ(updated->settled, 1);
    }
  });
  // Keeps a wrong path or an empty directory from passing as a successful run.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace media
