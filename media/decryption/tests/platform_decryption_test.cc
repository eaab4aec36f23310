// The platform's content decryption over its Linux form (Clear Key for our key system): a CENC
// file made by ffmpeg decrypted through module sessions, the session and reset paths, the
// library and the module factory, and the stores the platform is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/metrics/histogram.h"
#include "base/strings/utf.h"
#include "base/task/message_loop.h"
#include "media/decryption/clear_key_licence.h"
#include "media/decryption/mf_decryption_module.h"
#include "media/decryption/mf_module_factory.h"
#include "media/decryption/platform_clear_key_cdm.h"
#include "media/decryption/tests/cenc_test_file.h"
#include "media/decryption/tests/promise_recorder.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
const std::string kKeySystem(kPlatformClearKeyKeySystem);

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Answers with fixed origin data inside the call itself. A reply that arrives later in these tests
// was therefore delayed by the module factory, not by this host. An empty optional plays a host
// that has no origin data.
class StoreServices : public CdmHostServices {
 public:
  explicit StoreServices(std::optional<MfOriginData> origin) : origin_(std::move(origin)) {}
  void GetMfOriginData(std::function<void(std::optional<MfOriginData>)> done) override { done(origin_); }

 private:
  std::optional<MfOriginData> origin_;
};

// What a module's sessions told the page.
struct SessionLog {
  std::vector<std::pair<std::string, SessionMessageType>> messages;
  std::vector<std::pair<std::string, SessionClosedReason>> closed;
  std::vector<KeyStatusList> key_changes;
  // The callbacks capture `this`, so the log must not move and must outlive the calls of a module
  // that holds them. Message bytes, the flag beside the key list and expiry times are dropped, as
  // no test reads them.
  MfDecryptionModule::SessionCallbacks Callbacks() {
    return {[this](const std::string& id, SessionMessageType type, const std::vector<uint8_t>&) {
              messages.emplace_back(id, type);
            },
            [this](const std::string& id, SessionClosedReason reason) { closed.emplace_back(id, reason); },
            [this](const std::string&, bool, KeyStatusList keys) { key_changes.push_back(std::move(keys)); },
            [](const std::string&, base::Time) {}};
  }
};

class PlatformDecryptionTest : public ::testing::Test {
 protected:
  PlatformDecryptionTest() : library_(&CreateSystemPlatformCdmFactory) {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    library_.Initialize("");
  }
  std::string store() const { return dir_.GetPath().value(); }

  // A module made by the factory for our key system over the system's (Linux) factory.
  std::shared_ptr<MfDecryptionModule> MakeModule(MfModuleConfig config = {kKeySystem}) {
    // Each call replaces the fixture's factory. Because platform callbacks are bound weakly to it,
    // a module from an earlier call loses them, so a test should make its second module only when
    // it is done with the first.
    factory_ = std::make_shared<MfDecryptionModuleFactory>(
        std::make_unique<StoreServices>(MfOriginData{base::RandomToken::Create(), std::nullopt, store()}), library_);
    auto& factory = factory_;
    std::shared_ptr<MfDecryptionModule> made;
    // The starting text tells "no reply yet" apart from success, which is reported as an empty
    // error.
    std::string error = "not answered";
    // The lambda writes to locals by reference. That holds because the loop is run to idle before
    // this method returns.
    factory->Create(config, log_.Callbacks(), [&](std::shared_ptr<MfDecryptionModule> module, const std::string& text) {
      made = std::move(module);
      error = text;
    });
    EXPECT_EQ(error, "not answered");  // posted, never inside the call
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(error, "");
    return made;
  }

