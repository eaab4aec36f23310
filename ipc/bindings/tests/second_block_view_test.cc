// The view state host, the view geometry sink, the widget update sink, the frame policy host and
// the settings sink: the proxies' bytes, the stubs' reads and refusals, and both sides across a
// real process boundary (the child is second_block_view_child.cc), where the viewport state and
// the widget geometry a ViewGeometrySink proxy writes come back through ViewStateHost equal.
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/message_building.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/view_state_samples.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

using testing::Deref;
using testing::Get;
using testing::Linked;
using testing::Put;
using testing::Request;
using ProxyPipe = testing::PipeEnd;

// Links a 24-byte rect at the given field. The first 8 bytes stay as Linked made them, and x, y,
// width and height follow at +8, +12, +16 and +20, which fills the block exactly. The values are
// not checked here, so a test can also build a rect that a stub has to refuse.
void LinkRect(Message* m, uint64_t field, int32_t x, int32_t y, int32_t width, int32_t height) {
  const uint32_t at = Linked(m, field, 24);
  Put(m, at + 8, x);
  Put(m, at + 12, y);
  Put(m, at + 16, width);
  Put(m, at + 20, height);
}
// Links a 24-byte token with its two 64-bit halves at +8 and +16, high first. Passing 0 for both
// builds the zero token that the refusal cases need.
void LinkToken(Message* m, uint64_t field, uint64_t high, uint64_t low) {
  const uint32_t at = Linked(m, field, 24);
  Put(m, at + 8, high);
  Put(m, at + 16, low);
}
// A typed-token wrapper {16, 0; +8 token}.
void LinkWrappedToken(Message* m, uint64_t field, uint64_t high, uint64_t low) {
  // The inner Linked runs first and returns the wrapper's offset; the wrapper's own pointer field
  // sits 8 bytes into it, and that is where the token is linked.
  LinkToken(m, Linked(m, field, 16) + 8, high, low);
}

// --- view state host ----------------------------------------------------------------------------

class RecordingHost : public ViewStateHost {
 public:
  // In these overrides Note runs before the arguments are stored, so on_call can wake a waiting
  // test while the fields still hold their old values. A test that waits on on_call therefore
  // reads the fields in a task on the endpoint's thread, which runs after the handler has
  // returned.
  void SetLegacyKind(int32_t kind) override { Note("kind"), this->kind = kind; }
  void SetFlags(bool a, bool b, bool c) override { Note("flags"), flags = {a, b, c}; }
  void SetState(uint32_t) override { Note("state"); }
  void Activate() override { Note("activate"); }
  void Deactivate() override { Note("deactivate"); }
  void SetBoundsWithToken(FrameIntRect r, FrameToken t) override { Note("bounds"), rect = r, token = t; }
  void SetVisible(bool v) override { Note("visible"), visible = v; }
  void SetOptionalToken(FrameWrappedToken t) override { Note("optional token"), optional_token = t; }
  void SetValueAndToken(uint32_t, ViewTypedToken t) override { Note("typed token"), token = t; }
  void PostPageMessage(FrameWrappedToken t, FrameText a, FrameText b, PageMessageValue) override {
    Note("page message"), optional_token = t, texts = {a, b};
  }
  void SetBoundsWithValue(FrameIntRect r, uint32_t) override { Note("bounds value"), rect = r; }
  void Reset() override { Note("reset"); }
  void UpdateViewport(std::unique_ptr<ViewportStateRecord> s, OptionalWidgetGeometry g) override {
    Note("viewport"), state = std::move(s), geometry = std::move(g);
  }
  void SetWidgetGeometry(WidgetGeometryValue g) override { Note("geometry"), geometry = std::move(g); }
  void StartRequest(UrlRequestRecord) override { Note("request"); }

  // The call is recorded before on_call runs, so a hook that looks at calls.size() already counts
  // the current call.
  void Note(const std::string& what) {
    calls.push_back(what);
    if (on_call) on_call();
  }
  std::vector<std::string> calls;
  std::function<void()> on_call;
  // Starts at a value the stub refuses, so an accepted kind, 0 included, can't be confused with a
  // field that was never written.
  int32_t kind = -1;
  std::vector<bool> flags;
  bool visible = false;
  FrameIntRect rect;
  Token token;
  // Starts as a real token, so reading nullopt afterwards proves that the call stored an absent
  // token.
  FrameWrappedToken optional_token = Token{1, 1};
  std::vector<std::string> texts;
  std::unique_ptr<ViewportStateRecord> state;
  OptionalWidgetGeometry geometry;
};

