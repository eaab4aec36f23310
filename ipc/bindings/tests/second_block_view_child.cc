// The far process of the view state test (second_block_view_test.cc). It accepts the invitation
// on the socket its command line names and takes two pipes:
// Slot 0: serves ViewGeometrySink through its generated stub and sends what arrives back to the
//   parent through a ViewStateHost proxy on the same pipe: SetLegacyKind, SetFlags and
//   UpdateViewport as the host's methods of the same name, SetActive as SetVisible.
// Slot 1: serves SettingsSink. PushState answers whether the flags and the timed list equal the
//   samples; PushSecondList answers whether the last settings record equals the sample and the
//   list holds exactly the entries "a" and "b".
// Exits when the parent closes the pipes.
#include <unistd.h>

#include <memory>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/view_state_samples.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

class ChildGeometrySink : public ViewGeometrySink {
 public:
  explicit ChildGeometrySink(ViewStateHostProxy* host) : host_(host) {}
  void SetLegacyKind(int32_t kind) override { host_->SetLegacyKind(kind); }
  void SetFlags(bool first, bool second, bool third) override { host_->SetFlags(first, second, third); }
  void SetActive(bool active) override { host_->SetVisible(active); }
  void BindReceiver(UnboundReceiver) override {}
  void UpdateViewport(std::unique_ptr<ViewportStateRecord> state, OptionalWidgetGeometry geometry) override {
    if (!state) state = std::make_unique<ViewportStateRecord>();
    host_->UpdateViewport(std::move(state), geometry);
  }

 private:
  ViewStateHostProxy* host_;
};

class ChildSettingsSink : public SettingsSink {
 public:
  void PushState(std::optional<StateFlagsRecord> flags, std::optional<TimedListRecord> list,
                 PushStateCallback callback) override {
    std::move(callback).Run(flags == testing::SampleStateFlags() && list == testing::SampleTimedList());
  }
  void SetEnabled(bool) override {}
  void PushSecondList(SecondListRecord list, PushSecondListCallback callback) override {
    std::move(callback).Run(settings_ == testing::SampleSettings() &&
                            list.entries == std::vector<std::string>{"a", "b"});
  }
  void Suspend() override {}
  void UpdateSettings(SettingsRecord settings) override { settings_ = std::move(settings); }
  void Resume() override {}
  void SetValues(int32_t, int32_t) override {}
  void SetVisibleFlag(bool) override {}
  void SetFocusFlag(bool) override {}
  void SetActiveFlag(bool) override {}
  void SetHiddenFlag(bool) override {}
  void Flush() override {}

 private:
  SettingsRecord settings_;
};

}  // namespace
}  // namespace ipc::bindings

int main(int argc, char** argv) {
  using namespace ipc::bindings;
  base::CommandLine::Init(argc, argv);
  if (!ipc::core::InitializeIpcCore()) return 2;
  ipc::core::IpcSupport support;
  IpcHandle pipes[2] = {};
  if (const int failed = testing::AcceptInvitationPipes(2, pipes)) return failed;
  base::Thread thread("view child");
  if (!thread.Start()) return 5;
  std::shared_ptr<Endpoint> geometry, settings;
  std::unique_ptr<ViewStateHostProxy> host;
  std::unique_ptr<ChildGeometrySink> sink;
  ChildSettingsSink settings_sink;
  std::unique_ptr<ViewGeometrySinkStub> geometry_stub;
  SettingsSinkStub settings_stub(&settings_sink);
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    geometry = Endpoint::Create(pipes[0], ViewGeometrySinkInfo(), thread.task_runner());
    host = std::make_unique<ViewStateHostProxy>(geometry);
    sink = std::make_unique<ChildGeometrySink>(host.get());
    geometry_stub = std::make_unique<ViewGeometrySinkStub>(sink.get());
    geometry->set_close_handler([] { ::_exit(0); });
    geometry->Start(geometry_stub.get());
    settings = Endpoint::Create(pipes[1], SettingsSinkInfo(), thread.task_runner());
    settings->Start(&settings_stub);
  }));
  base::WaitableEvent never;
  never.Wait();
  return 6;
}
