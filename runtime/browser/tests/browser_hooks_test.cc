/*
 * Runs BrowserHooks both through its own type and through engine::BrowserClient, the interface on
 * which the engine asks for it. Constructing the hooks publishes them behind GetBrowserHooks() and
 * destroying them withdraws them, so each test that makes hooks must let them go before it ends.
 * The tests follow the per-thread application locale, the stored answers, the page recorded per
 * renderer id, and the delegates, which are either kept in numbered slots or made anew per call.
 * Some state outlives a single hooks object, such as the path override, the IO task runner and the
 * throttle maker, and the tests that set these reset them.
 */
#include "runtime/browser/browser_hooks.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/browser_io_thread.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/client_delegates.h"
#include "engine/browser/media/media_capture.h"
#include "engine/renderer/testing/page_harness.h"
#include "runtime/browser/media_dispatcher.h"
#include "runtime/browser/tests/null_hooks_delegate.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Notes just the host id and leaves the pid out, so a test can build the expected strings from the
// id alone.
class RecordingDelegate : public NullHooksDelegate {
 public:
  void RenderProcessReady(int32_t host_id, int32_t pid) override { log.push_back("ready " + std::to_string(host_id)); }
  void RenderProcessGone(int32_t host_id) override { log.push_back("gone " + std::to_string(host_id)); }
  std::vector<std::string> log;
};

// The application locale keeps one copy per thread: the IO thread's copy changes by a task on
// that thread, queued behind what the thread already had to do; the UI copy changes at once.
TEST(BrowserHooksTest, ApplicationLocaleCopyPerThread) {
  base::Thread io("io");
  ASSERT_TRUE(io.Start());
  BrowserHooks::StoreApplicationLocale("en-GB");  // no IO thread yet: stored directly
  // From here on a store no longer writes the IO copy itself but posts a task to this runner. The
  // en-GB stored above is therefore what the IO thread sees first.
  engine::SetBrowserIoTaskRunner(io.task_runner());

  // io_reads is filled on the IO thread and read here without a lock. That holds because this
  // thread looks at it after done.Wait(), and the signal comes after the last read in the IO
  // queue.
  base::WaitableEvent release, done;
  std::vector<std::string> io_reads;
  const auto read_on_io = [&] {
    io.task_runner()->PostTask(base::SourceLocation::Current(),
                               base::BindOnce([](std::vector<std::string>* reads) {
                                 reads->push_back(BrowserHooks::PickStaticStringByFlag());
                               }, &io_reads));
  };
  // Parks the IO thread so that everything posted next piles up in a known order: read, the locale
  // change, read, signal. Without it the first read could run at any moment relative to the store,
  // and the order would prove nothing.
  io.task_runner()->PostTask(base::SourceLocation::Current(),
                             base::BindOnce([](base::WaitableEvent* event) { event->Wait(); }, &release));
  read_on_io();
  BrowserHooks::StoreApplicationLocale("fr");
  // The IO thread is still parked here, so this answer cannot have waited for it: the UI copy is
  // already fr while the IO copy is still en-GB.
  EXPECT_EQ(BrowserHooks::PickStaticStringByFlag(), "fr");
  read_on_io();
  io.task_runner()->PostTask(base::SourceLocation::Current(),
                             base::BindOnce([](base::WaitableEvent* event) { event->Signal(); }, &done));
  // Released once the whole queue is in place. The first read then yields en-GB although fr was
  // stored before it ran, and the second read, queued behind the change, yields fr.
  release.Signal();
  done.Wait();
  EXPECT_THAT(io_reads, ElementsAre("en-GB", "fr"));

  // Once the IO thread is gone both copies are stored here.
  engine::SetBrowserIoTaskRunner(nullptr);
  // The runner is taken away before the thread stops, so the next store has no stopped thread to
  // post to. It also leaves no runner behind for the tests that follow.
  io.Stop();
  BrowserHooks::StoreApplicationLocale("");
  EXPECT_EQ(BrowserHooks::PickStaticStringByFlag(), "");
}