// One rect as sent and as the host should see it. x and y are expected back unchanged; read_width
// and read_height are compared for accepted rows only, so the refused rows just hold 0.
struct RectCase {
  const char* name;
  int32_t x, y, width, height;
  bool accepted;
  int32_t read_width, read_height;
};

TEST(ViewStateHostTest, RectsAreRefusedWhenNegativeAndSaturateAtTheI32Range) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // An accepted extent is cut so that origin plus extent stays within kMax. With x = 0x7ffffff0
  // and width 0x20 the room left is 0x7fffffff - 0x7ffffff0 = 0xf, so 0xf is read. With x =
  // 2000000000 it is 147483647. With y already at kMax a height of 10 becomes 0. A negative origin
  // leaves plenty of room, so -10 with width 5 keeps 5.
  const RectCase cases[] = {
      {"plain", 1, 2, 3, 4, true, 3, 4},
      {"right edge past the range", 0x7ffffff0, 5, 0x20, 6, true, 0xf, 6},
      {"x plus width past the range", 2000000000, 0, 2000000000, 1, true, kMax - 2000000000, 1},
      {"bottom edge past the range", 0, kMax, 0, 10, true, 0, 0},
      {"negative x keeps its width", -10, -20, 5, 6, true, 5, 6},
      {"negative width", 0, 0, -1, 4, false, 0, 0},
      {"negative height", 0, 0, 4, -1, false, 0, 0},
  };
  // Both methods carry the rect in their first field, so the same rows run through each of them
  // and a refusal must name the ordinal that was called.
  for (uint32_t ordinal : {5u, 10u}) {
    for (const RectCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", ordinal " + std::to_string(ordinal));
      // The watch, host and stub are new for each row, so the single report expected below belongs
      // to this row alone.
      testing::ReportWatch watch;
      RecordingHost host;
      ViewStateHostStub stub(&host);
      // The payload struct starts at byte 32 with an 8-byte header, so its fields lie at 40 and 48
      // and the size 24 covers the header and two 8-byte slots. The second slot is a token pointer
      // for ordinal 5 and a plain number for ordinal 10.
      Message m = Request(ordinal == 5 ? kViewStateHost_SetBoundsWithTokenId : kViewStateHost_SetBoundsWithValueId, 24);
      LinkRect(&m, 40, c.x, c.y, c.width, c.height);
      if (ordinal == 5) LinkToken(&m, 48, 3, 4);
      // The validator accepts the negative extents too, since the message is well formed; it is
      // the stub, when it reads the values, that refuses them.
      EXPECT_TRUE(ViewStateHostMessageValidator(&m));
      EXPECT_EQ(stub.Accept(&m), c.accepted);
      if (!c.accepted) {
        // A refused message must not reach the host at all, so the rect checks further down have
        // nothing to compare and are skipped.
        EXPECT_TRUE(host.calls.empty());
        ASSERT_EQ(watch.reports().size(), 1u);
        EXPECT_EQ(watch.reports()[0].code, 17);
        EXPECT_EQ(watch.reports()[0].ordinal, ordinal);
        EXPECT_EQ(watch.reports()[0].interface_name, kViewStateHostName);
        continue;
      }
      EXPECT_EQ(host.rect, (RectValue{c.x, c.y, c.read_width, c.read_height}));
      if (ordinal == 5) { EXPECT_EQ(host.token, (Token{3, 4})); }
    }
  }
}

