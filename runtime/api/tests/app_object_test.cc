/*
 * Exercises the application object from both of its sides: scripts call its methods and listen to
 * its events, while the tests call the C++ entry points that raise those events. A fixture starts
 * the script environment, installs the event-emitter prototype and makes the start-up stages;
 * loading the module then gives the object its script wrapper. Listeners push what they receive
 * into a script array, and the tests compare its JSON text, so both the order and the content of
 * events are checked. The later tests run on a second fixture that turns user data, desktop
 * directories and environment variables to a temporary directory. Tests that use the object before
 * its wrapper exists load the module at their end, so that the wrapper takes it over.
 */
#include "runtime/api/app_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/task/message_loop.h"
#include "engine/browser/network_service.h"
#include "engine/common/image/codecs.h"
#include "ipc/core/core.h"
#include "runtime/api/tests/test_certificates.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/renderer/serialized_value.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Loading the module is left to the test body rather than done in SetUp, so a test can prepare the
// process first or look at the object while it has no script side.
class AppObjectTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    // The base class comes first because Run and isolate() below need its isolate and context.
    ScriptTest::SetUp();
    // What the runtime's set-up does before any module loads.
    v8::Local<v8::Value> prototype = Run("require('events').prototype");
    // A script that fails yields an empty handle, so the cast below is reached with a real object
    // in hand. A fatal failure here skips the test body, but TearDown still runs; stages_ is then
    // null and resetting it does nothing.
    ASSERT_TRUE(!prototype.IsEmpty() && prototype->IsObject()) << last_error();
    SetEventEmitterPrototype(isolate(), prototype.As<v8::Object>());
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
    // The initialiser fills an object it is handed, as a script module's loader would do. That
    // object stays reachable as the global `exports`, which lets tests compare `exports.app` with
    // `app`.
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitAppModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("exports", exports);
    // `log` starts as a fresh array, and listeners must push to it rather than replace it if Log()
    // is to see their entries in order. A fatal assertion in a helper leaves just the helper, so
    // after a failure here the calling test still carries on.
    ASSERT_FALSE(Run("globalThis.app = exports.app; globalThis.log = [];").IsEmpty()) << last_error();
  }
  // Gives the array as JSON text, so one string comparison covers the number, order and type of
  // the entries. Two strings come out as ["will-quit","quit 0"], and an untouched log as [].
  std::string Log() { return RunAs<std::string>("JSON.stringify(log)"); }
  // The pointer is borrowed from stages_, so it is valid from the end of SetUp until TearDown
  // resets the stages.
  AppLifetime* lifetime() { return stages_->app_lifetime(); }

  std::unique_ptr<BrowserMainStages> stages_;
};

// Covers what holds before ready: setters are read back by their getters, an unknown path name and
// a relative path are refused with an error, and a method called on a foreign receiver throws a
// TypeError.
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
  EXPECT_THAT(RunExpectingError("app.getAppPath.call({})"), HasSubstr("TypeError"));
}

