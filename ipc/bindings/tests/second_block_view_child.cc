// The far process of the view state test (second_block_view_test.cc). It accepts the invitation
// on the socket its command line names and takes two pipes:
// Slot 0: serves ViewGeometrySink through its generated stub and sends what arrives back to the
//   parent through a ViewStateHost proxy on the same pipe: SetLegacyKind, SetFlags and
//   UpdateViewport as the host's methods of the same name, SetActive as SetVisible.
// Slot 1: serves SettingsSink. PushState answers whether the flags and the timed list equal the
//   samples; PushSecondList answers whether the last settings record equals the sample and the
//   list holds exactly the entries "a" and "b".
// Slot 2: serves FrameTreeSink; it notes whether each SetFrameTree carried the sample tree.
// Slot 3: serves FrameLink. PostScriptMessage notes its texts and whether a token came;
//   RequestState answers "<first>/<second>" of the last script message ("+token" appended when it
//   had one), the number of sample trees slot 2 received and the number of other trees;
//   RequestTimes answers {true, 11, 22}; RequestLocation a URL.
// Slot 4: serves QueryLink; Query answers {true, 12}.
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

struct TreeCounts {
  uint32_t sample = 0;
  uint32_t other = 0;
};

class ChildTreeSink : public FrameTreeSinkDefaults {
 public:
  explicit ChildTreeSink(TreeCounts* counts) : counts_(counts) {}
  void SetFrameTree(FrameNodeList nodes) override {
    ++(testing::SameFrameTree(nodes, testing::SampleFrameTree()) ? counts_->sample : counts_->other);
  }

 private:
  TreeCounts* counts_;
};

class ChildFrameLink : public FrameLinkDefaults {
 public:
  explicit ChildFrameLink(const TreeCounts* counts) : counts_(counts) {}
  void PostScriptMessage(FrameWrappedToken token, FrameText first, FrameText second, PageMessageValue) override {
    last_ = first + "/" + second + (token ? "+token" : "");
  }
  void RequestState(bool, RequestStateCallback callback) override {
    std::move(callback).Run(last_, counts_->sample, counts_->other);
  }
  void RequestTimes(RequestTimesCallback callback) override { std::move(callback).Run(true, 11, 22); }
  void RequestLocation(RequestLocationCallback callback) override {
    std::move(callback).Run(std::make_unique<std::optional<net::Url>>(net::Url::Parse("https://child.test/")));
  }

 private:
  const TreeCounts* counts_;
  std::string last_ = "none";
};

class ChildQueryLink : public QueryLinkDefaults {
 public:
  void Query(QueryCallback callback) override { std::move(callback).Run(true, 12); }
};

}  // namespace
}  // namespace ipc::bindings

int main(int argc, char** argv) {
  using namespace ipc::bindings;
  base::CommandLine::Init(argc, argv);
  if (!ipc::core::InitializeIpcCore()) return 2;
  ipc::core::IpcSupport support;
  IpcHandle pipes[5] = {};
  if (const int failed = testing::AcceptInvitationPipes(5, pipes)) return failed;
  base::Thread thread("view child");
  if (!thread.Start()) return 5;
  std::shared_ptr<Endpoint> geometry, settings;
  std::unique_ptr<ViewStateHostProxy> host;
  std::unique_ptr<ChildGeometrySink> sink;
  ChildSettingsSink settings_sink;
  std::unique_ptr<ViewGeometrySinkStub> geometry_stub;
  SettingsSinkStub settings_stub(&settings_sink);
  TreeCounts counts;
  ChildTreeSink tree_sink(&counts);
  FrameTreeSinkStub tree_stub(&tree_sink);
  ChildFrameLink frame_link(&counts);
  FrameLinkStub frame_link_stub(&frame_link);
  ChildQueryLink query_link;
  QueryLinkStub query_link_stub(&query_link);
  std::shared_ptr<Endpoint> tree, link, query;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    geometry = Endpoint::Create(pipes[0], ViewGeometrySinkInfo(), thread.task_runner());
    host = std::make_unique<ViewStateHostProxy>(geometry);
    sink = std::make_unique<ChildGeometrySink>(host.get());
    geometry_stub = std::make_unique<ViewGeometrySinkStub>(sink.get());
    geometry->set_close_handler([] { ::_exit(0); });
    geometry->Start(geometry_stub.get());
    settings = Endpoint::Create(pipes[1], SettingsSinkInfo(), thread.task_runner());
    settings->Start(&settings_stub);
    tree = Endpoint::Create(pipes[2], FrameTreeSinkInfo(), thread.task_runner());
    tree->Start(&tree_stub);
    link = Endpoint::Create(pipes[3], FrameLinkInfo(), thread.task_runner());
    link->Start(&frame_link_stub);
    query = Endpoint::Create(pipes[4], QueryLinkInfo(), thread.task_runner());
    query->Start(&query_link_stub);
  }));
  base::WaitableEvent never;
  never.Wait();
  return 6;
}