TEST(ViewStateHostTest, TypedTokensAreNeverZeroAndTheOptionalFormIsAbsentWhenNull) {
  struct Case {
    const char* name;
    bool wrapper;
    uint64_t high, low;
    bool accepted;
    std::optional<Token> read;
  };
  // Absent and zero are different things. A null pointer at 40 is a valid absent token, while a
  // wrapper that is present must hold a token with at least one non-zero half: {5, 0} passes and
  // {0, 0} is refused.
  const Case cases[] = {
      {"null wrapper", false, 0, 0, true, std::nullopt},
      {"token", true, 5, 0, true, Token{5, 0}},
      {"zero token", true, 0, 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ReportWatch watch;
    RecordingHost host;
    ViewStateHostStub stub(&host);
    Message m = Request(kViewStateHost_SetOptionalTokenId, 16);
    if (c.wrapper) LinkWrappedToken(&m, 40, c.high, c.low);
    EXPECT_EQ(stub.Accept(&m), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(host.optional_token, c.read);
    } else {
      EXPECT_TRUE(host.calls.empty());
      ASSERT_EQ(watch.reports().size(), 1u);
      EXPECT_EQ(watch.reports()[0].ordinal, 7u);
    }
  }
  // The required form refuses a zero token (ordinal 8) and the validator a missing wrapper.
  testing::ReportWatch watch;
  RecordingHost host;
  ViewStateHostStub stub(&host);
  // The number takes the slot at 40, so the wrapper goes to 48.
  Message zero = Request(kViewStateHost_SetValueAndTokenId, 24);
  LinkWrappedToken(&zero, 48, 0, 0);
  EXPECT_FALSE(stub.Accept(&zero));
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 8u);
  // Nothing is linked at 48, so the required wrapper pointer stays null. The validator is asked
  // directly here, because this is an error of structure and not of value.
  Message missing = Request(kViewStateHost_SetValueAndTokenId, 24);
  EXPECT_FALSE(ViewStateHostMessageValidator(&missing));
}

TEST(ViewStateHostTest, TheLegacyKindTravelsAsAPickledValueAndOutOfRangeFails) {
  // The sending half is checked on the ViewGeometrySink proxy and the reading half on the
  // ViewStateHost stub; both interfaces have a SetLegacyKind with its value at 40.
  ProxyPipe pipe(ViewGeometrySinkInfo());
  ViewGeometrySinkProxy proxy(pipe.endpoint);
  proxy.SetLegacyKind(3);
  Message sent = pipe.Next();
  EXPECT_EQ(sent.method_id(), kViewGeometrySink_SetLegacyKindId);
  EXPECT_EQ(Get<int32_t>(sent, 40), 3);
  // The rows sit on both edges of the accepted range 0 to 4, with 5 and -1 just outside it.
  for (const auto& [value, accepted] : std::vector<std::pair<int32_t, bool>>{{0, true}, {4, true}, {5, false}, {-1, false}}) {
    SCOPED_TRACE(value);
    testing::ReportWatch watch;
    RecordingHost host;
    ViewStateHostStub stub(&host);
    Message m = Request(kViewStateHost_SetLegacyKindId, 16);
    Put(&m, 40, value);
    EXPECT_EQ(stub.Accept(&m), accepted);
    if (accepted) {
      EXPECT_EQ(host.kind, value);
    } else {
      ASSERT_EQ(watch.reports().size(), 1u);
      EXPECT_EQ(watch.reports()[0].ordinal, 0u);
    }
  }
}

TEST(ViewStateHostTest, ThePageMessageTextsAreRequiredAndTheMessageIsRead) {
  ProxyPipe pipe(ViewStateHostInfo());
  ViewStateHostProxy proxy(pipe.endpoint);
  render_common::TransferableValueMessage message;
  proxy.PostPageMessage(std::nullopt, "first", "second", std::move(message));
  Message sent = pipe.Next();
  EXPECT_EQ(Get<uint64_t>(sent, 40), 0u);  // no token wrapper
  EXPECT_TRUE(ViewStateHostMessageValidator(&sent));
  RecordingHost host;
  ViewStateHostStub stub(&host);
  // The proxy's own bytes go straight into the stub, so this is a full round trip without a second
  // process.
  ASSERT_TRUE(stub.Accept(&sent));
  EXPECT_EQ(host.optional_token, std::nullopt);
  EXPECT_EQ(host.texts, (std::vector<std::string>{"first", "second"}));
}

// --- view geometry sink: bytes ------------------------------------------------------------------