// The manifest and process.appPath are both in place before the module loads, so the values read
// back below come without a setter being called. Both names are given in the manifest to show that
// productName wins over name.
TEST_F(AppObjectTest, AnApplicationTakesItsNameAndVersionFromItsManifest) {
  char pattern[] = "/tmp/brontile-app-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why the pattern is a writable
  // array and is copied to a string only afterwards.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // script can look for the manifest.
  std::ofstream(dir + "/package.json") << R"({"name": "hello", "productName": "Hello App", "version": "1.2.3"})";
  SetGlobal("appDir", StringToScript(isolate(), dir));
  Run("Object.defineProperty(process, 'appPath', {value: appDir})");
  LoadAppModule();
  EXPECT_EQ(RunAs<std::string>("app.getName()"), "Hello App");
  EXPECT_EQ(RunAs<std::string>("app.getVersion()"), "1.2.3");
  EXPECT_EQ(RunAs<std::string>("app.getAppPath()"), dir);
  // TearDown does not touch the name and version, so the test clears them itself. The checks above
  // are non-fatal, so this clean-up runs even when one of them fails.
  SetAppName("");
  SetAppVersion("");
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Eight threads race for the first use of the object, and the pointers they got must be equal to
// one another and to what the main thread gets afterwards.
TEST_F(AppObjectTest, ThreadsAskingTogetherGetOneObject) {
  std::vector<AppObject*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is not resized meanwhile, so the captured
  // references stay valid and need no lock. The joins below must come before the elements are
  // read.
  for (AppObject*& slot : seen) threads.emplace_back([&slot] { slot = &GetAppObject(); });
  for (std::thread& thread : threads) thread.join();
  for (AppObject* app : seen) EXPECT_EQ(app, &GetAppObject());
  // From here the wrapper owns the object.
  LoadAppModule();
}

// With no wrapper there is no listener to ask. The flag starts as false and must still be false
// after both calls, so a quit cannot be held up by an application whose script side does not
// exist.
TEST_F(AppObjectTest, WithoutAWrapperNothingIsPrevented) {
  bool prevent = false;
  GetAppObject().OnQuitRequested(&prevent);
  GetAppObject().OnAboutToQuit(&prevent);
  EXPECT_FALSE(prevent);
  // From here the wrapper owns the object.
  LoadAppModule();
}

// Three quit requests in a row get one step further each: the first stops at before-quit, the
// second at will-quit, and the third reaches quit. After a prevented request the lifetime must be
// back in its running state, or the next request could not start afresh.
TEST_F(AppObjectTest, APreventedQuitRequestKeepsTheApplicationRunning) {
  LoadAppModule();
  // The before-quit listener is registered with once, so it prevents the first request and is gone
  // for the second. The other two listeners stay for the whole test.
  Run("app.once('before-quit', (event) => { log.push('before-quit, prevented'); event.preventDefault(); });"
      "app.on('will-quit', () => log.push('will-quit'));"
      "app.on('quit', (event, code) => log.push('quit ' + code));");
  Run("app.quit()");
  // There is no will-quit entry: preventing before-quit ends the request before the next event is
  // sent.
  EXPECT_EQ(Log(), R"(["before-quit, prevented"])");
  EXPECT_FALSE(lifetime()->is_quitting());
  EXPECT_FALSE(lifetime()->is_shut_down());

  // A will-quit listener may stop the quit as well; the next request goes through.
  Run("app.once('will-quit', (event) => event.preventDefault()); log.length = 0; app.quit()");
  // The entry appears although this quit is prevented too. The lasting listener was registered
  // first and logs, then the once listener prevents the quit, so no quit event follows.
  EXPECT_EQ(Log(), R"(["will-quit"])");
  EXPECT_FALSE(lifetime()->is_quitting());
  EXPECT_FALSE(lifetime()->is_shut_down());

  // Both once listeners are used up by now, so nothing prevents this request and it ends with the
  // default exit code, 0.
  Run("log.length = 0; app.quit()");
  EXPECT_EQ(Log(), R"(["will-quit","quit 0"])");
  EXPECT_TRUE(lifetime()->is_shut_down());
}

// Follows the lifetime through its notifications without running a main loop: launch start, ready
// with its information, then exit with a code.
TEST_F(AppObjectTest, ReadyComesAfterLaunchStartAndQuitCarriesTheExitCode) {
  LoadAppModule();
  Run("app.on('will-finish-launching', () => log.push('will-finish-launching ' + app.isReady()));"
      "app.whenReady().then(() => log.push('whenReady ' + app.isReady()));"
      "app.on('ready', (event, info) => log.push('ready ' + app.isReady() + ' ' + JSON.stringify(info)));"
      "app.on('quit', (event, code) => log.push('quit ' + code));");
  lifetime()->NotifyLaunchStart();
  // The dictionary reaches the ready listener as its second argument, so {shortcut: "menu"} is
  // expected back as JSON inside the log entry.
  VariantValue::Dict info;
  info.emplace("shortcut", VariantValue(std::string("menu")));
  lifetime()->NotifyReady(VariantValue(std::move(info)));
  // The promise is settled before the ready event; its reactions run once the listeners have.
  EXPECT_EQ(Log(), R"(["will-finish-launching false","ready true {\"shortcut\":\"menu\"}","whenReady true"])");
  // A promise asked for after ready is settled already.
  Run("log.length = 0; app.whenReady().then(() => log.push('late whenReady'))");
  // The reaction of a promise that is already settled waits in the microtask queue. Running the
  // queue by hand makes sure the entry is there when the log is read.
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), R"(["late whenReady"])");

  base::RunLoop run_loop;
  // The stages get a loop before the exit is asked for, as they would in a real run. The loop
  // itself is not run: the quit event and the exit code are both there as soon as app.exit
  // returns.
  stages_->HandOverMainLoop(run_loop);
  Run("log.length = 0; app.exit(4)");
  EXPECT_EQ(Log(), R"(["quit 4"])");
  EXPECT_EQ(stages_->GetExitCode(), 4);
  EXPECT_TRUE(lifetime()->is_shut_down());
}

// Each row pairs a listener with the decisions the C++ callback must receive. No listener means
// one denial. A listener that prevents the default takes the decision over, so without a valid
// answer the list stays empty. An answer given without preventing the default counts as well, and
// the default denial must not follow it as a second decision.
TEST_F(AppObjectTest, ACertificateErrorIsDecidedOnceAndDeniedWithoutAListener) {
  LoadAppModule();
  test::TestChain chain;
  ASSERT_TRUE(chain.ok());
  CertificateRef certificate = Certificate::ParseCertificateList(chain.ReadPem("leaf"), Certificate::kFormatAuto)[0];
  const struct {
    const char* listener;  // body of (event, page, url, error, certificate, callback, isMainFrame)
    // The values the callback received, in order. {} means the request is still undecided when
    // OnCertificateError returns.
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
      // The row's text is pasted in after the log entry, so it can use the parameter names
      // declared here, and the arguments are logged even when the row's own code throws.
      Run(std::string("app.on('certificate-error', (event, page, url, error, certificate, callback, main) => {"
                      "  log.push([page, url, error, certificate.subjectName, main].join('|'));") +
          c.listener + "});");
    }
    std::vector<int32_t> decisions;
    // The page is null and the error is given as a number. The listener must see the number as
    // text, -202 as net::ERR_CERT_AUTHORITY_INVALID.
    GetAppObject().OnCertificateError(nullptr, -202, certificate, "https://leaf.test/", true,
                                      base::BindOnce([](std::vector<int32_t>* out, int32_t r) { out->push_back(r); },
                                                     &decisions));
    EXPECT_EQ(decisions, c.decisions);
    if (c.listener) {
      // The expected text starts at the first separator, so what the null page turns into is left
      // out of the comparison.
      EXPECT_THAT(Log(), HasSubstr("|https://leaf.test/|net::ERR_CERT_AUTHORITY_INVALID|leaf.test|true"));
    }
    // The rows with a catch are the ones whose call must throw: a second answer, a string, and a
    // missing argument. The decisions checked above show that the throwing call added nothing.
    if (c.listener && std::string(c.listener).find("catch") != std::string::npos) {
      EXPECT_THAT(Log(), HasSubstr("TypeError"));
    }
  }
}

