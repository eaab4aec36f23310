// The binders the browser hooks give the engine's tables: what each finds for a frame or process,
// replacement under a repeated name, the holder around each binder, and the process channel's
// lookup order with a renderer's end of a real channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/engine_receivers.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "runtime/browser/badge_service.h"
#include "runtime/browser/binder_holder.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/frame_receiver_source.h"
#include "runtime/browser/net/frame_network_receiver.h"

namespace runtime {
namespace {

using Receiver = std::unique_ptr<engine::ChannelReceiver>;

// Sends one message straight to a receiver; what OnChannelMessage answers (false: malformed).
bool Deliver(engine::ChannelReceiver* receiver, uint32_t method, engine::PayloadWriter payload) {
  // The bytes sit in a local that lives until the call returns, so the reader can refer to them
  // throughout. The responder is made with no arguments, since callers look at nothing but the
  // returned bool.
  std::string bytes = payload.TakeBytes();
  engine::PayloadReader reader(bytes);
  return receiver->OnChannelMessage(method, reader, engine::ChannelResponder());
}

// The pages are locals of the tests, so they are gone before the context, the hooks and the loop
// they were made with.
class InterfaceBinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::testing::EnsureIpcCoreForTests();
    engine::RegisterChildProcessPathProvider();
  }
  // A page with its main frame.
  std::unique_ptr<engine::PageContents> LoadedPage(engine::PageKind kind = engine::PageKind::kDefault) {
    engine::PageContents::CreateParams params{&context_};
    params.kind = kind;
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create(params);
    if (!page) return nullptr;
    page->LoadUrl("about:blank");
    // Null comes back both when no page could be created and when the wait for a main frame fails,
    // so a test has to check the result before it asks for the frame.
    if (!engine::testing::RunUntil([&] { return page->main_frame() != nullptr; })) return nullptr;
    return page;
  }

  // Declared first and so destroyed last: the hooks and the context may still use the loop while
  // they go.
  base::MessageLoop loop_;
  BrowserHooks hooks_;
  engine::BrowserContext context_;
};