TEST(ViewGeometrySinkTest, TheViewportMessageWritesNullForAnAbsentGeometryAndTheSharedStructs) {
  ProxyPipe pipe(ViewGeometrySinkInfo());
  ViewGeometrySinkProxy proxy(pipe.endpoint);
  proxy.UpdateViewport(std::make_unique<ViewportStateRecord>(testing::SampleViewportState()), std::nullopt);
  Message sent = pipe.Next();
  EXPECT_EQ(sent.method_id(), kViewGeometrySink_UpdateViewportId);
  EXPECT_EQ(Get<uint32_t>(sent, 32), 24u);
  EXPECT_EQ(Get<uint64_t>(sent, 48), 0u);  // +16: no geometry
  // Deref follows the pointer stored at a field and gives the offset it leads to, with 0 standing
  // for null. Offsets such as state + 16 therefore count from the start of the nested struct.
  const uint64_t state = Deref(sent, 40);
  ASSERT_NE(state, 0u);
  EXPECT_EQ(Get<uint32_t>(sent, state), 64u);
  EXPECT_EQ(Get<uint32_t>(sent, state + 32), 0xa5a5a5a5u);
  const uint64_t second = Deref(sent, state + 16);
  EXPECT_EQ(Get<int32_t>(sent, second + 8), -5);
  // The matrix is two hops away: the state's field at +56 leads to a holder, and the holder's
  // field at +8 leads to the array. The array's element count is at +4 and must be 16, for a 4 by
  // 4 matrix.
  const uint64_t matrix = Deref(sent, Deref(sent, state + 56) + 8);
  EXPECT_EQ(Get<uint32_t>(sent, matrix + 4), 16u);
  EXPECT_TRUE(ViewGeometrySinkMessageValidator(&sent));

  // A null state writes 0 at +8; a geometry leaves bits 2 to 7 of its byte 16 clear.
  render_common::WidgetGeometryRecord geometry = testing::SampleWidgetGeometry();
  // Two set flags give bits 0 and 1, 1 + 2 = 3. Comparing the whole byte also catches stray values
  // in the other six bits.
  geometry.flag_1 = geometry.flag_2 = true;
  proxy.UpdateViewport(nullptr, geometry);
  Message second_message = pipe.Next();
  EXPECT_EQ(Get<uint64_t>(second_message, 40), 0u);
  const uint64_t written = Deref(second_message, 48);
  ASSERT_NE(written, 0u);
  EXPECT_EQ(Get<uint8_t>(second_message, written + 16), 0x03);
}

TEST(ViewGeometrySinkTest, TheViewportStateReaderRefusesNegativeExtentsAndKeepsTheIdentityMatrix) {
  Message m(1, 0);
  // The serializer leaves the record's position in f.offset. The copies made below hold the same
  // bytes, so that offset is valid in them too.
  PayloadFragment f{&m};
  ViewportStateRecord sample = testing::SampleViewportState();
  SerializeViewportStateRecord(sample, &f);
  std::unique_ptr<ViewportStateRecord> read;
  ASSERT_TRUE(ReadViewportStateRecord(PayloadReader(&m), f.offset, &read));
  EXPECT_EQ(*read, sample);
  // Without the matrix holder the matrix stays the identity.
  Message copy(m.data(), m.size(), {});
  // The damage is done in a copy so that m stays intact for the last case. The read that follows
  // gets an owner that still holds the first record.
  Put<uint64_t>(&copy, f.offset + 56, 0);
  ASSERT_TRUE(ReadViewportStateRecord(PayloadReader(&copy), f.offset, &read));
  EXPECT_EQ(read->matrix, graphics::Matrix44{});
  // A negative size fails the read; the owner still holds a new record.
  Put<int32_t>(&copy, Deref(copy, f.offset + 40) + 8, -1);
  EXPECT_FALSE(ReadViewportStateRecord(PayloadReader(&copy), f.offset, &read));
  ASSERT_NE(read, nullptr);
  // A matrix array of another count fails.
  Message bad(m.data(), m.size(), {});
  // This case starts again from m, because the first copy's pointer at +56 is now null and the
  // path to the matrix array would be cut. Only the count changes, from 16 to 15.
  Put<uint32_t>(&bad, Deref(bad, Deref(bad, f.offset + 56) + 8) + 4, 15);
  EXPECT_FALSE(ReadViewportStateRecord(PayloadReader(&bad), f.offset, &read));
}

// --- across processes ---------------------------------------------------------------------------

class ChildSession {
 public:
  // Uses EXPECT because a fatal ASSERT can't be used in a constructor. A failed launch is
  // therefore reported, but the test body still runs.
  ChildSession() {
    testing::EnsureTestSetUp();
    EXPECT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_VIEW_CHILD_PATH, 5, pipes, &child));
    EXPECT_TRUE(thread.Start());
  }
  ~ChildSession() {
    testing::RunOn(thread, [&] {
      // A pipe no endpoint took is closed here, so the child sees its end.
      std::shared_ptr<Endpoint>* taken[5] = {&geometry, &settings, &tree, &link, &query};
      for (int i = 0; i < 5; ++i) {
        if (*taken[i] == nullptr) core::Close(pipes[i]);
        taken[i]->reset();
      }
    });
    // This has to come after the pipes are closed. The child's main thread waits forever and the
    // process exits from the close handler of slot 0, so waiting first would hang.
    child.WaitForExit(nullptr);
  }
  base::Process child;
  IpcHandle pipes[5] = {};
  base::Thread thread{"view caller"};
  std::shared_ptr<Endpoint> geometry, settings, tree, link, query;
};