// Without preferences for the page, the hooks pass the question to the application. It refuses
// while it has no wrapper; once it has one it allows the window unless a listener prevents the
// default.
TEST_F(AppObjectTest, AWindowRequestFromAPageWithoutPreferencesIsTheApplicationsToRefuse) {
  // Without its script side the application cannot answer: refused.
  BrowserHooks hooks;
  hooks.set_delegate(&GetAppObject());
  bool no_script_access = true;
  EXPECT_FALSE(hooks.CanCreateWindow(nullptr, "https://opener.test/", "https://popup.test/", true, &no_script_access));

  LoadAppModule();
  const struct {
    const char* listener;  // body of (event, openerUrl, url, userGesture)
    bool allowed;
  } kCases[] = {
      {nullptr, true},
      {"", true},
      {"if (url.includes('popup')) event.preventDefault();", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listener ? c.listener : "no listener");
    Run("app.removeAllListeners('create-window'); log.length = 0;");
    if (c.listener) {
      Run(std::string("app.on('create-window', (event, openerUrl, url, userGesture) => {"
                      "  log.push([openerUrl, url, userGesture].join('|'));") +
          c.listener + "});");
    }
    // Set again for each row because the hook gets a pointer to it and could write it; a value
    // left by an earlier row would hide that.
    no_script_access = true;
    EXPECT_EQ(hooks.CanCreateWindow(nullptr, "https://opener.test/", "https://popup.test/", true, &no_script_access),
              c.allowed);
    // The application does not lift the opener's script-access restriction.
    EXPECT_TRUE(no_script_access);
    EXPECT_EQ(Log(), c.listener ? R"(["https://opener.test/|https://popup.test/|true"])" : "[]");
  }
}

// A client identity whose key is its name.
class NamedKey : public ClientPrivateKey {
 public:
  explicit NamedKey(std::string name) : name(std::move(name)) {}
  std::string name;
};

// Stands in for an identity from a certificate store. The name goes along into the key, so a test
// can tell whether the certificate and the key of one identity stayed together.
class TestIdentity : public ClientIdentity {
 public:
  TestIdentity(CertificateRef certificate, std::string name) : certificate_(std::move(certificate)), name_(std::move(name)) {}
  const CertificateRef& certificate() const override { return certificate_; }
  void AcquirePrivateKey(std::function<void(std::shared_ptr<ClientPrivateKey>)> done) override {
    // The key is handed over before this returns, so the whole selection finishes inside one call
    // and the test can read the answers without running tasks.
    done(std::make_shared<NamedKey>(name_));
  }

 private:
  CertificateRef certificate_;
  std::string name_;
};

// Turns each answer into one line of text, such as "leaf.test with key leaf" or "no certificate".
// The list is borrowed and must outlive the delegate.
class RecordingDelegate : public ClientCertificateDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>* log) : log_(log) {}
  void ContinueWithCertificate(CertificateRef certificate, std::shared_ptr<ClientPrivateKey> key) override {
    // A null certificate is a proper answer here: it means that the request goes on without one.
    std::string entry = certificate ? certificate->subject().GetDisplayName() : "no certificate";
    // The cast relies on the keys coming from TestIdentity, which makes nothing but NamedKey
    // objects.
    if (key) entry += " with key " + static_cast<NamedKey*>(key.get())->name;
    log_->push_back(entry);
  }

 private:
  std::vector<std::string>* log_;
};

// The default takes the first identity, or goes on without a certificate if there is none. A
// listener that prevents the default may choose a listed certificate, or pass null or nothing to
// go on without one. Values that name no identity on the list leave the request unanswered, which
// shows as an empty list.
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
  // Replaces the global the module was loaded into with a plain object that can hold the root
  // certificate. `app` is a global of its own, so the tests below still reach it.
  SetGlobal("exports", Run("({})"));
  // PEM text spans several lines, which a template literal allows and a quoted string does not.
  Run("exports.rootPem = " + std::string("`") + chain.ReadPem("root") + "`");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listener ? c.listener : "no listener");
    Run("app.removeAllListeners('select-client-certificate'); log.length = 0;");
    if (c.listener) {
      Run(std::string("app.on('select-client-certificate', (event, page, host, certificates, callback) => {"
                      "  log.push(host + '|' + certificates.map((c) => c.subjectName).join(','));") +
          c.listener + "});");
    }
    // Built anew for each row, because the call takes ownership of the list and leaves this one
    // moved from.
    ClientIdentityList identities;
    if (c.with_identities) {
      identities.push_back(std::make_unique<TestIdentity>(parse("leaf"), "leaf"));
      identities.push_back(std::make_unique<TestIdentity>(parse("other"), "other"));
    }
    std::vector<std::string> answers;
    std::function<void()> cancel = GetAppObject().OnSelectClientCertificate(
        nullptr, "leaf.test:443", std::move(identities), std::make_unique<RecordingDelegate>(&answers));
    // A cancel function comes back in every row, including those where the answer has already been
    // given.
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

