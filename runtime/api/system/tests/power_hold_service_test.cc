// The power-hold service over real message pipes of this process: a hold lives while any of its
// pipes is open, and watchers mirror whether a hold of their type is requested. No bus is
// reachable here, so the wake locks' calls fail quietly; what is held shows in requested_holds().
#include "runtime/api/system/power_hold_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "engine/common/testing/test_support.h"
#include "ipc/bindings/second_block/bindings.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ipc::bindings::PowerHoldInfo;
using ipc::bindings::PowerHoldProxy;
using ipc::bindings::UnboundReceiver;
using ipc::bindings::UnboundRemote;
using engine::testing::RunUntil;

// The far end of a watcher: what the service tells it.
class RecordingWatcher : public ipc::bindings::PowerHold {
 public:
  void RequestHold() override { calls.push_back("request"); }
  void CancelHold() override { calls.push_back("cancel"); }
  void AddHoldReceiver(UnboundReceiver) override {}
  void ChangeHoldType(int32_t, ChangeHoldTypeCallback callback) override { std::move(callback).Run(false); }
  void GetHoldType(GetHoldTypeCallback callback) override { std::move(callback).Run(0); }
  std::vector<std::string> calls;
};

class PowerHoldServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::testing::EnsureIpcCoreForTests();
    // The wake locks find no bus (and never the machine's own).
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
    UnboundRemote remote;
    UnboundReceiver receiver;
    ASSERT_TRUE(ipc::bindings::CreateMessagePipe(&remote, &receiver));
    service_.BindProvider(receiver.release());
    provider_ = std::make_unique<ipc::bindings::PowerHoldProviderProxy>(
        Start(ipc::bindings::BindRemoteEndpoint(&remote, ipc::bindings::PowerHoldProviderInfo(), Runner())));
  }

  static std::shared_ptr<base::SequencedTaskRunner> Runner() { return base::GetCurrentSequencedTaskRunner(); }
  static std::shared_ptr<ipc::bindings::Endpoint> Start(std::shared_ptr<ipc::bindings::Endpoint> endpoint) {
    endpoint->Start(nullptr);
    return endpoint;
  }
  // The calling end of a new pipe; its receiving end in `receiver`.
  static std::unique_ptr<PowerHoldProxy> NewPipe(UnboundReceiver* receiver) {
    UnboundRemote remote;
    EXPECT_TRUE(ipc::bindings::CreateMessagePipe(&remote, receiver));
    return std::make_unique<PowerHoldProxy>(Start(ipc::bindings::BindRemoteEndpoint(&remote, PowerHoldInfo(), Runner())));
  }
  std::unique_ptr<PowerHoldProxy> NewHold(int32_t type) {
    UnboundReceiver receiver;
    std::unique_ptr<PowerHoldProxy> hold = NewPipe(&receiver);
    provider_->GetHold(type, 2, "Brontile", std::move(receiver));
    return hold;
  }
  // What the hold answers once everything sent before has been served.
  static int32_t TypeOf(PowerHoldProxy* hold) {
    int32_t type = -1;
    hold->GetHoldType(base::BindOnce([](int32_t* out, int32_t answer) { *out = answer; }, &type));
    EXPECT_TRUE(RunUntil([&] { return type != -1; }));
    return type;
  }
  bool Held(size_t count) {
    return RunUntil([&] { return service_.requested_holds() == count; });
  }

  base::MessageLoop loop_;
  PowerHoldService service_;
  std::unique_ptr<ipc::bindings::PowerHoldProviderProxy> provider_;
};