// Records that the binder it was bound into is gone.
struct Sentinel {
  explicit Sentinel(bool* destroyed) : destroyed(destroyed) {}
  // The moved-from sentinel loses its pointer, so destroying an emptied temporary does not report
  // the binder as gone.
  Sentinel(Sentinel&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~Sentinel() {
    if (destroyed) *destroyed = true;
  }
  bool* destroyed;
};

TEST_F(InterfaceBinderTest, ARepeatedAssociatedNameReplacesTheBinder) {
  std::unique_ptr<engine::PageContents> page = LoadedPage();
  ASSERT_TRUE(page);
  engine::InterfaceRegistry associated;
  bool destroyed = false;
  int old_calls = 0;
  // The sentinel is shared by the copies of this callback, so the flag is set when the last copy
  // goes. The temporary callback dies with this statement, which leaves the table as the one
  // holder.
  associated.AddInterface(kBadgeInterface, base::BindRepeating(
                                               [](int* calls, const std::shared_ptr<Sentinel>&) -> Receiver {
                                                 ++*calls;
                                                 return nullptr;
                                               },
                                               &old_calls, std::make_shared<Sentinel>(&destroyed)));
  // The hooks register the badge's name as well. The check that follows comes before any Bind, so
  // it shows that the old binder is dropped at registration and not at the next lookup.
  hooks_.RegisterFrameAssociatedBinders(page->main_frame(), &associated);
  EXPECT_TRUE(destroyed);
  // The old binder returns null and counts its calls, so a receiver here together with a count of
  // 0 means the hooks' binder answered.
  EXPECT_NE(associated.Bind(kBadgeInterface), nullptr);
  EXPECT_EQ(old_calls, 0);
}

TEST_F(InterfaceBinderTest, FrameBindersFindTheirReceivers) {
  std::unique_ptr<engine::PageContents> page = LoadedPage();
  ASSERT_TRUE(page);
  engine::FrameHost* frame = page->main_frame();
  engine::InterfaceRegistry registry, associated;
  hooks_.RegisterFrameBinders(frame, &registry);
  hooks_.RegisterFrameAssociatedBinders(frame, &associated);

  // Without their page data, the tracker's and the window layer's requests are dropped.
  EXPECT_EQ(registry.Bind(kAutofillFrameInterface), nullptr);
  // A null receiver is how a binder says it drops the request; the name itself is registered.
  EXPECT_EQ(registry.Bind(kPageFrameInterface), nullptr);
  class Source : public FrameReceiverSource {
   public:
    Receiver BindFrameReceiver(engine::FrameHost* frame) override { return engine::CreateFrameSelectionReceiver(frame); }
  };
  // Set after the binders were registered, and still found by the next Bind: the page data is
  // looked up on each request. The autofill request stays dropped, because this key is not the one
  // its binder looks for.
  page->SetUserData(kPageFrameReceiverKey, std::make_unique<Source>());
  EXPECT_NE(registry.Bind(kPageFrameInterface), nullptr);
  EXPECT_EQ(registry.Bind(kAutofillFrameInterface), nullptr);

  Receiver selection = registry.Bind(engine::kFrameSelectionInterface);
  ASSERT_TRUE(selection);
  EXPECT_TRUE(Deliver(selection.get(), engine::kSelectionChangedMethod, std::move(engine::PayloadWriter().String("word"))));
  EXPECT_EQ(frame->selected_text(), "word");
  EXPECT_NE(registry.Bind(engine::kExtensionFrameHostInterface), nullptr);

  Receiver title = associated.Bind(engine::kFrameTitleInterface);
  ASSERT_TRUE(title);
  EXPECT_TRUE(Deliver(title.get(), engine::kTitleChangedMethod, std::move(engine::PayloadWriter().String("Inbox"))));
  EXPECT_EQ(frame->title(), "Inbox");
  // An empty payload has no string to read, so the message counts as malformed.
  EXPECT_FALSE(Deliver(title.get(), engine::kTitleChangedMethod, engine::PayloadWriter()));
  EXPECT_NE(associated.Bind(kFrameNetworkInterface), nullptr);

  Receiver theme = associated.Bind(engine::kPageThemeColorInterface);
  ASSERT_TRUE(theme);
  // The payload is a bool followed by the colour, in that order. The value is then read from the
  // page's receivers and not from the frame, as this state belongs to the whole page.
  EXPECT_TRUE(Deliver(theme.get(), engine::kThemeColorChangedMethod,
                      std::move(engine::PayloadWriter().Bool(true).U32(0xFF336699))));
  EXPECT_EQ(engine::PageReceivers::FromPage(page.get())->theme_color(), 0xFF336699u);
  Receiver progress = associated.Bind(engine::kPageLoadProgressInterface);
  ASSERT_TRUE(progress);
  // 0.5 has an exact binary form, so the stored float can be compared with == below.
  EXPECT_TRUE(Deliver(progress.get(), engine::kLoadProgressChangedMethod, std::move(engine::PayloadWriter().F32(0.5f))));
  EXPECT_EQ(engine::PageReceivers::FromPage(page.get())->load_progress(), 0.5f);
  // 1.5 reads correctly as a float and is refused all the same: the receiver checks the value, not
  // just the type.
  EXPECT_FALSE(Deliver(progress.get(), engine::kLoadProgressChangedMethod, std::move(engine::PayloadWriter().F32(1.5f))));

  // A frame whose host is gone drops what is asked of it.
  engine::InterfaceRegistry kept;
  // This table is filled while the frame exists and is asked after the page is gone. Its binders
  // must therefore notice that the frame has ended and must not follow the pointer they were
  // registered with.
  hooks_.RegisterFrameAssociatedBinders(frame, &kept);
  page.reset();
  EXPECT_EQ(kept.Bind(engine::kFrameTitleInterface), nullptr);
  EXPECT_EQ(kept.Bind(kBadgeInterface), nullptr);
}

// A frame whose site is not an extension's gets the five associated binders, and nothing else.
TEST_F(InterfaceBinderTest, AFrameGetsFiveAssociatedBinders) {
  std::unique_ptr<engine::PageContents> page = LoadedPage();
  ASSERT_TRUE(page);
  engine::InterfaceRegistry associated;
  hooks_.RegisterFrameAssociatedBinders(page->main_frame(), &associated);
  // The count and the five distinct names below prove the set together: the names alone would let
  // a sixth binder pass.
  EXPECT_EQ(associated.size(), 5u);
  for (const char* name : {kFrameNetworkInterface, kBadgeInterface, engine::kFrameTitleInterface,
                           engine::kPageThemeColorInterface, engine::kPageLoadProgressInterface})
    EXPECT_TRUE(associated.HasInterface(name)) << name;
}

TEST_F(InterfaceBinderTest, DeveloperToolsPagesKeepNoPageReceivers) {
  std::unique_ptr<engine::PageContents> page = LoadedPage(engine::PageKind::kDevTools);
  ASSERT_TRUE(page);
  engine::InterfaceRegistry associated;
  hooks_.RegisterFrameAssociatedBinders(page->main_frame(), &associated);
  // Null for these two names could also mean an empty table; the title binder at the end shows
  // that the hooks did fill it for this kind of page.
  EXPECT_EQ(associated.Bind(engine::kPageThemeColorInterface), nullptr);
  EXPECT_EQ(associated.Bind(engine::kPageLoadProgressInterface), nullptr);
  EXPECT_NE(associated.Bind(engine::kFrameTitleInterface), nullptr);
}

TEST_F(InterfaceBinderTest, TheBadgeTakesFlagsAndNumbersButNotZero) {
  std::unique_ptr<engine::PageContents> page = LoadedPage();
  ASSERT_TRUE(page);
  Receiver badge = BindBadgeFrameReceiver(page->main_frame());
  ASSERT_TRUE(badge);
  // An empty optional leaves that part out of the payload. Tag 0 stands alone, so a number after
  // it is refused; tag 1 needs a number that is not 0; tag 2 is refused even with a number. For
  // example {1, 7} is accepted, while {1, 0} and {1, nothing} are not.
  const struct {
    uint32_t method;
    std::optional<uint32_t> tag;
    std::optional<uint64_t> number;
    bool accepted;
  } kCases[] = {
      {kSetBadgeMethod, 0, std::nullopt, true},   {kSetBadgeMethod, 1, 7, true},
      {kSetBadgeMethod, 1, 0, false},             {kSetBadgeMethod, 1, std::nullopt, false},
      {kSetBadgeMethod, 2, 7, false},             {kSetBadgeMethod, 0, 7, false},
      {kClearBadgeMethod, std::nullopt, std::nullopt, true}, {9, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : kCases) {
    // The tag goes first as 32 bits and the number second as 64 bits, the layout the receiver
    // reads. In a failure's text 99 marks a part that was left out.
    engine::PayloadWriter payload;
    if (c.tag) payload.U32(*c.tag);
    if (c.number) payload.U64(*c.number);
    EXPECT_EQ(Deliver(badge.get(), c.method, std::move(payload)), c.accepted)
        << c.method << " " << c.tag.value_or(99) << " " << c.number.value_or(99);
  }
}

TEST(BinderHolderTest, ABinderReplacedWhileItRunsFinishesItsCall) {
  engine::InterfaceRegistry registry;
  // The label has 64 characters, more than std::string usually stores inside itself, so it lives
  // on the heap and reading it after its binder was freed would be a real use of freed memory.
  auto binder = [](engine::InterfaceRegistry* registry, const std::string& label) -> Receiver {
    // Replacing itself drops the table's reference; the call's own keeps `label` alive.
    registry->AddInterface("name", base::BindRepeating([]() -> Receiver { return nullptr; }));
    EXPECT_EQ(label, std::string(64, 'x'));
    return nullptr;
  };
  // The holder is reference counted, so a running call can keep the binder and its bound label
  // alive after the table has let go of them.
  registry.AddInterface("name", HoldBinder(base::BindRepeating(binder, &registry, std::string(64, 'x'))));
  EXPECT_EQ(registry.Bind("name"), nullptr);
}

TEST(BinderHolderDeathTest, AHolderWithoutReferencesStopsTheProcess) {
  // In this style the death test starts the test program again for the dying statement instead of
  // going on in a plain fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A plain new leaves the holder with no reference, the state in which Run must stop the process.
  // That happens in the child, so this process still has the holder intact.
  auto* holder = new BinderHolder<int()>(base::BindRepeating([] { return 1; }));
  EXPECT_DEATH(holder->Run(), "");
  // Taking the first reference makes the same object usable, and the pointer deletes it at the end
  // of the test.
  base::RefPtr<BinderHolder<int()>> owned(holder);
  EXPECT_EQ(owned->Run(), 1);
}

// The renderer's end of a process channel binds what the hooks registered: the process binders
// first, then the associated one, then what BindProcessReceiver serves; nothing else.
TEST_F(InterfaceBinderTest, AProcessChannelServesTheProcessBindersInOrder) {
  engine::EngineClientBase client;
  client.browser = &hooks_;
  engine::EngineClientBase* previous = engine::GetEngineClient();
  engine::SetEngineClient(&client);
  ipc::core::IpcHandle renderer_end = 0;
  std::unique_ptr<engine::RendererHost> host = engine::RendererHost::CreateInProcess(&renderer_end);
  ASSERT_TRUE(host);
  // Kept as a copy, because the reports are asked for by id again after the host is gone.
  const int32_t id = host->id();
  engine::FrameChannel renderer(renderer_end, engine::FrameChannel::Side::kRenderer);
  base::HistogramTester histograms;

  engine::ChannelRemote heap = renderer.BindRemote(engine::kRendererHeapInterface);
  engine::ChannelRemote samples = renderer.BindRemote(engine::kRendererHistogramsInterface);
  engine::ChannelRemote crash_keys = renderer.BindRemote(engine::kRendererCrashKeysInterface);
  engine::ChannelRemote badge = renderer.BindRemote(kBadgeInterface);
  engine::ChannelRemote unknown = renderer.BindRemote("brontile.NoSuchInterface");
  heap.Send(engine::kReportHeapMethod, std::move(engine::PayloadWriter().U64(10).U64(20)));
  samples.Send(engine::kAddHistogramSampleMethod, std::move(engine::PayloadWriter().String("Renderer.Test").I32(3)));
  crash_keys.Send(engine::kSetCrashKeyMethod, std::move(engine::PayloadWriter().String("phase").String("load")));
  // The histogram is not waited for by itself: its sample is sent before the crash key, whose
  // arrival is awaited here. The badge and the unknown name are settled when their remotes
  // disconnect.
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    return engine::GetRendererHeapReport(id).has_value() && !engine::GetRendererCrashKeys(id).empty() &&
           !unknown.is_connected() && !badge.is_connected();
  }));
  EXPECT_EQ(engine::GetRendererHeapReport(id), (engine::RendererHeapReport{10, 20}));
  EXPECT_EQ(histograms.GetBucketCount("Renderer.Test", 3), 1);
  EXPECT_THAT(engine::GetRendererCrashKeys(id), ::testing::ElementsAre(::testing::Pair("phase", "load")));
  // The badge of a process serves only a process with a browser context (none here, no page).
  EXPECT_TRUE(heap.is_connected());

  // A malformed report closes the channel; the host's reports go with the host.
  heap.Send(engine::kReportHeapMethod, std::move(engine::PayloadWriter().U64(30).U64(20)));
  // The report before this has 30 and then 20, where the accepted one had 10 and then 20. It is
  // refused as a whole, so the stored report below is still the earlier pair.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return renderer.is_closed(); }));
  EXPECT_EQ(engine::GetRendererHeapReport(id), (engine::RendererHeapReport{10, 20}));
  host.reset();
  EXPECT_FALSE(engine::GetRendererHeapReport(id).has_value());
  EXPECT_TRUE(engine::GetRendererCrashKeys(id).empty());
  // The client is a local of this test, so the earlier one is put back before it goes out of
  // scope.
  engine::SetEngineClient(previous);
}

}  // namespace
}  // namespace runtime
