// The worker view of a session context's default partition, with a real script engine: the
// running table through listRunning and runningById, the two events, and the view's end with its
// registry.
#include "runtime/api/page/worker_registry_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/browser/session_context.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

class WorkerRegistryViewTest : public test::ScriptTest {};

TEST_F(WorkerRegistryViewTest, ListsLooksUpAndReportsTheRegistrysWorkers) {
  auto context = std::make_unique<SessionContext>(
      SessionContextKey{SessionContextKey::kPartitionName, "worker-view-test", true}, base::VariantValue());
  engine::WorkerRegistry* registry = context->GetDefaultStoragePartition()->GetWorkerRegistry();
  WorkerRegistryViewHandle handle = CreateWorkerRegistryView(isolate(), context.get());
  ASSERT_FALSE(handle.wrapper.IsEmpty());
  SetGlobal("view", handle.wrapper);
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(view.listRunning())"), "{}");

  registry->AddRunningWorker(40, {"https://a.test/w.js", "https://a.test/", 7});
  registry->AddRunningWorker(3, {"https://b.test/sw.js", "https://b.test/app/", 9});
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(view.listRunning())"),
            R"({"3":{"codeUrl":"https://b.test/sw.js","scopeUrl":"https://b.test/app/","hostProcessId":9},)"
            R"("40":{"codeUrl":"https://a.test/w.js","scopeUrl":"https://a.test/","hostProcessId":7}})");
  EXPECT_EQ(RunAs<std::string>("view.runningById(40).codeUrl"), "https://a.test/w.js");
  for (const char* missing : {"view.runningById(39)", "view.runningById(41)", "view.runningById(4)"})
    EXPECT_EQ(RunExpectingError(missing), "Error: No worker with that id is running in this session.") << missing;
  // The id is the binding's parameter 2 (after the receiver and the error thrower), whatever the
  // script passed.
  for (const char* bad : {"view.runningById()", "view.runningById('x')"})
    EXPECT_EQ(RunExpectingError(bad), "TypeError: Missing argument at index 1") << bad;

  // The events reach the object's emit method: the event object, then the details.
  Run("var seen = []; view.emit = (name, event, details) => { seen.push(name + ' ' + JSON.stringify(details)); };");
  registry->ReportLog(40, {2, 1, u"hello", 12, "https://a.test/w.js"});
  registry->ReportLog(3, {13, 0, u"x", 1, "https://b.test/sw.js"});
  registry->ReportLog(3, {12, 0, u"y", 2, "https://b.test/sw.js"});
  registry->ReportRegistrationCompleted("https://b.test/app/");
  EXPECT_EQ(RunAs<std::string>("seen.join('\\n')"),
            "worker-log-line {\"workerId\":40,\"sourceKind\":\"console\",\"severity\":1,\"text\":\"hello\","
            "\"atLine\":12,\"fromUrl\":\"https://a.test/w.js\"}\n"
            "worker-log-line {\"workerId\":3,\"sourceKind\":\"other\",\"severity\":0,\"text\":\"x\","
            "\"atLine\":1,\"fromUrl\":\"https://b.test/sw.js\"}\n"
            "worker-log-line {\"workerId\":3,\"sourceKind\":\"other\",\"severity\":0,\"text\":\"y\","
            "\"atLine\":2,\"fromUrl\":\"https://b.test/sw.js\"}\n"
            "registration-completed {\"scopeUrl\":\"https://b.test/app/\"}");

  // The registry goes with its context: the kept object has no native side any more.
  context.reset();
  EXPECT_EQ(RunExpectingError("view.listRunning()"), "TypeError: Receiver is not a WorkerRegistryView object");
}

TEST(WorkerLogSourceNameTest, CodesPastTheTableShareTheDefault) {
  EXPECT_EQ(WorkerLogSourceName(0), "xml");
  EXPECT_EQ(WorkerLogSourceName(11), "other-messages");
  for (uint32_t code : {12u, 13u, 0xffffffffu}) EXPECT_EQ(WorkerLogSourceName(code), "other") << code;
}

}  // namespace
}  // namespace runtime