TEST(BrowserHooksTest, FixedAndStoredAnswers) {
  // Holds only if no earlier test left hooks alive in this process.
  EXPECT_EQ(GetBrowserHooks(), nullptr);
  auto hooks = std::make_unique<BrowserHooks>();
  EXPECT_EQ(GetBrowserHooks(), hooks.get());

  // The expected agent is built by the same function rather than written out, so the check does
  // not depend on the application's name or version.
  std::string default_agent;
  BuildApplicationUserAgent(&default_agent);
  EXPECT_EQ(hooks->GetUserAgent(), default_agent);
  hooks->set_user_agent_override("Custom/1");
  EXPECT_EQ(hooks->GetUserAgent(), "Custom/1");
  // An empty override is no override.
  hooks->set_user_agent_override("");
  EXPECT_EQ(hooks->GetUserAgent(), default_agent);

  // The length is fixed at 21 characters, prefix included. What follows the prefix is not
  // compared.
  EXPECT_EQ(hooks->GetProductToken().size(), 21u);
  EXPECT_TRUE(hooks->GetProductToken().starts_with(BrowserHooks::kProductTokenPrefix));

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Points the session base at the temporary directory until RemoveOverride below. Removing it
  // matters twice: the next expectation needs the key to resolve to nothing, and later tests must
  // not inherit a directory that is deleted with this test.
  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir.GetPath()));
  EXPECT_THAT(hooks->GetSessionDataRoots(), ElementsAre(dir.GetPath()));
  base::PathService::RemoveOverride(DIR_SESSION_BASE);
  // Without path providers the one root is empty.
  EXPECT_THAT(hooks->GetSessionDataRoots(), ElementsAre(base::FilePath()));
  EXPECT_EQ(hooks->GetPathServiceDirectory(), base::FilePath());

  engine::BrowserContext context(dir.GetPath().Append("session"), false);
  engine::ContextStorageRecord record = hooks->GetContextStorageRecord(&context);
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.path, context.path());

  // The same scheme is added twice but shows up once in the result. Appending keeps what the
  // caller's list already held, so "first" stays in front, then come the added schemes and last
  // the two internal ones.
  AddStandardScheme("app");
  AddStandardScheme("app");
  std::vector<std::string> schemes = {"first"};
  hooks->AppendStandardAndInternalSchemes(&schemes);
  EXPECT_THAT(schemes, ElementsAre("first", "app", kAuxiliaryInternalScheme, kInternalPagesScheme));
  // The call below appends to the list, so entries from the previous check would otherwise still
  // be in it.
  schemes.clear();
  hooks->AppendInternalPageScheme(&schemes);
  EXPECT_THAT(schemes, ElementsAre(kAuxiliaryInternalScheme));

  // An unset variable reads as the empty string on both sides, so this holds whether or not the
  // machine running the test sets it.
  EXPECT_EQ(hooks->ReadFixedEnvironmentValue(), base::GetEnv(kFixedEnvironmentVariable).value_or(""));
  // No browser-process object: no system network context.
  EXPECT_EQ(hooks->GetSystemNetworkContext(), nullptr);
  hooks.reset();
  EXPECT_EQ(GetBrowserHooks(), nullptr);
}