// The metrics map holds the live processes by id. The browser's own entry is there from the start
// under -1, and the others come and go with the notifications below.
TEST_F(AppObjectTest, ProcessMetricsAndChildProcessGone) {
  LoadAppModule();
  AppObject& app = GetAppObject();
  ASSERT_EQ(app.process_metrics().count(-1), 1u);
  EXPECT_EQ(app.process_metrics().at(-1).process_type(), kProcessTypeBrowser);

  app.RenderProcessReady(12, 4321);
  ASSERT_EQ(app.process_metrics().count(12), 1u);
  EXPECT_EQ(app.process_metrics().at(12).process_type(), kProcessTypeRenderer);
  app.RenderProcessGone(12);
  // No process 99 was announced, so this must change nothing. The size of 1 below shows that 12
  // was removed and the browser's entry was kept.
  app.RenderProcessGone(99);
  EXPECT_EQ(app.process_metrics().size(), 1u);

  Run("app.on('child-process-gone', (event, details) => log.push(details));");
  ChildProcessData named{kProcessTypeUtility, u"Audio Service", "media.audio.AudioService", 7, 700};
  // An empty display name must leave the name property out of the event's details altogether, as
  // the second expected object shows.
  ChildProcessData unnamed{kProcessTypeUtility, u"", "network", 8, 800};
  app.ChildProcessLaunched(named);
  app.ChildProcessLaunched(unnamed);
  EXPECT_EQ(app.process_metrics().at(7).name(), "Audio Service");
  app.ChildProcessEnded(named, ChildProcessTermination{3, 139});
  // Status 42 matches no known reason: the event is still sent and carries an empty reason, where
  // status 3 above gives "crashed".
  app.ChildProcessEnded(unnamed, ChildProcessTermination{42, 1});
  EXPECT_EQ(app.process_metrics().size(), 1u);
  EXPECT_EQ(Log(),
            R"([{"type":"Utility","reason":"crashed","exitCode":139,"serviceName":"media.audio.AudioService","name":"Audio Service"},)"
            R"({"type":"Utility","reason":"","exitCode":1,"serviceName":"network"}])");
}

// The same report is made before and after ready. Earlier it is put off to a main-thread task;
// later the listener has run by the time the call returns, with no task run in between.
TEST_F(AppObjectTest, ASecondInstanceIsReportedOnceReady) {
  LoadAppModule();
  Run("app.on('second-instance', (event, argv, cwd, data) => log.push({argv, cwd, data}));");
  engine::SerializedValueMessage message;
  ASSERT_TRUE(ForwardSerializeScriptValue(isolate(), Run("({open: 'file.txt'})"), &message));
  // The encoded bytes are copied into a vector, the form in which OnSecondInstance takes the other
  // instance's data. The listener must get the object back from them.
  std::vector<uint8_t> data(message.encoded_message.data, message.encoded_message.data + message.encoded_message.length);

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

// The application's own state goes to a temporary user-data directory and session.
class AppObjectShellTest : public AppObjectTest {
 protected:
  // The order matters: the directory exists before paths are built from it, and the environment
  // and path overrides stand before the base fixture makes the stages and the module loads, so
  // that neither picks up the real user's directories.
  void SetUp() override {
    // Proxy lookups answer over pipes of the process's core, as start-up makes it.
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);  // once per process; later calls change nothing
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    env_.push_back(std::make_unique<base::ScopedEnvironmentVariable>("XDG_CONFIG_HOME", Path("config").value()));
    env_.push_back(std::make_unique<base::ScopedEnvironmentVariable>("XDG_DATA_HOME", Path("share").value()));
    env_.push_back(std::make_unique<base::ScopedEnvironmentVariable>("XDG_DATA_DIRS", Path("none").value()));
    RegisterPathProviders();
    ASSERT_TRUE(base::PathService::Override(DIR_USER_DATA, Path("user-data")));
    AppObjectTest::SetUp();
    LoadAppModule();
  }
  void TearDown() override {
    // The stages go first, while the overrides still stand, so whatever they do on their way out
    // still meets the temporary paths.
    AppObjectTest::TearDown();
    base::PathService::RemoveOverride(DIR_USER_DATA);
    base::PathService::RemoveOverride(DIR_APP_LOGS);
  }
  base::FilePath Path(const std::string& name) const { return dir_.GetPath().Append(name); }
  void MakeReady() { lifetime()->NotifyReady(VariantValue(VariantValue::Dict())); }
  // Runs the script's promise to its end; "resolved: <JSON>" or "rejected: <message>".
  std::string Settle(const std::string& script) {
    Run("globalThis.outcome = undefined; (" + script +
        ").then((v) => { outcome = 'resolved: ' + JSON.stringify(v); },"
        "       (e) => { outcome = 'rejected: ' + e.message; })");
    // A promise may need a task, whose reaction posts another task, so tasks and microtasks take
    // turns. Five rounds bound the wait: a promise still pending after them is reported as
    // "undefined" instead of hanging the test.
    for (int i = 0; i < 5; ++i) {
      RunMainThreadTasks();
      isolate()->PerformMicrotaskCheckpoint();
    }
    return RunAs<std::string>("String(outcome)");
  }

  // Declared before env_, so it is destroyed after it: the variables stop pointing into the
  // directory before the directory is deleted.
  base::ScopedTempDir dir_;
  std::vector<std::unique_ptr<base::ScopedEnvironmentVariable>> env_;
};

