// A session's protocol object from script: handlers and interceptors added and removed through
// it, the old completion argument, isSchemeKnown, argument errors, and a load through the
// registry's factory answered by the script's handler.
#include "runtime/api/page/protocol_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "net/base/net_errors.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/tests/recording_loader_client.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

// Each test runs script against the protocol object of a new session, then checks the outcome from
// C++ through the strings the script returns or the context's ProtocolRegistry. SetUp builds the
// session context over a temporary base directory and leaves four globals for the scripts:
// session, p (its protocol object), heard and done. The load test builds factories from the
// registry, starts a loader on one and waits on a recording client, so an answer travels from
// script to a C++ client. TearDown clears the process-wide state that SetUp changed.
class ProtocolObjectTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    // The override is set before the context is made, so a lookup of DIR_SESSION_BASE from here on
    // gives the temporary directory.
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
    context_ = GetOrCreateSessionContext("protocols", true, base::VariantValue());
    SessionHandle session = GetOrCreateSession(isolate(), context_);
    ASSERT_TRUE(session.session);
    SetGlobal("session", session.wrapper);
    // done records success as the string 'null' because join would turn a real null into an empty
    // string.
    ASSERT_FALSE(Run("globalThis.p = session.protocolHandlers; globalThis.heard = [];"
                     "globalThis.done = (error) => heard.push(error === null ? 'null' : error.message);")
                     .IsEmpty())
        << last_error();
  }
  void TearDown() override {
    // The session goes with the script side, before its context.
    ScriptTest::TearDown();
    // SetUp asks for "protocols" each time, so a context left in the registry would be handed to
    // the next test with its handlers. context_ must not be used after this.
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }

  // Removes the directory when the fixture is destroyed, which comes after TearDown has cleared
  // the contexts.
  base::ScopedTempDir dir_;
  SessionContext* context_ = nullptr;
};

// One scheme can have a handler and an interceptor at once, and adding or removing one leaves the
// other. The returned boolean and the error passed to done tell the same outcome.
TEST_F(ProtocolObjectTest, HandlersAndInterceptorsAreAddedAndRemovedApart) {
  EXPECT_TRUE(RunAs<bool>("p === session.protocolHandlers"));
  // The array is evaluated left to right: the first call takes 'app', and the second is refused
  // although it is a different method, because a scheme has one handler whatever its kind.
  EXPECT_EQ(RunAs<std::string>("[p.handleSchemeWithText('app', () => {}, done), p.handleScheme('app', () => {}, done),"
                               " p.hasSchemeHandler('app'), p.hasSchemeInterceptor('app')].join()"),
            "true,false,true,false");
  ProtocolRegistry* registry = GetContextProtocolRegistry(context_);
  // Still the kind of the first call, so the refused one did not overwrite it.
  EXPECT_EQ(registry->handlers().at("app").kind, kResponseText);
  // The 7 in the completion's place is ignored and the interceptor is added. After the handler is
  // removed, hasSchemeInterceptor is still true, and only the second stopInterceptingScheme finds
  // nothing to remove.
  EXPECT_EQ(RunAs<std::string>("[p.interceptSchemeWithBuffer('app', () => {}, 7), p.interceptSchemeWithFile('app', () => {}, done),"
                               " p.stopHandlingScheme('app', done), p.stopHandlingScheme('app', done),"
                               " p.hasSchemeInterceptor('app'), p.stopInterceptingScheme('app'),"
                               " p.stopInterceptingScheme('app', done)].join()"),
            "true,false,true,false,true,true,false");
  // Six calls were given done, two above and four here, so there are six entries. The call with 7
  // and the one with no completion leave none.
  EXPECT_EQ(RunAs<std::string>("heard.join('|')"),
            "null|The scheme already has a handler|The scheme is already intercepted|null|The scheme has no handler|"
            "The scheme is not intercepted");
  struct Case {
    const char* method;
    int32_t kind;
  };
  const Case kinds[] = {{"handleSchemeWithText", kResponseText},       {"handleSchemeWithBuffer", kResponseBytes},
                        {"handleSchemeWithFile", kResponseFile},       {"handleSchemeByForwarding", kResponseFetch},
                        {"handleSchemeWithStream", kResponseStream},   {"handleScheme", kResponseAuto}};
  // Each row uses a scheme of its own, such as 's-handleSchemeWithText', so that none is refused
  // as a duplicate. The lookup uses the same capitals, so the name is stored as given.
  for (const Case& c : kinds) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(RunAs<bool>(std::string("p.") + c.method + "('s-" + c.method + "', () => {})"));
    EXPECT_EQ(registry->handlers().at(std::string("s-") + c.method).kind, c.kind);
  }
}