// Renderer bookkeeping over a real page with a sub-frame (the engine's in-process harness).
TEST(BrowserHooksTest, PendingPagesFollowFrameAssignments) {
  // The pid in the name keeps test processes that run at the same time from writing and removing
  // each other's page.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("hooks-page-" + std::to_string(::getpid()) + ".html");
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // page is complete on disk before it is loaded. The blank iframe gives the main frame exactly
  // one child without needing a second file.
  std::ofstream(file) << "<iframe src=\"about:blank\"></iframe>";
  engine::testing::PageHarness harness;
  harness.LoadUrl("file://" + file.string());
  // The frame tree is used below, so the load has to be finished first.
  ASSERT_TRUE(harness.RunUntilLogged("loaded:file://" + file.string()));
  harness.OnBrowser([&] {
    BrowserHooks hooks;
    RecordingDelegate delegate;
    hooks.set_delegate(&delegate);
    engine::FrameHost* main = harness.page()->main_frame();
    // A failing ASSERT inside the lambda returns from the lambda, not from the test, so the file
    // is still removed at the end. The check also guards the children()[0] access below.
    ASSERT_EQ(main->children().size(), 1u);
    engine::FrameHost* child = main->children()[0].get();
    const int32_t id = harness.page()->renderer()->id();

    // The latest frame recorded for an id decides. With the child the id counts as a sub-frame
    // process; recording the main frame under the same id turns that to false. An id with no
    // record, such as id + 1, gives a null page.
    hooks.RememberPendingPage(child, id);
    EXPECT_EQ(hooks.GetPendingPage(id), harness.page());
    EXPECT_TRUE(hooks.IsSubFrameProcess(id));
    hooks.RememberPendingPage(main, id);
    EXPECT_FALSE(hooks.IsSubFrameProcess(id));
    EXPECT_EQ(hooks.GetPendingPage(id + 1), nullptr);

    // The process host's reports reach the application; its end clears the bookkeeping.
    ipc::core::IpcHandle renderer_end = 0;
    // An in-process host needs no child process. The other end of its connection is handed out
    // through the pointer, and the test closes it itself once the host is gone.
    std::unique_ptr<engine::RendererHost> host = engine::RendererHost::CreateInProcess(&renderer_end);
    hooks.RenderProcessHostCreated(host.get());
    hooks.RememberPendingPage(child, host->id());
    // Reported twice on purpose: the log expected below holds a single "ready" entry, so a
    // repeated report is not passed on again.
    host->ReportReady();
    host->ReportReady();
    // Copied now because the host is destroyed on the next line, while its id is still needed to
    // look up what remains.
    const int32_t host_id = host->id();
    host.reset();
    ipc::core::Close(renderer_end);
    EXPECT_EQ(hooks.GetPendingPage(host_id), nullptr);
    EXPECT_FALSE(hooks.IsSubFrameProcess(host_id));
    // Clearing goes by id: the record of the harness's own renderer survives the end of the other
    // host.
    EXPECT_EQ(hooks.GetPendingPage(id), harness.page());
    // A host that goes takes its process out of the application's metrics.
    EXPECT_THAT(delegate.log, ElementsAre("ready " + std::to_string(host_id), "gone " + std::to_string(host_id)));
  });
  std::filesystem::remove(file);
}

// Slots 2 and 4 as the start-up code fills them, with objects of the engine's interfaces.
struct TestScanChooserDelegate : engine::ScanChooserDelegate {
  std::unique_ptr<engine::ScanChooser> CreateScanDeviceChooser(engine::FrameHost*,
                                                               engine::ScanChooserEventHandler) override {
    return nullptr;
  }
  void EmitRequest(engine::FrameHost*, const std::u16string&, engine::DeviceRequestCallback, int32_t,
                   const std::optional<std::string>&) override {}
};
// Refuses or returns null throughout, which is enough here: the slot test compares the delegate's
// address and never calls into it.
struct TestDeviceAccessDelegate : engine::DeviceAccessDelegate {
  std::unique_ptr<engine::DeviceChooserHandle> RunDeviceChooser(engine::FrameHost*, engine::DeviceFilterList,
                                                                engine::DeviceFilterList,
                                                                engine::DeviceChooserCallback) override {
    return nullptr;
  }
  bool CanRequestDeviceAccess(engine::BrowserContext*, const std::string&) override { return false; }
  bool HasDeviceAccess(engine::BrowserContext*, const std::string&, const engine::DeviceRecord&) override {
    return false;
  }
  void RevokeDeviceAccess(engine::BrowserContext*, const std::string&, const engine::DeviceRecord&) override {}
  engine::DeviceManagerProxy* GetDeviceManager(engine::BrowserContext*) override { return nullptr; }
  void AddDeviceObserver(engine::BrowserContext*, engine::DeviceObserver*) override {}
  void RemoveDeviceObserver(engine::BrowserContext*, engine::DeviceObserver*) override {}
  const engine::DeviceRecord* GetDeviceRecord(engine::BrowserContext*, const std::string&) override {
    return nullptr;
  }
  bool AllowsFidoDevicesForOrigin(engine::BrowserContext*, const std::string&) override { return false; }
  bool IsDeviceAccessSchemeOrigin(const std::string&) override { return false; }
};