TEST(ViewCrossProcessTest, AViewportStateAndWidgetGeometryArriveFieldEqual) {
  ChildSession session;
  RecordingHost host;
  base::WaitableEvent arrived;
  host.on_call = [&] {
    // The four calls sent below come back one by one, and the event fires on the last of them.
    if (host.calls.size() == 4) arrived.Signal();
  };
  ViewStateHostStub stub(&host);
  testing::RunOn(session.thread, [&] {
    // One pipe carries both directions. The endpoint is created for ViewStateHost, which is what
    // arrives here, while the proxy below writes ViewGeometrySink calls to the same endpoint. The
    // child has the two roles swapped.
    session.geometry = Endpoint::Create(session.pipes[0], ViewStateHostInfo(), session.thread.task_runner());
    session.geometry->Start(&stub);
    ViewGeometrySinkProxy proxy(session.geometry);
    proxy.SetFlags(true, false, true);
    proxy.SetLegacyKind(2);
    proxy.UpdateViewport(std::make_unique<ViewportStateRecord>(testing::SampleViewportState()),
                         testing::SampleWidgetGeometry());
    // This second viewport overwrites the first in the host, so only the default record and the
    // absent geometry can be checked here; the next test checks the sample values.
    proxy.UpdateViewport(std::make_unique<ViewportStateRecord>(), std::nullopt);
  });
  arrived.Wait();
  testing::RunOn(session.thread, [&] {
    EXPECT_EQ(host.calls, (std::vector<std::string>{"flags", "kind", "viewport", "viewport"}));
    EXPECT_EQ(host.flags, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(host.kind, 2);
    ASSERT_NE(host.state, nullptr);
    EXPECT_EQ(*host.state, ViewportStateRecord{});
    EXPECT_EQ(host.geometry, std::nullopt);
  });
}

TEST(ViewCrossProcessTest, TheFirstViewportOfTwoArrivesWithItsGeometry) {
  ChildSession session;
  RecordingHost host;
  base::WaitableEvent arrived;
  // A single call is sent, so the first one to arrive is the viewport itself.
  host.on_call = [&] { arrived.Signal(); };
  ViewStateHostStub stub(&host);
  testing::RunOn(session.thread, [&] {
    session.geometry = Endpoint::Create(session.pipes[0], ViewStateHostInfo(), session.thread.task_runner());
    session.geometry->Start(&stub);
    ViewGeometrySinkProxy proxy(session.geometry);
    proxy.UpdateViewport(std::make_unique<ViewportStateRecord>(testing::SampleViewportState()),
                         testing::SampleWidgetGeometry());
  });
  arrived.Wait();
  testing::RunOn(session.thread, [&] {
    ASSERT_NE(host.state, nullptr);
    EXPECT_EQ(*host.state, testing::SampleViewportState());
    ASSERT_TRUE(host.geometry.has_value());
    EXPECT_EQ(*host.geometry, testing::SampleWidgetGeometry());
  });
}

TEST(ViewCrossProcessTest, TheSettingsSinkCarriesStateListsAndTheSettingsRecord) {
  ChildSession session;
  base::WaitableEvent replied;
  std::vector<bool> answers;
  testing::RunOn(session.thread, [&] {
    session.settings = Endpoint::Create(session.pipes[1], SettingsSinkInfo(), session.thread.task_runner());
    // This side only makes calls, so there is no stub to start with; the answers come back through
    // the callbacks.
    session.settings->Start(nullptr);
    SettingsSinkProxy proxy(session.settings);
    // The callbacks run after this task has ended. That works because note captures the test's own
    // locals, which live until after replied.Wait(), and each callback is bound to its own copy of
    // note.
    auto note = [&](bool accepted) {
      answers.push_back(accepted);
      if (answers.size() == 3) replied.Signal();
    };
    std::optional<StateFlagsRecord> flags = testing::SampleStateFlags();
    std::optional<TimedListRecord> list = testing::SampleTimedList();
    proxy.PushState(flags, list, base::BindOnce(note));
    std::optional<StateFlagsRecord> no_flags;
    std::optional<TimedListRecord> no_list;
    // Two absent values differ from the samples, so the child answers false. This shows that its
    // answer really depends on what arrived.
    proxy.PushState(no_flags, no_list, base::BindOnce(note));
    SettingsRecord settings = testing::SampleSettings();
    // Must be sent before PushSecondList: the child compares the record it stored last when it
    // answers that call, and calls on one pipe arrive in order.
    proxy.UpdateSettings(settings);
    SecondListRecord second;
    second.entries = std::vector<std::string>{"a", "b"};
    proxy.PushSecondList(second, base::BindOnce(note));
  });
  replied.Wait();
  // No lock or task is needed for this read, since the third answer is stored before the event
  // fires and no further answer is due.
  EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
}

TEST(ViewCrossProcessTest, TheFrameTreeAndFrameLinkCallersReachTheirStubs) {
  ChildSession session;
  struct State {
    std::string text;
    uint32_t sample = 0, other = 0;
  };
  base::WaitableEvent done;
  State state;
  std::vector<int64_t> times;
  std::string location;
  std::pair<bool, int32_t> query{false, 0};
  // The query has its own pipe, whose order relative to the link's replies is not fixed, so it
  // needs its own event.
  base::WaitableEvent queried;
  testing::RunOn(session.thread, [&] {
    session.tree = Endpoint::Create(session.pipes[2], FrameTreeSinkInfo(), session.thread.task_runner());
    session.tree->Start(nullptr);
    session.link = Endpoint::Create(session.pipes[3], FrameLinkInfo(), session.thread.task_runner());
    session.link->Start(nullptr);
    session.query = Endpoint::Create(session.pipes[4], QueryLinkInfo(), session.thread.task_runner());
    session.query->Start(nullptr);
    FrameTreeSinkProxy tree(session.tree);
    tree.SetFrameTree(testing::SampleFrameTree());
    // An empty tree does not match the sample, so the child counts it under other.
    tree.SetFrameTree({});
    FrameLinkProxy link(session.link);
    render_common::TransferableValueMessage message;
    link.PostScriptMessage(std::nullopt, "a", "b", std::move(message));
    link.RequestTimes(base::BindOnce([&](bool valid, int64_t first, int64_t second) {
      times = {valid ? 1 : 0, first, second};
    }));
    link.RequestLocation(base::BindOnce([&](FrameLinkOptionalUrl url) {
      // The URL can be missing at two levels, a null pointer or an empty optional, and both are
      // tested before it is read.
      if (url && *url) location = (*url)->text();
    }));
    QueryLinkProxy query_link(session.query);
    query_link.Query(base::BindOnce([&](bool available, int32_t value) {
      query = {available, value};
      queried.Signal();
    }));
  });
  // The tree sink and the link are two pipes: ask until both trees were counted.
  for (int attempt = 0; attempt < 200; ++attempt) {
    base::WaitableEvent replied;
    testing::RunOn(session.thread, [&] {
      FrameLinkProxy link(session.link);
      link.RequestState(true, base::BindOnce([&](FrameText text, uint32_t sample, uint32_t other) {
        state = {text, sample, other};
        replied.Signal();
      }));
    });
    replied.Wait();
    // One sample tree and one other tree make 2. If the count never gets there, the loop gives up
    // after 200 rounds with 5 ms pauses, about a second of sleep, and the checks below fail.
    if (state.sample + state.other == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  queried.Wait();
  // times and location need no event of their own. Their requests went out on the link pipe before
  // the first RequestState and the child answers each call at once, so their replies come before
  // the state's.
  testing::RunOn(session.thread, [&] {
    // The message was sent without a token, so the child adds no "+token"; had it not arrived at
    // all, the text would be "none".
    EXPECT_EQ(state.text, "a/b");
    EXPECT_EQ(state.sample, 1u);
    EXPECT_EQ(state.other, 1u);
    EXPECT_EQ(times, (std::vector<int64_t>{1, 11, 22}));
    EXPECT_EQ(location, "https://child.test/");
    EXPECT_EQ(query, (std::pair<bool, int32_t>{true, 12}));
  });
}

}  // namespace
}  // namespace ipc::bindings
