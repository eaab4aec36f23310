#include "runtime/api/app_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/task/message_loop.h"
#include "runtime/api/tests/test_certificates.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class AppObjectTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    stages_ = std::make_unique<BrowserMainStages>();
  }
  // The lifetime object's ready promise goes before the isolate.
  void TearDown() override {
    stages_.reset();
    ScriptTest::TearDown();
  }

  // What the application module's initialiser gives scripts, as the global `app`; `log` collects
  // what listeners record.
  void LoadAppModule() {
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitAppModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("exports", exports);
    ASSERT_FALSE(Run("globalThis.app = exports.app; globalThis.log = [];").IsEmpty()) << last_error();
  }
  std::string Log() { return RunAs<std::string>("JSON.stringify(log)"); }
  AppLifetime* lifetime() { return stages_->app_lifetime(); }

  std::unique_ptr<BrowserMainStages> stages_;
};

TEST_F(AppObjectTest, TheObjectIsAnEventEmitterWithTheLifetimeMethods) {
  LoadAppModule();
  EXPECT_TRUE(RunAs<bool>("app instanceof require('events')"));
  EXPECT_TRUE(RunAs<bool>("exports.app === app && typeof app.whenReady === 'function'"));
  EXPECT_FALSE(RunAs<bool>("app.isReady()"));
  EXPECT_EQ(RunAs<std::string>("app.setName('Hello'); app.getName()"), "Hello");
  EXPECT_EQ(RunAs<std::string>("app.setVersion('2.3.4'); app.getVersion()"), "2.3.4");
  EXPECT_EQ(RunAs<std::string>("app.setAppPath('/opt/hello'); app.getAppPath()"), "/opt/hello");
  EXPECT_THAT(RunExpectingError("app.getPath('user')"), HasSubstr("Failed to get 'user' path"));
  EXPECT_THAT(RunExpectingError("app.setPath('temp', 'relative')"), HasSubstr("absolute"));
  EXPECT_THAT(RunExpectingError("app.quit.call({})"), HasSubstr("TypeError"));
}

TEST_F(AppObjectTest, AnApplicationTakesItsNameAndVersionFromItsManifest) {
  char pattern[] = "/tmp/brontile-app-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/package.json") << R"({"name": "hello", "productName": "Hello App", "version": "1.2.3"})";
  SetGlobal("appDir", StringToScript(isolate(), dir));
  Run("Object.defineProperty(process, 'appPath', {value: appDir})");
  LoadAppModule();
  EXPECT_EQ(RunAs<std::string>("app.getName()"), "Hello App");
  EXPECT_EQ(RunAs<std::string>("app.getVersion()"), "1.2.3");
  EXPECT_EQ(RunAs<std::string>("app.getAppPath()"), dir);
  SetAppName("");
  SetAppVersion("");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(AppObjectTest, ThreadsAskingTogetherGetOneObject) {
  std::vector<AppObject*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (AppObject*& slot : seen) threads.emplace_back([&slot] { slot = &GetAppObject(); });
  for (std::thread& thread : threads) thread.join();
  for (AppObject* app : seen) EXPECT_EQ(app, &GetAppObject());
  // From here the wrapper owns the object.
  LoadAppModule();
}

TEST_F(AppObjectTest, WithoutAWrapperNothingIsPrevented) {
  bool prevent = false;
  GetAppObject().OnQuitRequested(&prevent);
  GetAppObject().OnAboutToQuit(&prevent);
  EXPECT_FALSE(prevent);
  // From here the wrapper owns the object.
  LoadAppModule();
}

TEST_F(AppObjectTest, APreventedQuitRequestKeepsTheApplicationRunning) {
  LoadAppModule();
  Run("app.once('before-quit', (event) => { log.push('before-quit, prevented'); event.preventDefault(); });"
      "app.on('will-quit', () => log.push('will-quit'));"
      "app.on('quit', (event, code) => log.push('quit ' + code));");
  Run("app.quit()");
  EXPECT_EQ(Log(), R"(["before-quit, prevented"])");
  EXPECT_FALSE(lifetime()->is_quitting());
  EXPECT_FALSE(lifetime()->is_shut_down());

  // A will-quit listener may stop the quit as well; the next request goes through.
  Run("app.once('will-quit', (event) => event.preventDefault()); log.length = 0; app.quit()");
  EXPECT_EQ(Log(), R"(["will-quit"])");
  EXPECT_FALSE(lifetime()->is_quitting());
  EXPECT_FALSE(lifetime()->is_shut_down());

  Run("log.length = 0; app.quit()");
  EXPECT_EQ(Log(), R"(["will-quit","quit 0"])");
  EXPECT_TRUE(lifetime()->is_shut_down());
}