// The delegates the engine asks for on first use: the same object each time, kept until the hooks
// go, and destroyed from the last slot to the first.
TEST(BrowserHooksTest, SlotDelegatesAreMadeOnceAndGoInReverseOrder) {
  // Held by pointer so that the test can end the hooks at a chosen moment and then look at the
  // destruction log and the weak references.
  auto hooks = std::make_unique<BrowserHooks>();
  std::vector<int> destroyed;
  hooks->set_slot_destruction_log_for_testing(&destroyed);
  engine::BrowserClient* client = hooks.get();
  EXPECT_EQ(client->GetOrCreateWeakDelegate(), nullptr) << "no factory: the slot stays empty";
  EXPECT_EQ(client->GetOrCreateDeviceAccessDelegate(), nullptr);
  // The null answers above were not remembered: once the factories are set, the same calls make
  // the delegates.
  hooks->set_device_delegate_factories(
      []() -> std::unique_ptr<engine::ScanChooserDelegate> { return std::make_unique<TestScanChooserDelegate>(); },
      []() -> std::unique_ptr<engine::DeviceAccessDelegate> { return std::make_unique<TestDeviceAccessDelegate>(); });
  engine::ScanChooserDelegate* scan = client->GetOrCreateWeakDelegate();
  engine::DeviceAccessDelegate* access = client->GetOrCreateDeviceAccessDelegate();
  ASSERT_NE(scan, nullptr);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(client->GetOrCreateWeakDelegate(), scan);
  EXPECT_EQ(client->GetOrCreateDeviceAccessDelegate(), access);

  // These three need no factory; the hooks make them by themselves on the first request.
  engine::ProcessWatchingDelegate* observing = client->GetOrCreateObservingDelegate();
  engine::KeyedStateDelegate* mapped = client->GetOrCreateMappedDelegate();
  engine::EmbedderDelegate* base_delegate = client->GetOrCreateBaseDelegate();
  ASSERT_NE(observing, nullptr);
  ASSERT_NE(mapped, nullptr);
  ASSERT_NE(base_delegate, nullptr);
  EXPECT_EQ(client->GetOrCreateObservingDelegate(), observing);
  EXPECT_EQ(client->GetOrCreateMappedDelegate(), mapped);
  EXPECT_EQ(client->GetOrCreateBaseDelegate(), base_delegate);

  // The keyed state stays with the one delegate.
  mapped->SetState("zoom", "1");
  // A second value under the same key replaces the first, so "zoom" reads "2" below.
  mapped->SetState("zoom", "2");
  // Asked for again through the client rather than through mapped, to show that the state is found
  // on the repeated request. The ASSERT also guards the dereference in the next check.
  ASSERT_NE(client->GetOrCreateMappedDelegate()->FindState("zoom"), nullptr);
  EXPECT_EQ(*client->GetOrCreateMappedDelegate()->FindState("zoom"), "2");
  EXPECT_EQ(mapped->FindState("other"), nullptr);

  // Called on the hooks themselves, these getters give the runtime's own delegate types, which can
  // hand out weak references. The references do not keep the delegates alive, so they turn false
  // when the hooks go.
  base::WeakReference<ObservingDelegate> observing_ref = hooks->GetOrCreateObservingDelegate()->GetWeakReference();
  base::WeakReference<MappedDelegate> mapped_ref = hooks->GetOrCreateMappedDelegate()->GetWeakReference();
  hooks.reset();
  // The order is by slot number, not by creation. The mapped delegate, slot 3, was made after
  // slots 2 and 4, yet it goes between them.
  EXPECT_THAT(destroyed, ElementsAre(5, 4, 3, 2, 1));
  EXPECT_FALSE(observing_ref);
  EXPECT_FALSE(mapped_ref);
}