  // Opens a key-ids session for `kids` and answers with a licence of `keys`; the session id.
  std::string OpenSession(MfDecryptionModule& module, const std::vector<std::string>& kids,
                          const std::vector<DecryptionKeyPair>& keys) {
    KeyIdArray ids;
    for (const std::string& kid : kids) ids.push_back(ToBytes(kid));
    std::shared_ptr<testing::Settlement> opened, updated;
    module.NewSessionWithRequest(ClearKeySessionType::kTemporary, InitDataKind::kKeyIds,
                                 SerializeJsonObject(BuildKeyIdsObject(ids)), testing::Make<testing::SessionPromise>(&opened));
    EXPECT_EQ(opened->settled, 0);  // the id comes with the platform's licence request
    // The session counts as pending from the request until its first platform message gives it an
    // id.
    EXPECT_EQ(module.pending_session_count(), 1u);
    // Delivers the posted licence request, which moves the session out of the pending set and
    // resolves the promise with its id.
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(opened->resolved) << opened->message;
    const std::string licence = BuildJsonWebKeySet(keys, ClearKeySessionType::kTemporary);
    // The update settles its promise before the call returns, so no loop run is needed ahead of
    // the check below.
    module.UpdateSessionKeys(opened->session_id, ToBytes(licence), testing::Make<testing::SimplePromise>(&updated));
    EXPECT_TRUE(updated->resolved) << updated->message;
    // Lets anything the update posted arrive, so that callers can read the key changes in the log
    // as soon as they have the id.
    base::RunLoop().RunUntilIdle();
    return opened->session_id;
  }

  // Declared first, so it exists before the other members and is destroyed after them. The RunLoop
  // calls in the helpers and tests need it alive.
  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  MfDecryptionLibrary library_;
  SessionLog log_;
  // The module's platform callbacks are bound to it weakly: it lives as long as the test.
  std::shared_ptr<MfDecryptionModuleFactory> factory_;
};

TEST_F(PlatformDecryptionTest, CencFileDecryptsThroughModuleSessions) {
  const std::string kid = "00112233445566778899aabbccddeeff", key = "ffeeddccbbaa99887766554433221100";
  const std::string flat = testing::MakeCencFile(store(), kid, key);
  std::shared_ptr<MfDecryptionModule> module = MakeModule();
  ASSERT_TRUE(module);
  // The key id and key go in as hex text, and the callback gets them back in the raw form that
  // sessions and licences use. It must have the session open and the key loaded before it returns
  // the decryptor.
  testing::CheckEncryptedFile(flat, kid, key, fs::path(store()), [&](const std::string& raw_kid, const std::string& raw_key) {
    const std::string id = OpenSession(*module, {raw_kid}, {{raw_kid, raw_key}});
    // The log is compared as a whole, so the callback may run only once in this test: a second
    // session would add another licence request and another key change.
    EXPECT_EQ(log_.messages, (std::vector<std::pair<std::string, SessionMessageType>>{
                                 {id, SessionMessageType::kLicenceRequest}}));
    EXPECT_EQ(log_.key_changes.size(), 1u);
    // The decryptor holds `module` by reference, which works because the local outlives the
    // CheckEncryptedFile call.
    return testing::CencDecryptor([&module](const ParsedMediaBuffer& buffer) { return module->Decrypt(buffer); });
  });
  EXPECT_EQ(module->session_count(), 1u);
  EXPECT_EQ(module->pending_session_count(), 0u);
}

TEST_F(PlatformDecryptionTest, KeyStatusesSkipKeyIdsThatAreNot16Bytes) {
  std::shared_ptr<MfDecryptionModule> module = MakeModule();
  ASSERT_TRUE(module);
  const std::string full(16, 'a'), short_id(15, 'b'), key(16, 'k');
  // The licence carries both keys and is accepted, yet the change lists only the 16-byte id. The
  // 15-byte one is left out without failing the update.
  OpenSession(*module, {full, short_id}, {{full, key}, {short_id, key}});
  ASSERT_EQ(log_.key_changes.size(), 1u);
  EXPECT_EQ(log_.key_changes[0], (KeyStatusList{{ToBytes(full), KeyStatusCode::kUsable, 0}}));
}