TEST_F(AppObjectShellTest, NamedPathsAndTheLogsPath) {
  EXPECT_TRUE(RunAs<bool>("app.getPath('temp').length > 0 && app.getPath('userData').endsWith('user-data')"));
  // Near misses of real names, cut short, lengthened or in another case, show that a name has to
  // match exactly.
  for (const char* name : {"tem", "userDat", "temps", "", "Temp"})
    EXPECT_THAT(RunExpectingError(std::string("app.getPath('") + name + "')"),
                HasSubstr(std::string("Error: Failed to get '") + name + "' path"));
  EXPECT_THAT(RunExpectingError("app.setPath('nope', '/tmp')"), HasSubstr("Error: Failed to set path"));
  EXPECT_THAT(RunExpectingError("app.setPath('temp', 'relative')"), HasSubstr("Error: Path must be absolute"));

  SetGlobal("logs", StringToScript(isolate(), Path("my logs").value()));
  Run("app.setAppLogsPath(logs)");
  EXPECT_EQ(RunAs<std::string>("app.getPath('logs')"), Path("my logs").value());
  // A refused path must leave the earlier setting alone, which the next line checks. Calling
  // without an argument then goes back to the logs directory under the user data.
  EXPECT_THAT(RunExpectingError("app.setAppLogsPath('relative/logs')"), HasSubstr("Path must be absolute"));
  EXPECT_EQ(RunAs<std::string>("app.getPath('logs')"), Path("my logs").value());
  Run("app.setAppLogsPath()");
  EXPECT_EQ(RunAs<std::string>("app.getPath('logs')"), Path("user-data/logs").value());
}

// The process's resident and private memory in KiB, from the status and rollup files.
struct OwnMemory {
  // -1 marks a figure that could not be read. WithinReadings demands readings above zero, so a
  // missing figure fails the check instead of passing by chance.
  double resident = -1;
  double private_pages = -1;
};

OwnMemory ReadOwnMemory() {
  auto field = [](const std::string& text, const char* name) {
    // The newline in front ties the name to the start of a line, so it cannot match inside a
    // longer field name.
    size_t at = text.find(std::string("\n") + name + ":");
    // The added 2 skips the newline and the colon: for "VmRSS" the number is looked for 7
    // characters on. stod passes over the blanks before it and stops at the unit, so "  1234 kB"
    // gives 1234.
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + std::strlen(name) + 2));
  };
  std::string status, rollup;
  OwnMemory memory;
  if (!base::ReadFileToString(base::FilePath("/proc/self/status"), &status) ||
      !base::ReadFileToString(base::FilePath("/proc/self/smaps_rollup"), &rollup))
    return memory;
  memory.resident = field(status, "VmRSS");
  // Private memory is the sum of the clean and the dirty pages, so 100 and 2300 KiB make 2400.
  memory.private_pages = field(rollup, "Private_Clean") + field(rollup, "Private_Dirty");
  return memory;
}

// `value` lies within the readings taken just before and just after it was made, give or take a
// fifth: the process keeps running (and its script engine's threads allocating) meanwhile.
::testing::AssertionResult WithinReadings(double value, double before, double after) {
  // The second reading may be lower than the first, hence min and max. Readings of 1000 and 1100
  // allow values from 800 to 1320.
  const double low = std::min(before, after) * 0.8, high = std::max(before, after) * 1.2;
  if (before > 0 && after > 0 && value >= low && value <= high) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << value << " is not within " << low << ".." << high << " (read " << before
                                       << " before and " << after << " after)";
}