TEST(BrowserHooksTest, SlotsNeverAskedForAreNotMade) {
  std::vector<int> destroyed;
  {
    // The inner block ends the hooks before the log is checked, while the log itself outlives
    // them.
    BrowserHooks hooks;
    hooks.set_slot_destruction_log_for_testing(&destroyed);
    // One request fills one slot, so the log holds 3 alone; slots that stayed empty write nothing
    // on destruction.
    static_cast<engine::BrowserClient&>(hooks).GetOrCreateMappedDelegate();
  }
  EXPECT_THAT(destroyed, ElementsAre(3));
}

// The engine's own client answers none of these.
TEST(BrowserHooksTest, EngineDefaultsAreNeutral) {
  // The base client can be used as it is. Its null answers are what an embedder gets for whatever
  // it does not override.
  engine::BrowserClient client;
  EXPECT_EQ(client.GetOrCreateObservingDelegate(), nullptr);
  EXPECT_EQ(client.GetOrCreateMappedDelegate(), nullptr);
  EXPECT_EQ(client.GetOrCreateBaseDelegate(), nullptr);
  EXPECT_EQ(client.GetOrCreateWeakDelegate(), nullptr);
  EXPECT_EQ(client.GetOrCreateDeviceAccessDelegate(), nullptr);
  EXPECT_EQ(client.GetUsbAccessDelegate(), nullptr);
  EXPECT_EQ(client.GetSerialAccessDelegate(), nullptr);
  EXPECT_EQ(client.CreateEngineObject(), nullptr);
  EXPECT_EQ(client.CreateZeroArgumentObject(), nullptr);
  EXPECT_EQ(client.CreateStatelessDelegate(), nullptr);
  EXPECT_EQ(client.CreateAllowingDelegate(), nullptr);
  EXPECT_EQ(client.GetMediaDispatcherHook(), nullptr);
}

TEST(BrowserHooksTest, PerCallObjectsAreNewAndTheDispatcherIsProcessWide) {
  BrowserHooks hooks;
  engine::BrowserClient* client = &hooks;

  // Both objects are held at once. If the first were freed before the second was made, the second
  // could land at the same address and the comparison would say nothing.
  std::unique_ptr<engine::ClientObject> first = client->CreateEngineObject();
  std::unique_ptr<engine::ClientObject> second = client->CreateEngineObject();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  // The kind tells the two ways of making an object apart: -1 here, 0 for the zero-argument one
  // below.
  EXPECT_EQ(first->kind(), -1);
  std::unique_ptr<engine::ClientObject> zero = client->CreateZeroArgumentObject();
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->kind(), 0);
  EXPECT_NE(zero.get(), client->CreateZeroArgumentObject().get());

  std::unique_ptr<engine::RequestDelegate> stateless = client->CreateStatelessDelegate();
  ASSERT_TRUE(stateless);
  // The engine sees only its own interface; the cast shows that the runtime's StatelessDelegate is
  // behind it.
  EXPECT_NE(dynamic_cast<StatelessDelegate*>(stateless.get()), nullptr);
  EXPECT_NE(stateless.get(), client->CreateStatelessDelegate().get());

  engine::MediaCaptureObserver* dispatcher = client->GetMediaDispatcherHook();
  // The cast converts to the observer base before comparing, so the check also holds if that base
  // does not sit at the start of the dispatcher object.
  EXPECT_EQ(dispatcher, static_cast<engine::MediaCaptureObserver*>(GetMediaDispatcher()));
  EXPECT_EQ(client->GetMediaDispatcherHook(), dispatcher);
}

TEST(BrowserHooksTest, AllowingDelegateAnswersAtOnce) {
  BrowserHooks hooks;
  std::unique_ptr<engine::DecisionDelegate> allowing = static_cast<engine::BrowserClient&>(hooks).CreateAllowingDelegate();
  ASSERT_TRUE(allowing);
  // The counter catches a callback that runs late, and both flags start false so that a true can
  // only have come from the callback.
  int answers = 0;
  bool allowed = false, remembered = false;
  allowing->Decide(base::BindOnce([&](bool a, bool r) {
    ++answers;
    allowed = a;
    remembered = r;
  }));
  // Answered before Decide returned.
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(allowed);
  EXPECT_TRUE(remembered);
  // The same object is the engine's request delegate too; deleting it through either interface
  // is sound.
  engine::RequestDelegate* as_request = dynamic_cast<engine::RequestDelegate*>(allowing.get());
  // Checked while the unique_ptr still owns the object, so a failed cast leaves the object to be
  // freed as usual.
  ASSERT_NE(as_request, nullptr);
  // Gives up ownership without deleting, so that the delete through the other interface is the
  // only one.
  static_cast<void>(allowing.release());
  delete as_request;
}