TEST_F(PlatformDecryptionTest, SessionsAndTheirMisses) {
  // Created before the module, because a tester counts only samples recorded after its own
  // construction.
  base::HistogramTester histograms;
  std::shared_ptr<MfDecryptionModule> module = MakeModule();
  ASSERT_TRUE(module);
  const std::string kid(16, 'q');
  const std::string id = OpenSession(*module, {kid}, {{kid, std::string(16, 'w')}});
  const std::string prefix = module->histogram_prefix();
  // Bucket 0 counts results of 0, which is success. OpenSession made exactly one request and one
  // update, so each histogram holds one such sample.
  EXPECT_EQ(histograms.GetBucketCount(prefix + "GenerateRequest", 0), 1);
  EXPECT_EQ(histograms.GetBucketCount(prefix + "SessionUpdate", 0), 1);

  std::shared_ptr<testing::Settlement> result;
  // Updating or removing an unknown session rejects, while closing one resolves, since there is
  // nothing left to close. `result` is handed to each new promise in turn, so each check concerns
  // the latest one.
  module->UpdateSessionKeys("unknown", {1}, testing::Make<testing::SimplePromise>(&result));
  EXPECT_EQ(result->exception, PromiseException::kInvalidState);
  EXPECT_EQ(result->message, "Session not found");
  module->RemoveSessionKeys("unknown", testing::Make<testing::SimplePromise>(&result));
  EXPECT_EQ(result->message, "Session not found");
  module->CloseSessionById("unknown", testing::Make<testing::SimplePromise>(&result));
  EXPECT_TRUE(result->resolved);
  // A malformed licence rejects the promise but leaves the session in place: the removal further
  // down still works on the same id.
  module->UpdateSessionKeys(id, ToBytes("not a licence"), testing::Make<testing::SimplePromise>(&result));
  EXPECT_EQ(result->message, "Update failed");
  module->SetCertificate({1, 2}, testing::Make<testing::SimplePromise>(&result));
  EXPECT_EQ(result->exception, PromiseException::kNotSupported);
  EXPECT_EQ(result->message.size(), 18u);
  module->LoadPersistedSession(ClearKeySessionType::kPersistentLicence, id,
                               testing::Make<testing::SessionPromise>(&result));
  EXPECT_EQ(result->exception, PromiseException::kNotSupported);

  module->RemoveSessionKeys(id, testing::Make<testing::SimplePromise>(&result));
  EXPECT_TRUE(result->resolved);
  base::RunLoop().RunUntilIdle();
  // The first change is the usable key from OpenSession and the second is the release. Removal
  // changes the key's status and does not send a closed event.
  ASSERT_EQ(log_.key_changes.size(), 2u);
  EXPECT_EQ(log_.key_changes[1], (KeyStatusList{{ToBytes(kid), KeyStatusCode::kReleased, 0}}));
  EXPECT_EQ(module->session_count(), 1u);  // removal keeps it

  module->CloseSessionById(id, testing::Make<testing::SimplePromise>(&result));
  EXPECT_TRUE(result->resolved);
  EXPECT_EQ(log_.closed, (std::vector<std::pair<std::string, SessionClosedReason>>{
                             {id, SessionClosedReason::kClosedByRequest}}));
  EXPECT_EQ(module->session_count(), 0u);
  // With its only session closed, the module answers a buffer with null, so callers of Decrypt
  // have to check the result.
  EXPECT_EQ(module->Decrypt(*EncodedMediaBuffer::CopyToBuffer(ToBytes("x").data(), 1)), nullptr);
}