TEST_F(AppObjectShellTest, MetricsListTheBrowserFirstWithItsOwnFigures) {
  // The test's own pid is passed off as a renderer's, so the second entry describes a process that
  // surely exists and whose start time is known.
  GetAppObject().RenderProcessReady(5, static_cast<int32_t>(getpid()));
  // Read directly before and after the script, to keep the span in which memory can change as
  // short as possible.
  const OwnMemory before = ReadOwnMemory();
  Run("globalThis.metrics = app.getAppMetrics()");
  const OwnMemory after = ReadOwnMemory();
  EXPECT_EQ(RunAs<double>("metrics.length"), 2);
  EXPECT_EQ(RunAs<std::string>("metrics[0].type + ' ' + metrics[1].type"), "Browser Renderer");
  EXPECT_EQ(RunAs<double>("metrics[0].pid"), getpid());
  EXPECT_EQ(RunAs<std::string>("Object.keys(metrics[0]).join()"),
            "cpu,pid,type,creationTime,memory,integrityLevel,sandboxed");
  EXPECT_EQ(RunAs<std::string>("Object.keys(metrics[0].cpu).join() + ' ' + Object.keys(metrics[0].memory).join()"),
            "percentCPUUsage,idleWakeupsPerSecond workingSetSize,peakWorkingSetSize,privateBytes");
  // KiB, as the status and rollup files give them.
  EXPECT_TRUE(WithinReadings(RunAs<double>("metrics[0].memory.workingSetSize"), before.resident, after.resident));
  EXPECT_GE(RunAs<double>("metrics[0].memory.peakWorkingSetSize"), RunAs<double>("metrics[0].memory.workingSetSize"));
  EXPECT_TRUE(
      WithinReadings(RunAs<double>("metrics[0].memory.privateBytes"), before.private_pages, after.private_pages));
  EXPECT_TRUE(RunAs<bool>("metrics[0].creationTime > 0 && metrics[0].creationTime <= Date.now()"));
  // A plain process: its user's level (root's is high), not sandboxed.
  EXPECT_EQ(RunAs<std::string>("metrics[0].integrityLevel + ' ' + metrics[0].sandboxed"),
            geteuid() == 0 ? "high false" : "medium false");
  // The "renderer" is this process too: its start time is the process's own, not 0.
  EXPECT_EQ(RunAs<double>("metrics[1].creationTime"), RunAs<double>("metrics[0].creationTime"));
}

TEST_F(AppObjectShellTest, ReadinessDecidesWhatMayBeCalled) {
  const struct {
    const char* script;
    const char* before_ready;  // the error before ready, or "" for none
    const char* after_ready;
  } kCases[] = {
      {"app.getSystemLocale()", "getSystemLocale() can only be called after app is ready", ""},
      {"app.setAccessibilitySupportEnabled(true)", "can only be called after app is ready", ""},
      {"app.configureHostResolver({})", "configureHostResolver() can only be called after", ""},
      {"app.disableHardwareAcceleration()", "", "can only be called before app is ready"},
      {"app.disableDomainBlockingFor3DAPIs()", "", "can only be called before app is ready"},
      {"app.enableSandbox()", "", "app.enableSandbox() can only be called before app is ready"},
  };
  Run("app.on('accessibility-support-changed', (event, enabled) => log.push(enabled))");
  // Not ready must come first, since readiness cannot be taken back within a test. Both passes use
  // the same table, so each call is tried on both sides of the line.
  for (bool ready : {false, true}) {
    if (ready) MakeReady();
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.script) + (ready ? " after ready" : " before ready"));
      const std::string expected = ready ? c.after_ready : c.before_ready;
      // A script that runs without an error gives an empty string here, which is what an empty
      // table entry stands for.
      std::string error = RunExpectingError(c.script);
      if (expected.empty())
        EXPECT_EQ(error, "");
      else
        EXPECT_THAT(error, HasSubstr(expected));
    }
  }
  EXPECT_TRUE(GetAppObject().hardware_acceleration_disabled());
  EXPECT_TRUE(RunAs<bool>("app.isAccessibilitySupportEnabled()"));
  Run("app.setAccessibilitySupportEnabled(false)");
  // The attempt before ready threw and sent no event. The two entries are the successful call in
  // the second pass and the one just above.
  EXPECT_EQ(Log(), "[true,false]");
}

TEST_F(AppObjectShellTest, JumpListsUserTasksAndLoginItems) {
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(app.getJumpListSettings())"), R"({"minItems":10,"removedItems":[]})");
  EXPECT_EQ(RunAs<std::string>("app.setJumpList([{items: [{type: 'task', program: '/bin/true', title: 'Go'}]}])"), "ok");
  // A category with a name but no items is a result code, not an exception. A malformed category,
  // as in the empty name below, does throw.
  EXPECT_EQ(RunAs<std::string>("app.setJumpList([{name: 'Files', items: []}])"), "customCategoryWithoutItemsError");
  EXPECT_EQ(RunAs<std::string>("app.setJumpList(null)"), "ok");
  EXPECT_THAT(RunExpectingError("app.setJumpList([{name: ''}])"),
              HasSubstr("Error: Argument must be null or an array of categories"));
  EXPECT_TRUE(RunAs<bool>("app.setUserTasks([{program: '/bin/true', title: 'Go', arguments: '--x'}])"));
  EXPECT_THAT(RunExpectingError("app.setUserTasks([{program: '/bin/true'}])"), HasSubstr("TypeError"));

  EXPECT_FALSE(RunAs<bool>("app.getLoginItemSettings().openAtLogin"));
  Run("app.setLoginItemSettings({openAtLogin: true, args: ['--hidden']})");
  // The login item was stored with --hidden, so asking without arguments does not match it, while
  // asking with the same arguments does. The list of launch items counts it either way.
  EXPECT_FALSE(RunAs<bool>("app.getLoginItemSettings().openAtLogin"));
  EXPECT_TRUE(RunAs<bool>("app.getLoginItemSettings({args: ['--hidden']}).openAtLogin"));
  EXPECT_EQ(RunAs<double>("app.getLoginItemSettings().launchItems.length"), 1);
  EXPECT_THAT(RunExpectingError("app.setLoginItemSettings('yes')"), HasSubstr("TypeError"));

  SetGlobal("doc", StringToScript(isolate(), Path("note.txt").value()));
  ASSERT_TRUE(base::WriteFile(Path("note.txt"), "x"));
  Run("app.addRecentDocument(doc)");
  std::string recent;
  // The fixture points XDG_DATA_HOME at the share directory, so the list of recent documents is
  // written there and not to the real user's.
  ASSERT_TRUE(base::ReadFileToString(Path("share/recently-used.xbel"), &recent));
  EXPECT_THAT(recent, HasSubstr("note.txt"));
  // Leaving the count out sets the badge back to 0; a negative count is refused with false rather
  // than an error.
  EXPECT_TRUE(RunAs<bool>("app.setBadgeCount(3) && app.getBadgeCount() === 3 && app.setBadgeCount() && app.getBadgeCount() === 0"));
  EXPECT_FALSE(RunAs<bool>("app.setBadgeCount(-2)"));
}