// The observing delegate watches a real process host until the host goes, and lets go of the
// hosts still alive when it goes itself.
TEST(BrowserHooksTest, ObservingDelegateFollowsProcessHosts) {
  engine::testing::PageHarness harness;
  harness.OnBrowser([&] {
    auto hooks = std::make_unique<BrowserHooks>();
    engine::ProcessWatchingDelegate* observing = hooks->GetOrCreateObservingDelegate();
    ipc::core::IpcHandle first_end = 0, second_end = 0;
    std::unique_ptr<engine::RendererHost> first = engine::RendererHost::CreateInProcess(&first_end);
    std::unique_ptr<engine::RendererHost> second = engine::RendererHost::CreateInProcess(&second_end);
    // The first host is watched twice, yet its end alone must stop the watching: IsWatching is
    // false afterwards, with nothing left over from the second call.
    observing->WatchProcess(first.get());
    observing->WatchProcess(first.get());
    observing->WatchProcess(second.get());
    const int32_t first_id = first->id();
    EXPECT_TRUE(observing->IsWatching(first_id));
    first.reset();
    ipc::core::Close(first_end);
    EXPECT_FALSE(observing->IsWatching(first_id));
    EXPECT_TRUE(observing->IsWatching(second->id()));
    // The delegate goes before the host: the host must not report to it afterwards.
    hooks.reset();
    // If the delegate had not let go of this host when the hooks were destroyed, the report would
    // reach a deleted object.
    second->ReportReady();
    second.reset();
    ipc::core::Close(second_end);
  });
}

// A frame's request throttles are the engine factory's throttle for the frame, made with a
// stateless delegate of the hooks; none where the factory makes none.
TEST(BrowserHooksTest, RequestThrottlesComeFromTheEnginesFactory) {
  BrowserHooks hooks;
  engine::ResourceRequest request;
  request.url = *engine::PageUrl::Parse("http://127.0.0.1:9/a");
  // No maker has been set yet, so there is no throttle and the list is empty rather than holding a
  // null entry.
  EXPECT_TRUE(hooks.CreateRequestThrottles(request, 5, nullptr).empty());
  // Collects what the maker is called with: the frame ids in order, and how often a delegate came
  // along.
  struct Asked {
    std::vector<int32_t> ids;
    int delegates = 0;
  } asked;
  // The maker is set on the factory class, not on the hooks, and it holds a pointer to the local
  // record. It therefore has to be cleared before this function returns.
  engine::RequestThrottleFactory::SetMaker(base::BindRepeating(
      [](Asked* asked, int32_t id, std::unique_ptr<engine::RequestDelegate> delegate) {
        asked->ids.push_back(id);
        asked->delegates += delegate ? 1 : 0;
        // Id 7 stands for a frame that gets no throttle; the hooks must then return an empty list.
        return id == 7 ? nullptr : std::make_unique<engine::RequestThrottle>();
      },
      &asked));
  EXPECT_EQ(hooks.CreateRequestThrottles(request, 5, nullptr).size(), 1u);
  EXPECT_TRUE(hooks.CreateRequestThrottles(request, 7, nullptr).empty());
  engine::RequestThrottleFactory::SetMaker({});
  EXPECT_TRUE(hooks.CreateRequestThrottles(request, 5, nullptr).empty());
  // The requests made before the maker was set and after it was cleared do not appear here. Both
  // calls in between brought a delegate, including the one for 7 that got no throttle, hence the
  // count of 2.
  EXPECT_THAT(asked.ids, ::testing::ElementsAre(5, 7));
  EXPECT_EQ(asked.delegates, 2);
}

}  // namespace
}  // namespace runtime