TEST_F(PlatformDecryptionTest, LostHardwareContextResolvesAndResets) {
  std::shared_ptr<MfDecryptionModule> module = MakeModule();
  ASSERT_TRUE(module);
  const std::string kid(16, 'r');
  const std::string id = OpenSession(*module, {kid}, {{kid, std::string(16, 't')}});
  platform::PlatformCdm* before = module->platform_module();
  // The cast relies on the fixture's library being built over the system factory, whose modules
  // are of this class. After the reset `before` serves only as an address to compare with and must
  // not be dereferenced.
  static_cast<ClearKeyPlatformCdm*>(before)->LoseHardwareContext();

  std::shared_ptr<testing::Settlement> updated;
  // The single byte is no licence, yet the promise resolves instead of failing with "Update
  // failed". The lost context takes precedence: the session is closed with the reset reason and a
  // new platform module replaces the old one.
  module->UpdateSessionKeys(id, {1}, testing::Make<testing::SimplePromise>(&updated));
  EXPECT_TRUE(updated->resolved);
  EXPECT_EQ(log_.closed, (std::vector<std::pair<std::string, SessionClosedReason>>{
                             {id, SessionClosedReason::kHardwareContextReset}}));
  EXPECT_EQ(module->session_count(), 0u);
  ASSERT_TRUE(module->available());
  EXPECT_NE(module->platform_module(), before);

  // A session asked of a module whose context is gone gets a substitute id, closed at once.
  static_cast<ClearKeyPlatformCdm*>(module->platform_module())->LoseHardwareContext();
  std::shared_ptr<testing::Settlement> opened;
  // This promise is settled inside the call, without running the loop, unlike an ordinary request
  // that waits for the platform's message.
  module->NewSessionWithRequest(ClearKeySessionType::kTemporary, InitDataKind::kKeyIds, {},
                                testing::Make<testing::SessionPromise>(&opened));
  ASSERT_TRUE(opened->resolved);
  EXPECT_EQ(opened->session_id.size(), 22u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefix lets substitute ids be told from those of the platform.
  EXPECT_EQ(opened->session_id.rfind(kSubstituteSessionIdPrefix, 0), 0u);
  // Entry 0 is the closing caused by the update above, and entry 1 belongs to the substitute
  // session.
  ASSERT_EQ(log_.closed.size(), 2u);
  EXPECT_EQ(log_.closed[1], std::make_pair(opened->session_id, SessionClosedReason::kHardwareContextReset));
  EXPECT_TRUE(module->available());
}

// A platform whose sessions answer the ids a test gives them (the Linux form's are never empty or
// shared).
class ScriptedSession : public platform::PlatformCdmSession {
 public:
  ScriptedSession(std::u16string id, std::shared_ptr<platform::PlatformCdmSessionEvents> events)
      : id_(std::move(id)), events_(std::move(events)) {}
  // The comma operator assigns the id first and then returns 0, the success code.
  int32_t GetSessionId(std::u16string* id) override { return *id = id_, 0; }
  int32_t GetKeyStatuses(std::vector<platform::PlatformKeyStatusEntry>*) override { return 0; }
  int32_t GenerateRequest(const std::u16string&, const uint8_t*, uint32_t) override {
    // A session may be rejected and dropped before its task runs. The weak pointer turns the late
    // message into a no-op and keeps the task from extending the life of the events object.
    std::weak_ptr<platform::PlatformCdmSessionEvents> events = events_;
    // Posting instead of calling back directly keeps the session pending after GenerateRequest
    // returns, so a test can have several requests open at once.
    base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(), base::BindOnce([events] {
      if (auto target = events.lock()) target->OnKeyMessage(0, {1});
    }));
    return 0;
  }
  int32_t Update(const uint8_t*, uint32_t) override { return 0; }
  int32_t Close() override { return 0; }
  int32_t Remove() override { return 0; }

 private:
  std::u16string id_;
  std::shared_ptr<platform::PlatformCdmSessionEvents> events_;
};
class ScriptedCdm : public platform::PlatformCdm {
 public:
  // Ids are handed out in order, one for each created session. Asking for more sessions than there
  // are ids throws from at(), so a test must fill this list first.
  std::vector<std::u16string> ids;
  int32_t SetServerCertificate(const uint8_t*, uint32_t) override { return 0; }
  int32_t CreateSession(uint32_t, std::shared_ptr<platform::PlatformCdmSessionEvents> events,
                        std::shared_ptr<platform::PlatformCdmSession>* session) override {
    *session = std::make_shared<ScriptedSession>(ids.at(made_++), std::move(events));
    return 0;
  }
  int32_t Decrypt(const platform::PlatformEncryptedSample&, std::vector<uint8_t>*) override { return -1; }

 private:
  size_t made_ = 0;
};