TEST_F(AppObjectShellTest, TheSingleInstanceLockIsTakenOncePerProcess) {
  EXPECT_FALSE(RunAs<bool>("app.hasSingleInstanceLock()"));
  EXPECT_TRUE(RunAs<bool>("app.lockSingleInstance({a: 1})"));
  struct stat socket_stat {};
  ASSERT_EQ(stat(Path("user-data/SingletonSocket").value().c_str(), &socket_stat), 0);
  // Mode 0600 keeps the socket to the user who owns the lock: no other group or user may read or
  // write it.
  EXPECT_EQ(socket_stat.st_mode & 0777, 0600u);
  // Asking again while this process holds the lock succeeds; it is not mistaken for a second
  // instance.
  EXPECT_TRUE(RunAs<bool>("app.lockSingleInstance() && app.hasSingleInstanceLock()"));
  Run("app.releaseSingleInstanceLock()");
  EXPECT_FALSE(RunAs<bool>("app.hasSingleInstanceLock()"));
  EXPECT_FALSE(base::PathExists(Path("user-data/SingletonSocket")));
  // A function cannot be cloned as the data for the other instance. The error must come without
  // the lock being taken, as the next line checks.
  EXPECT_THAT(RunExpectingError("app.lockSingleInstance(() => 1)"), HasSubstr("could not be cloned"));
  EXPECT_FALSE(RunAs<bool>("app.hasSingleInstanceLock()"));
}

TEST_F(AppObjectShellTest, GpuRequestsTakeTwoInfoTypesAndBasicOnesResolveAtOnce) {
  // The info type is matched by case, so 'Basic' is refused while 'basic' resolves.
  EXPECT_EQ(Settle("app.getGPUInfo('Basic')"), "rejected: Invalid info type. Use 'basic' or 'complete'");
  EXPECT_EQ(Settle("app.getGPUInfo('basic').then((info) => Array.isArray(info.gpuDevice))"), "resolved: true");
  EXPECT_EQ(RunAs<std::string>("app.getGPUFeatureStatus().webgl"), "unavailable_off");
  EXPECT_FALSE(RunAs<bool>("app.runningUnderTranslation"));
  {
    BrowserHooks hooks;
    EXPECT_EQ(RunAs<std::string>("app.userAgentFallback = 'Agent/1'; app.userAgentFallback"), "Agent/1");
    EXPECT_EQ(hooks.user_agent_override(), "Agent/1");
  }
  // A relauncher that cannot be started: refused. (The relauncher itself is runtime_api_relaunch_tests'.)
  ASSERT_TRUE(base::PathService::Override(base::FILE_EXE, base::FilePath("/nonexistent/brontile"), /*create=*/false));
  // The executable's path is overridden with one that does not exist, so the launch fails, and the
  // script sees false instead of an exception. The override is removed afterwards because it would
  // outlast this test.
  EXPECT_FALSE(RunAs<bool>("app.relaunch({args: ['--again']})"));
  base::PathService::RemoveOverride(base::FILE_EXE);
}