TEST_F(PowerHoldServiceTest, AHoldLivesWhileAnyOfItsPipesIsOpen) {
  std::unique_ptr<PowerHoldProxy> first = NewHold(0);
  first->RequestHold();
  first->RequestHold();
  EXPECT_TRUE(Held(1));
  UnboundReceiver receiver;
  std::unique_ptr<PowerHoldProxy> second = NewPipe(&receiver);
  first->AddHoldReceiver(std::move(receiver));
  EXPECT_EQ(TypeOf(first.get()), 0);

  // The type changes once; the answer says whether it did.
  std::vector<bool> changed;
  for (int32_t type : {1, 1, 0}) {
    second->ChangeHoldType(type, base::BindOnce([](std::vector<bool>* out, bool answer) { out->push_back(answer); },
                                                &changed));
  }
  EXPECT_TRUE(RunUntil([&] { return changed.size() == 3; }));
  EXPECT_THAT(changed, ElementsAre(true, false, true));

  // The owner drops its pipe: the other keeps the hold requested.
  first.reset();
  EXPECT_EQ(TypeOf(second.get()), 0);
  EXPECT_EQ(service_.requested_holds(), 1u);
  second->CancelHold();
  EXPECT_TRUE(Held(0));
  second->RequestHold();
  EXPECT_TRUE(Held(1));
  // The last pipe goes: the requested hold is let go.
  second.reset();
  EXPECT_TRUE(Held(0));
}

TEST_F(PowerHoldServiceTest, WatchersMirrorWhetherAHoldOfTheirTypeIsRequested) {
  RecordingWatcher display;
  ipc::bindings::PowerHoldStub display_stub(&display);
  UnboundRemote watcher_remote;
  UnboundReceiver watcher_receiver;
  ASSERT_TRUE(ipc::bindings::CreateMessagePipe(&watcher_remote, &watcher_receiver));
  std::shared_ptr<ipc::bindings::Endpoint> display_end =
      ipc::bindings::Endpoint::Create(watcher_receiver.release(), PowerHoldInfo(), Runner());
  display_end->Start(&display_stub);
  provider_->WatchHoldType(1, std::move(watcher_remote));

  std::unique_ptr<PowerHoldProxy> system = NewHold(0);
  system->RequestHold();
  EXPECT_TRUE(Held(1));
  EXPECT_THAT(display.calls, IsEmpty());

  std::unique_ptr<PowerHoldProxy> a = NewHold(1);
  // A hold asked through a context counts as the provider's do.
  UnboundRemote context_remote;
  UnboundReceiver context_receiver;
  ASSERT_TRUE(ipc::bindings::CreateMessagePipe(&context_remote, &context_receiver));
  provider_->BindContextById(7, std::move(context_receiver));
  ipc::bindings::PowerHoldContextProxy context(
      Start(ipc::bindings::BindRemoteEndpoint(&context_remote, ipc::bindings::PowerHoldContextInfo(), Runner())));
  UnboundReceiver b_receiver;
  std::unique_ptr<PowerHoldProxy> b = NewPipe(&b_receiver);
  context.GetHold(1, 2, "Brontile", std::move(b_receiver));
  a->RequestHold();
  b->RequestHold();
  EXPECT_TRUE(Held(3));
  a->CancelHold();
  EXPECT_TRUE(Held(2));
  EXPECT_THAT(display.calls, ElementsAre("request"));
  // The last display hold goes by closing, then the machine's hold turns into one.
  b.reset();
  EXPECT_TRUE(Held(1));
  EXPECT_TRUE(RunUntil([&] { return display.calls.size() == 2; }));
  system->ChangeHoldType(1, base::BindOnce([](bool) {}));
  EXPECT_TRUE(RunUntil([&] { return display.calls.size() == 3; }));
  EXPECT_THAT(display.calls, ElementsAre("request", "cancel", "request"));

  // A watcher that comes while a hold of its type is requested hears of it at once.
  RecordingWatcher late;
  ipc::bindings::PowerHoldStub late_stub(&late);
  ASSERT_TRUE(ipc::bindings::CreateMessagePipe(&watcher_remote, &watcher_receiver));
  std::shared_ptr<ipc::bindings::Endpoint> late_end =
      ipc::bindings::Endpoint::Create(watcher_receiver.release(), PowerHoldInfo(), Runner());
  late_end->Start(&late_stub);
  provider_->WatchHoldType(1, std::move(watcher_remote));
  EXPECT_TRUE(RunUntil([&] { return late.calls.size() == 1; }));
  EXPECT_THAT(late.calls, ElementsAre("request"));
  display_end->Close();
  late_end->Close();
}

}  // namespace
}  // namespace runtime