TEST_F(PlatformDecryptionTest, EmptyAndDuplicateSessionIdsAreRejected) {
  auto cdm = std::make_shared<ScriptedCdm>();
  // The first session has no id, the second takes "same", and the third collides with the second.
  cdm->ids = {u"", u"same", u"same"};
  std::vector<std::string> queries;
  MfDecryptionModule::FactoryCallbacks factory;
  factory.create_platform_module = [cdm](std::shared_ptr<platform::PlatformCdm>* out) { return *out = cdm, 0; };
  auto module = std::make_shared<MfDecryptionModule>("Test.", factory, log_.Callbacks());
  // Initialize obtains the platform module through the callback above. Until it has succeeded,
  // requests are rejected as unavailable and would not reach the scripted sessions.
  ASSERT_EQ(module->Initialize(), 0);

  std::shared_ptr<testing::Settlement> promises[3];
  for (auto& promise : promises)
    module->NewSessionWithRequest(ClearKeySessionType::kTemporary, InitDataKind::kCenc, {1},
                                  testing::Make<testing::SessionPromise>(&promise));
  // All three are accepted as pending, because an id is judged only when the session's message
  // arrives.
  EXPECT_EQ(module->pending_session_count(), 3u);
  // The messages run in the order they were posted, so the second session owns "same" before the
  // third one presents it. Reversed, the third would win and the second would be rejected.
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(promises[0]->resolved);
  EXPECT_EQ(promises[0]->exception, PromiseException::kInvalidState);
  EXPECT_EQ(promises[0]->message, "Empty or duplicate session id");
  EXPECT_TRUE(promises[1]->resolved);
  EXPECT_EQ(promises[1]->session_id, "same");
  EXPECT_EQ(promises[2]->message, "Empty or duplicate session id");
  EXPECT_EQ(module->pending_session_count(), 0u);
  EXPECT_EQ(module->session_count(), 1u);
  // Only the accepted session's message reaches the page.
  EXPECT_EQ(log_.messages, (std::vector<std::pair<std::string, SessionMessageType>>{
                               {"same", SessionMessageType::kLicenceRequest}}));
}