TEST_F(AppObjectTest, ReadyComesAfterLaunchStartAndQuitCarriesTheExitCode) {
  LoadAppModule();
  Run("app.on('will-finish-launching', () => log.push('will-finish-launching ' + app.isReady()));"
      "app.whenReady().then(() => log.push('whenReady ' + app.isReady()));"
      "app.on('ready', (event, info) => log.push('ready ' + app.isReady() + ' ' + JSON.stringify(info)));"
      "app.on('quit', (event, code) => log.push('quit ' + code));");
  lifetime()->NotifyLaunchStart();
  VariantValue::Dict info;
  info.emplace("shortcut", VariantValue(std::string("menu")));
  lifetime()->NotifyReady(VariantValue(std::move(info)));
  // The promise is settled before the ready event; its reactions run once the listeners have.
  EXPECT_EQ(Log(), R"(["will-finish-launching false","ready true {\"shortcut\":\"menu\"}","whenReady true"])");
  // A promise asked for after ready is settled already.
  Run("log.length = 0; app.whenReady().then(() => log.push('late whenReady'))");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), R"(["late whenReady"])");

  base::RunLoop run_loop;
  stages_->HandOverMainLoop(run_loop);
  Run("log.length = 0; app.exit(4)");
  EXPECT_EQ(Log(), R"(["quit 4"])");
  EXPECT_EQ(stages_->GetExitCode(), 4);
  EXPECT_TRUE(lifetime()->is_shut_down());
}

TEST_F(AppObjectTest, ACertificateErrorIsDecidedOnceAndDeniedWithoutAListener) {
  LoadAppModule();
  test::TestChain chain;
  ASSERT_TRUE(chain.ok());
  CertificateRef certificate = Certificate::ParseCertificateList(chain.ReadPem("leaf"), Certificate::kFormatAuto)[0];
  const struct {
    const char* listener;  // body of (event, page, url, error, certificate, callback, isMainFrame)
    std::vector<int32_t> decisions;
  } kCases[] = {
      {nullptr, {kCertificateRequestDeny}},
      {"event.preventDefault(); callback(true);"
       "try { callback(false); } catch (e) { log.push(String(e)); }",
       {kCertificateRequestContinue}},
      {"event.preventDefault(); callback(false);", {kCertificateRequestDeny}},
      {"event.preventDefault();", {}},
      {"callback(true);", {kCertificateRequestContinue}},
      {"event.preventDefault(); try { callback('yes'); } catch (e) { log.push(String(e)); }", {}},
      {"event.preventDefault(); try { callback(); } catch (e) { log.push(String(e)); }", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listener ? c.listener : "no listener");
    Run("app.removeAllListeners('certificate-error'); log.length = 0;");
    if (c.listener) {
      Run(std::string("app.on('certificate-error', (event, page, url, error, certificate, callback, main) => {"
                      "  log.push([page, url, error, certificate.subjectName, main].join('|'));") +
          c.listener + "});");
    }
    std::vector<int32_t> decisions;
    GetAppObject().OnCertificateError(nullptr, -202, certificate, "https://leaf.test/", true,
                                      base::BindOnce([](std::vector<int32_t>* out, int32_t r) { out->push_back(r); },
                                                     &decisions));
    EXPECT_EQ(decisions, c.decisions);
    if (c.listener) {
      EXPECT_THAT(Log(), HasSubstr("|https://leaf.test/|net::ERR_CERT_AUTHORITY_INVALID|leaf.test|true"));
    }
    if (c.listener && std::string(c.listener).find("catch") != std::string::npos) {
      EXPECT_THAT(Log(), HasSubstr("TypeError"));
    }
  }
}

// A client identity whose key is its name.
class NamedKey : public ClientPrivateKey {
 public:
  explicit NamedKey(std::string name) : name(std::move(name)) {}
  std::string name;
};

class TestIdentity : public ClientIdentity {
 public:
  TestIdentity(CertificateRef certificate, std::string name) : certificate_(std::move(certificate)), name_(std::move(name)) {}
  const CertificateRef& certificate() const override { return certificate_; }
  void AcquirePrivateKey(std::function<void(std::shared_ptr<ClientPrivateKey>)> done) override {
    done(std::make_shared<NamedKey>(name_));
  }

 private:
  CertificateRef certificate_;
  std::string name_;
};

class RecordingDelegate : public ClientCertificateDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>* log) : log_(log) {}
  void ContinueWithCertificate(CertificateRef certificate, std::shared_ptr<ClientPrivateKey> key) override {
    std::string entry = certificate ? certificate->subject().GetDisplayName() : "no certificate";
    if (key) entry += " with key " + static_cast<NamedKey*>(key.get())->name;
    log_->push_back(entry);
  }

 private:
  std::vector<std::string>* log_;
};