TEST_F(AppObjectShellTest, FileIconsComeFromTheIconTheme) {
  ASSERT_TRUE(base::CreateDirectory(Path("share/mime")));
  // The line reads weight, type, pattern: files ending in .txt are text/plain. The icon's file
  // name below is that type with its slash turned into a dash.
  ASSERT_TRUE(base::WriteFile(Path("share/mime/globs2"), "50:text/plain:*.txt\n"));
  graphics::Bitmap bitmap;
  ASSERT_TRUE(graphics::TryAllocBitmapPixels(
      &bitmap, graphics::MakeImageDescription(24, 24, graphics::kNative32ColorType, graphics::kPremulAlphaType), 0));
  // Every byte gets the same value, so no colour exceeds its alpha, as premultiplied pixels
  // require, and the image is not blank.
  std::memset(bitmap.pixels(), 0x80, bitmap.row_bytes() * 24);
  std::vector<uint8_t> png;
  ASSERT_TRUE(engine::image::EncodePng(bitmap, false, &png));
  const base::FilePath icon = Path("share/icons/hicolor/24x24/mimetypes/text-plain.png");
  ASSERT_TRUE(base::CreateDirectory(icon.DirName()));
  ASSERT_TRUE(base::WriteFile(icon, std::string(png.begin(), png.end())));
  SetGlobal("text", StringToScript(isolate(), Path("a.txt").value()));
  SetGlobal("other", StringToScript(isolate(), Path("a.bin").value()));
  // The theme holds a single 24-pixel icon, yet the image must come out at the size asked for. An
  // unknown size name falls back to 32, the same as no options.
  const struct {
    const char* options;
    const char* size;
  } kCases[] = {{"undefined", "32"}, {"{size: 'small'}", "16"}, {"{size: 'large'}", "48"}, {"{size: 'huge'}", "32"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    std::string script = std::string("app.getFileIcon(text, ") + c.options + ").then((image) => image.dimensions().width)";
    EXPECT_EQ(Settle(script), std::string("resolved: ") + c.size);
  }
  // Asked again, the icon comes from the cache at once.
  EXPECT_EQ(Settle("app.getFileIcon(text).then((image) => image.isBlank())"), "resolved: false");
  // No pattern covers .bin and the theme has no icon for it, so the promise is rejected rather
  // than resolved with an empty image.
  EXPECT_EQ(Settle("app.getFileIcon(other)"), "rejected: Failed to get file icon.");
}

// Each step removes one obstacle: first the application is not ready, then there is no network
// context, and then the core has one and proxies can be set.
TEST_F(AppObjectShellTest, ProxiesAreSetAndResolvedThroughTheProcessNetworkContext) {
  EXPECT_EQ(Settle("app.setProxy({proxyRules: 'proxy.test:8080'})"),
            "rejected: app.setProxy() can only be called after app is ready.");
  MakeReady();
  EXPECT_EQ(Settle("app.setProxy({})"), "rejected: The system network context is not available.");
  BrowserProcessCore* core = stages_->browser_process_core();
  // The local state is set up before the core's own start, and the network calls below succeed
  // only after both; the same setProxy call was refused above.
  core->SetUpLocalState();
  core->CoreBeforeThreads();
  EXPECT_THAT(Settle("app.setProxy({mode: 'sometimes'})"), HasSubstr("rejected: The proxy mode must be one of"));
  EXPECT_EQ(Settle("app.setProxy({proxyRules: 'proxy.test:8080'})"), "resolved: undefined");
  // The resolved value passes through JSON.stringify, hence the quotes around it. Setting a proxy
  // resolves with no value, which reads as undefined.
  EXPECT_EQ(Settle("app.resolveProxy('http://example.test/')"), "resolved: \"PROXY proxy.test:8080\"");
  EXPECT_EQ(Settle("app.setProxy({mode: 'direct'})"), "resolved: undefined");
  EXPECT_EQ(Settle("app.resolveProxy('http://example.test/')"), "resolved: \"DIRECT\"");
  // Winds the core down while the stages still exist; TearDown destroys them right afterwards.
  core->CoreAfterMainLoop();
}

TEST_F(AppObjectShellTest, TheHostResolverTakesCheckedOptions) {
  MakeReady();
  // One wrong option per row, and the message must name it. In the row with two servers the first
  // is acceptable, so the error has to quote the second, whose scheme is plain http.
  const struct {
    const char* options;
    const char* error;
  } kCases[] = {
      {"{enableBuiltInResolver: 1}", "TypeError: enableBuiltInResolver must be a boolean"},
      {"{secureDnsMode: 'Secure'}", "TypeError: secureDnsMode must be"},
      {"{secureDnsServers: 'https://dns.test/q'}", "TypeError: secureDnsServers must be an array of strings"},
      {"{secureDnsServers: ['https://dns.test/q', 'http://plain.test/q']}",
       "TypeError: Not a valid DoH template: http://plain.test/q"},
      {"{enableAdditionalDnsQueryTypes: 'no'}", "TypeError: enableAdditionalDnsQueryTypes must be a boolean"},
      {"5", "TypeError"},
  };
  for (const auto& c : kCases)
    EXPECT_THAT(RunExpectingError(std::string("app.configureHostResolver(") + c.options + ")"), HasSubstr(c.error))
        << c.options;
  Run("app.configureHostResolver({enableBuiltInResolver: true, secureDnsMode: 'secure',"
      " secureDnsServers: ['https://dns.test/q{?dns}'], enableAdditionalDnsQueryTypes: false})");
  // Read after the one valid call, so the values are those just passed in. The server's text must
  // come back unchanged, with its {?dns} part.
  const engine::StubResolverConfig& config = engine::GetStubResolverConfig();
  EXPECT_TRUE(config.built_in_resolver);
  EXPECT_EQ(config.secure_dns_mode, net::dns::kSecureDnsSecure);
  EXPECT_EQ(config.doh_config.ToString(), "https://dns.test/q{?dns}");
  EXPECT_FALSE(config.additional_dns_query_types);
}

}  // namespace
}  // namespace runtime