TEST_F(PlatformDecryptionTest, PolicyQueriesNameTheHdcpNumber) {
  std::vector<std::string> queries;
  MfDecryptionModule::FactoryCallbacks factory;
  // Supports only queries that contain "hdcp=1", so a demand for version 2 comes out as
  // restricted. The reply is given inside the call, which lets the checks below run without the
  // loop.
  factory.is_type_supported = [&](const std::string& query, std::function<void(bool)> reply) {
    queries.push_back(query);
    reply(query.find("hdcp=1") != std::string::npos);
  };
  // The module is not initialised here: a policy query needs only the is_type_supported callback,
  // not a platform module.
  auto module = std::make_shared<MfDecryptionModule>("Test.", factory, log_.Callbacks());
  // Versions 7 and 8 sit on either side of the step between the two HDCP numbers: 1 and 7 ask for
  // "hdcp=1", while 8 and 9 ask for "hdcp=2". Version 0 makes no demand and is usable at once.
  struct Case {
    uint32_t version;
    const char* number;  // null: answered without a query
    KeyStatusCode status;
  } cases[] = {{0, nullptr, KeyStatusCode::kUsable},     {9, "hdcp=2", KeyStatusCode::kOutputRestricted},
               {8, "hdcp=2", KeyStatusCode::kOutputRestricted}, {7, "hdcp=1", KeyStatusCode::kUsable},
               {1, "hdcp=1", KeyStatusCode::kUsable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    queries.clear();
    std::shared_ptr<testing::Settlement> result;
    module->QueryKeyStatusForPolicy(c.version, testing::Make<testing::KeyStatusPromise>(&result));
    EXPECT_EQ(result->key_status, c.status);
    // Asserted before queries[0] is read, since an empty list would make that access invalid.
    ASSERT_EQ(queries.size(), c.number ? 1u : 0u);
    if (c.number) {
      EXPECT_NE(queries[0].find(c.number), std::string::npos) << queries[0];
    }
  }

  // The Linux form's outputs are not protected: any HDCP demand is restricted.
  std::shared_ptr<MfDecryptionModule> real = MakeModule();
  ASSERT_TRUE(real);
  std::shared_ptr<testing::Settlement> result;
  real->QueryKeyStatusForPolicy(7, testing::Make<testing::KeyStatusPromise>(&result));
  EXPECT_EQ(result->key_status, KeyStatusCode::kOutputRestricted);
}

TEST_F(PlatformDecryptionTest, AnUnavailableModuleRejectsEverything) {
  // Default callbacks are empty functions, so there is nothing to create a platform module with,
  // and Initialize reports a negative code.
  auto module = std::make_shared<MfDecryptionModule>("Test.", MfDecryptionModule::FactoryCallbacks{}, log_.Callbacks());
  EXPECT_LT(module->Initialize(), 0);
  std::shared_ptr<testing::Settlement> results[5];
  module->SetCertificate({}, testing::Make<testing::SimplePromise>(&results[0]));
  module->NewSessionWithRequest(ClearKeySessionType::kTemporary, InitDataKind::kCenc, {},
                                testing::Make<testing::SessionPromise>(&results[1]));
  // Session "a" does not exist, yet the error is the unavailable one and not "Session not found",
  // so availability is checked before the id. Closing also rejects here, although it resolves for
  // an unknown id on a working module.
  module->UpdateSessionKeys("a", {}, testing::Make<testing::SimplePromise>(&results[2]));
  module->CloseSessionById("a", testing::Make<testing::SimplePromise>(&results[3]));
  module->RemoveSessionKeys("a", testing::Make<testing::SimplePromise>(&results[4]));
  for (const auto& result : results) {
    EXPECT_EQ(result->exception, PromiseException::kInvalidState);
    EXPECT_EQ(result->message, kCdmUnavailable);
  }
}

// The real factory, with the stores it is handed kept for the test.
class KeepingFactory : public platform::PlatformCdmFactory {
 public:
  int type_queries = 0;
  // Keeping the shared pointers is enough to read the configurations after the call. `properties`
  // is a copy instead, because that store arrives as a reference.
  std::vector<std::shared_ptr<platform::PropertyStore>> configurations;
  platform::PropertyStore properties;
  bool IsTypeSupported(const std::u16string& key_system, const std::u16string& type) override {
    ++type_queries;
    return real_.IsTypeSupported(key_system, type);
  }
  int32_t CreateContentDecryptionModuleAccess(const std::u16string& key_system,
                                              const std::vector<std::shared_ptr<platform::PropertyStore>>& stores,
                                              std::shared_ptr<platform::PlatformCdmAccess>* access) override {
    // Recorded before the real factory is asked, so a configuration it refuses can still be
    // examined, as in the hardware secure case.
    configurations = stores;
    std::shared_ptr<platform::PlatformCdmAccess> inner;
    const int32_t result = real_.CreateContentDecryptionModuleAccess(key_system, stores, &inner);
    // Access is wrapped only on success. After a failure the caller's pointer stays as it was.
    if (result >= 0) *access = std::make_shared<KeepingAccess>(inner, this);
    return result;
  }

 private:
  class KeepingAccess : public platform::PlatformCdmAccess {
   public:
    KeepingAccess(std::shared_ptr<platform::PlatformCdmAccess> inner, KeepingFactory* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    int32_t CreateContentDecryptionModule(const platform::PropertyStore& properties,
                                          std::shared_ptr<platform::PlatformCdm>* module) override {
      // Copied before forwarding, so an empty `properties` after the call means that creation
      // never got as far as this step.
      owner_->properties = properties;
      return inner_->CreateContentDecryptionModule(properties, module);
    }
    const platform::PropertyStore& configuration() const override { return inner_->configuration(); }

   private:
    std::shared_ptr<platform::PlatformCdmAccess> inner_;
    // Not owned: the factory has to outlive each access object it hands out. In the test below the
    // local shared pointer to the factory sees to that.
    KeepingFactory* owner_;
  };
  ClearKeyPlatformCdmFactory real_;
};

TEST_F(PlatformDecryptionTest, CreatePlatformCdmStores) {
  const base::RandomToken origin = base::RandomToken::Create();
  // The failing rows stop at different points. An unsupported key system ends before a
  // configuration is built, while the next two build one but never pass properties to the access
  // object.
  struct Case {
    const char* name;
    std::string key_system;
    bool hardware_secure;
    bool with_store;
    std::optional<Bytes> token;
    int32_t result;
    size_t properties;  // entries of the properties store (0: none was made)
  } cases[] = {
      {"unsupported key system", "com.example.other", false, true, std::nullopt, kMfKeySystemNotSupported, 0},
      {"hardware secure", kKeySystem, true, true, std::nullopt, platform::kPlatformNotSupported, 0},
      {"empty store path", kKeySystem, false, false, std::nullopt, platform::kPlatformInvalidArgument, 0},
      {"no client token", kKeySystem, false, true, std::nullopt, 0, 2},
      {"client token", kKeySystem, false, true, Bytes{7, 8, 9}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir root;
    ASSERT_TRUE(root.CreateUniqueTempDir());
    // A new factory for each row keeps the query count and the recorded stores from carrying over.
    auto factory = std::make_shared<KeepingFactory>();
    MfModuleConfig config{c.key_system};
    config.use_hw_secure_codecs = c.hardware_secure;
    std::shared_ptr<platform::PlatformCdm> module;
    EXPECT_EQ(CreatePlatformCdm(factory, config, c.with_store ? root.GetPath().value() : "", c.token, origin, &module),
              c.result);
    EXPECT_EQ(module != nullptr, c.result == 0);
    // Support is queried exactly once whatever the outcome, the unsupported key system included.
    EXPECT_EQ(factory->type_queries, 1);
    EXPECT_EQ(factory->properties.size(), c.properties);
    if (c.result == kMfKeySystemNotSupported) {
      EXPECT_TRUE(factory->configurations.empty());  // nothing was built
    } else {
      ASSERT_EQ(factory->configurations.size(), 1u);
      const platform::PropertyStore& configuration = *factory->configurations[0];
      // The size is asserted before at(0) is used. Entry 0 is read by position, the others by
      // their key.
      ASSERT_EQ(configuration.size(), 4u);
      EXPECT_EQ(configuration.at(0).second.type, platform::kPropertyList);
      EXPECT_TRUE(configuration.at(0).second.list.empty());
      const platform::PropertyValue* capabilities = configuration.GetValue(platform::kCdmVideoCapabilities);
      ASSERT_TRUE(capabilities);
      ASSERT_EQ(capabilities->list.size(), 1u);
      ASSERT_EQ(capabilities->list[0].type, platform::kPropertyObject);
      // The capabilities entry is present either way, and asking for hardware security adds one
      // property inside it.
      EXPECT_EQ(capabilities->list[0].store->size(), c.hardware_secure ? 1u : 0u);
      EXPECT_EQ(configuration.GetValue(platform::kCdmPersistedState)->number, 1u);
    }
    const std::string directory = PlatformCdmStorageDirectory(root.GetPath().value(), origin, c.key_system);
    // The directory may exist only after success, so a failed creation leaves nothing behind. In
    // the empty store path row this also shows that nothing was written under a root that was
    // never passed on.
    EXPECT_EQ(fs::is_directory(directory), c.result == 0);
    // The client token is the third property: two entries are there without it, three with it.
    if (c.properties == 3) {
      EXPECT_EQ(factory->properties.GetValue(platform::kCdmClientToken)->bytes, *c.token);
    }
    if (c.result == 0) {
      EXPECT_EQ(static_cast<ClearKeyPlatformCdm*>(module.get())->storage_directory(), directory);
    }
  }
  // A key system never leaves the store.
  EXPECT_EQ(PlatformCdmStorageDirectory("/s", origin, "../..").rfind("/s/", 0), 0u);
  // Separators become underscores, so the whole name stays one path component. Had the slashes
  // survived, filename() would return just "b".
  EXPECT_EQ(fs::path(PlatformCdmStorageDirectory("/s", origin, "a/../../b")).filename(), "a_.._.._b");
  // A bare ".." has no separator to replace but would still climb one level, so it gets a leading
  // underscore.
  EXPECT_EQ(fs::path(PlatformCdmStorageDirectory("/s", origin, "..")).filename(), "_..");
}

TEST_F(PlatformDecryptionTest, FactoryNeedsAnOrigin) {
  // The rows fail at successive checks: no data at all, data whose origin token is default-made
  // and thus empty, and a valid origin without a path. The last gets as far as module creation, so
  // its text ends in the failure code in hex.
  struct Case {
    const char* name;
    std::optional<MfOriginData> origin;
    std::string error;
  } cases[] = {{"no origin data", std::nullopt, kNoOriginData},
               {"empty origin id", MfOriginData{base::RandomToken(), std::nullopt, "/tmp"}, kNoOriginId},
               {"no store path", MfOriginData{base::RandomToken::Create(), std::nullopt, ""},
                std::string(kModuleInitializeFailed) + "0x80070057"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto factory = std::make_shared<MfDecryptionModuleFactory>(std::make_unique<StoreServices>(c.origin), library_);
    // The expectations sit inside the callback and would pass unnoticed if it never ran, so the
    // flag proves that an answer came.
    bool answered = false;
    factory->Create({kKeySystem}, log_.Callbacks(), [&](std::shared_ptr<MfDecryptionModule> module, const std::string& error) {
      answered = true;
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(error, c.error);
    });
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(answered);
  }
}

TEST(MfDecryptionLibraryTest, OneKeySystemPerProcess) {
  MfDecryptionLibrary library(&CreateSystemPlatformCdmFactory);
  std::shared_ptr<platform::PlatformCdmFactory> factory;
  EXPECT_EQ(library.GetFactory(kKeySystem, &factory), platform::kPlatformInvalidState);  // not initialised
  library.Initialize("");
  EXPECT_EQ(library.GetFactory("", &factory), platform::kPlatformInvalidArgument);
  EXPECT_EQ(library.GetFactory(kKeySystem, &factory), 0);
  ASSERT_TRUE(factory);
  EXPECT_TRUE(IsTypeSupportedByFactory(factory, kKeySystem, "video/mp4;codecs=\"avc1\""));
  // The library stays bound to the first key system that got a factory, and another one is refused
  // even though the library is working.
  EXPECT_EQ(library.GetFactory("org.w3.clearkey", &factory), platform::kPlatformInvalidState);
  // Calls refused before or after the successful one do not count as attempts.
  EXPECT_EQ(library.activation_attempts(), 1);
}

TEST(MfDecryptionLibraryTest, SeparatelyShippedLibraries) {
  base::HistogramTester histograms;
  // `first` is the result of the first GetFactory call. Loading and activation are judged apart:
  // the second library loads but cannot give a factory.
  struct Case {
    const char* name;
    std::string path;
    bool loaded;
    int32_t first;
  } cases[] = {
      {"with the entry point", BRONTILE_TEST_PLATFORM_LIBRARY, true, 0},
      {"without the entry point", BRONTILE_TEST_PLATFORM_LIBRARY_PARTIAL, true, kMfEntryPointMissing},
      {"relative path", fs::path(BRONTILE_TEST_PLATFORM_LIBRARY).filename().string(), false, kMfLibraryNotLoaded},
      {"missing file", "/nonexistent/libcdm.so", false, kMfLibraryNotLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own object, because the single activation attempt is tracked by the
    // library object.
    MfDecryptionLibrary library(&CreateSystemPlatformCdmFactory);
    library.Initialize(c.path);
    EXPECT_EQ(library.library_loaded(), c.loaded);
    std::shared_ptr<platform::PlatformCdmFactory> factory;
    EXPECT_EQ(library.GetFactory(kKeySystem, &factory), c.first);
    EXPECT_EQ(factory != nullptr, c.first == 0);
    // Activation is tried once: a failed one is not retried, a made factory is kept.
    EXPECT_EQ(library.GetFactory(kKeySystem, &factory), c.first == 0 ? 0 : platform::kPlatformInvalidState);
    EXPECT_EQ(library.activation_attempts(), 1);
  }
  const std::string prefix = std::string(kMfLibraryHistogramPrefix) + "Library.LoadResult";
  // Both libraries that loaded count as 0 here, including the one without the entry point, since
  // this histogram records loading and not activation.
  EXPECT_EQ(histograms.GetBucketCount(prefix, 0), 2);
  // The missing file is reported as missing; the relative name as missing or refused, by whether
  // the working directory holds a file of that name.
  EXPECT_EQ(histograms.GetTotalCount(prefix), 4);
  // A lower bound, because the relative name may land in bucket 1 as well, giving either one or
  // two samples.
  EXPECT_GE(histograms.GetBucketCount(prefix, 1), 1);
}

}  // namespace
}  // namespace media