TEST_F(ProtocolObjectTest, BadArgumentsThrowAndChangeNothing) {
  // In turn: a scheme that is no string, a handler that is no function, a receiver that is no
  // protocol object, and no argument at all.
  for (const char* call : {"p.handleSchemeWithText(5, () => {})", "p.handleSchemeWithText('app', 'no function')",
                           "p.handleSchemeWithText.call({}, 'app', () => {})", "p.hasSchemeHandler()"}) {
    SCOPED_TRACE(call);
    EXPECT_THAT(RunExpectingError(call), ::testing::HasSubstr("TypeError"));
  }
  EXPECT_TRUE(GetContextProtocolRegistry(context_)->handlers().empty());

  // The module's class only names the type: script cannot make one.
  RegisterProtocolModule();
  const LinkedModuleRecord* record = FindLinkedModule(kProtocolModuleName);
  ASSERT_TRUE(record);
  v8::Local<v8::Object> exports = v8::Object::New(isolate());
  // The register function is called by hand to fill a fresh exports object, which then gives
  // script a way to name the class.
  record->nm_context_register_func(exports, v8::Undefined(isolate()), context(), nullptr);
  SetGlobal("protocolModule", exports);
  // The constructor raises a plain Error with its own message, unlike the TypeErrors above.
  EXPECT_EQ(RunExpectingError("new protocolModule.ProtocolObject()"),
            "Error: " + std::string(kProtocolConstructorMessage));
}

TEST_F(ProtocolObjectTest, IsSchemeKnownAnswersAResolvedPromise) {
  // An interceptor without a handler is enough to make a scheme known. 'https' and 'about' are
  // known with nothing registered here, and 'other' is not.
  ASSERT_FALSE(Run("p.interceptSchemeWithText('only-intercepted', () => {})").IsEmpty());
  v8::Local<v8::Value> answers =
      Run("['only-intercepted', 'https', 'about', 'other'].map((s) => p.isSchemeKnown(s))");
  ASSERT_TRUE(answers->IsArray());
  std::vector<bool> known;
  for (uint32_t i = 0; i < answers.As<v8::Array>()->Length(); ++i) {
    v8::Local<v8::Value> item = answers.As<v8::Array>()->Get(context(), i).ToLocalChecked();
    ASSERT_TRUE(item->IsPromise());
    // The promise is already fulfilled when it is returned, so no task has to run first. Result
    // may only be read once the promise is no longer pending.
    ASSERT_EQ(item.As<v8::Promise>()->State(), v8::Promise::kFulfilled);
    known.push_back(item.As<v8::Promise>()->Result()->BooleanValue(isolate()));
  }
  EXPECT_THAT(known, ::testing::ElementsAre(true, true, true, false));
}

TEST_F(ProtocolObjectTest, AScriptHandlerAnswersLoadsOfItsScheme) {
  ASSERT_TRUE(RunAs<bool>("p.handleSchemeWithText('app', (request, reply) => "
                          "reply({mimeType: 'text/plain', data: request.method + ' ' + request.url}))"));
  engine::LoaderFactoryMap factories;
  RegisterProtocolLoaderFactories(*GetContextProtocolRegistry(context_), &factories, false);
  ASSERT_TRUE(factories.contains("app"));
  testing::RecordingLoaderClient client;
  engine::ResourceRequest request;
  request.url = *engine::PageUrl::Parse("app://host/page?q=1");
  factories["app"]->CreateLoader(request, client.Bind());
  client.Wait();
  ASSERT_EQ(client.error(), net::kOk);
  // The request sets no method, so GET is its default, and the query reaches the script as part of
  // the URL.
  EXPECT_EQ(client.body, "GET app://host/page?q=1");
  EXPECT_EQ(client.head->mime_type, "text/plain");

  // A forwarded load names its session by the session's script object: no other session is made.
  const std::string file = dir_.GetPath().value() + "/forwarded.txt";
  ASSERT_TRUE(base::WriteFile(base::FilePath(file), "forwarded"));
  ASSERT_TRUE(RunAs<bool>("p.handleSchemeByForwarding('fwd', (request, reply) => reply({url: 'file://" + file +
                          "', session}))"));
  // The factories are registered again after each new handler, before its scheme is looked up in
  // the map.
  RegisterProtocolLoaderFactories(*GetContextProtocolRegistry(context_), &factories, false);
  testing::RecordingLoaderClient forwarded;
  request.url = *engine::PageUrl::Parse("fwd://x/");
  factories["fwd"]->CreateLoader(request, forwarded.Bind());
  forwarded.Wait();
  EXPECT_EQ(forwarded.body, "forwarded");
  // The one entry is the "protocols" context from SetUp.
  EXPECT_EQ(GetSessionContextRegistry().size(), 1u);

  // A handler that never answers lets its load go once the answer function is collected.
  ASSERT_TRUE(RunAs<bool>("p.handleScheme('bad', () => {})"));
  RegisterProtocolLoaderFactories(*GetContextProtocolRegistry(context_), &factories, false);
  testing::RecordingLoaderClient dropped;
  request.url = *engine::PageUrl::Parse("bad://x/");
  factories["bad"]->CreateLoader(request, dropped.Bind());
  // The handler drops its reply function, so nothing in script holds it. The collection has to
  // come after the load starts and before Wait, which would otherwise wait for an end that only
  // the collection brings.
  CollectGarbage();
  dropped.Wait();
  EXPECT_TRUE(dropped.loader_gone);
}

}  // namespace
}  // namespace runtime