TEST_F(AppObjectTest, ClientCertificateSelection) {
  LoadAppModule();
  test::TestChain chain;
  ASSERT_TRUE(chain.ok());
  auto parse = [&](const char* name) {
    return Certificate::ParseCertificateList(chain.ReadPem(name), Certificate::kFormatAuto)[0];
  };
  const struct {
    const char* listener;  // body of (event, page, hostAndPort, certificates, callback)
    bool with_identities;
    std::vector<std::string> answers;
  } kCases[] = {
      {nullptr, true, {"leaf.test with key leaf"}},
      // With no identity to take, the request goes on without a certificate.
      {nullptr, false, {"no certificate"}},
      {"event.preventDefault(); callback(certificates[1]);", true, {"Other Client with key other"}},
      {"event.preventDefault(); callback(null);", true, {"no certificate"}},
      {"event.preventDefault(); callback();", true, {"no certificate"}},
      {"event.preventDefault(); try { callback(5); } catch (e) { log.push(String(e)); }", true, {}},
      // A certificate of no identity, or an object without data: no answer.
      {"event.preventDefault(); callback({data: exports.rootPem});", true, {}},
      {"event.preventDefault(); callback({});", true, {}},
  };
  SetGlobal("exports", Run("({})"));
  Run("exports.rootPem = " + std::string("`") + chain.ReadPem("root") + "`");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listener ? c.listener : "no listener");
    Run("app.removeAllListeners('select-client-certificate'); log.length = 0;");
    if (c.listener) {
      Run(std::string("app.on('select-client-certificate', (event, page, host, certificates, callback) => {"
                      "  log.push(host + '|' + certificates.map((c) => c.subjectName).join(','));") +
          c.listener + "});");
    }
    ClientIdentityList identities;
    if (c.with_identities) {
      identities.push_back(std::make_unique<TestIdentity>(parse("leaf"), "leaf"));
      identities.push_back(std::make_unique<TestIdentity>(parse("other"), "other"));
    }
    std::vector<std::string> answers;
    std::function<void()> cancel = GetAppObject().OnSelectClientCertificate(
        nullptr, "leaf.test:443", std::move(identities), std::make_unique<RecordingDelegate>(&answers));
    EXPECT_TRUE(cancel);
    EXPECT_EQ(answers, c.answers);
    if (c.listener) {
      EXPECT_THAT(Log(), HasSubstr("leaf.test:443|leaf.test,Other Client"));
    }
    if (c.listener && std::string(c.listener).find("callback(5)") != std::string::npos) {
      EXPECT_THAT(Log(), HasSubstr("Error: Expected an object for certificate."));
    }
  }
}

TEST_F(AppObjectTest, ProcessMetricsAndChildProcessGone) {
  LoadAppModule();
  AppObject& app = GetAppObject();
  ASSERT_EQ(app.process_metrics().count(-1), 1u);
  EXPECT_EQ(app.process_metrics().at(-1).process_type, kProcessTypeBrowser);

  app.RenderProcessReady(12, 4321);
  ASSERT_EQ(app.process_metrics().count(12), 1u);
  EXPECT_EQ(app.process_metrics().at(12).process_type, kProcessTypeRenderer);
  app.RenderProcessGone(12);
  app.RenderProcessGone(99);
  EXPECT_EQ(app.process_metrics().size(), 1u);

  Run("app.on('child-process-gone', (event, details) => log.push(details));");
  ChildProcessData named{kProcessTypeUtility, u"Audio Service", "media.audio.AudioService", 7, 700};
  ChildProcessData unnamed{kProcessTypeUtility, u"", "network", 8, 800};
  app.ChildProcessLaunched(named);
  app.ChildProcessLaunched(unnamed);
  EXPECT_EQ(app.process_metrics().at(7).name, "Audio Service");
  app.ChildProcessEnded(named, ChildProcessTermination{3, 139});
  app.ChildProcessEnded(unnamed, ChildProcessTermination{42, 1});
  EXPECT_EQ(app.process_metrics().size(), 1u);
  EXPECT_EQ(Log(),
            R"([{"type":"Utility","reason":"crashed","exitCode":139,"serviceName":"media.audio.AudioService","name":"Audio Service"},)"
            R"({"type":"Utility","reason":"","exitCode":1,"serviceName":"network"}])");
}

TEST_F(AppObjectTest, ASecondInstanceIsReportedOnceReady) {
  LoadAppModule();
  Run("app.on('second-instance', (event, argv, cwd, data) => log.push({argv, cwd, data}));");
  v8::ValueSerializer serializer(isolate());
  serializer.WriteHeader();
  ASSERT_TRUE(serializer.WriteValue(context(), Run("({open: 'file.txt'})")).FromMaybe(false));
  std::pair<uint8_t*, size_t> bytes = serializer.Release();
  std::vector<uint8_t> data(bytes.first, bytes.first + bytes.second);
  free(bytes.first);

  // Before ready the report waits for a task of the main thread.
  EXPECT_TRUE(GetAppObject().OnSecondInstance({"hello", "--flag"}, base::FilePath("/work"), data));
  EXPECT_EQ(Log(), "[]");
  RunMainThreadTasks();
  const char* kExpected = R"({"argv":["hello","--flag"],"cwd":"/work","data":{"open":"file.txt"}})";
  EXPECT_EQ(Log(), std::string("[") + kExpected + "]");

  lifetime()->NotifyReady(VariantValue(VariantValue::Dict()));
  Run("log.length = 0");
  EXPECT_TRUE(GetAppObject().OnSecondInstance({"hello", "--flag"}, base::FilePath("/work"), data));
  EXPECT_EQ(Log(), std::string("[") + kExpected + "]");
}

}  // namespace
}  // namespace runtime
