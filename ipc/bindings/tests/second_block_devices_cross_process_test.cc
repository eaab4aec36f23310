// The second block's device interfaces across a real process boundary (the child is
// second_block_devices_test_child.cc): a hold asked for by GetHold carries an empty description
// as an array of count 0 behind a set pointer and its receiver, on which the hold's own requests
// arrive; OpenDevice with a null byte array reaches the implementation with an empty vector;
// OpenWithText of versions 0 and 1 passes the flags their senders did not know as false; the
// three-value source answers with the default record and the rectangle query with a rectangle
// whose far edge passes the i32 limit (the child checks both replies and says so in its exit code).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/device_group_host.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/tests/test_support.h"

namespace ipc::bindings {
namespace {

class HoldContext : public PowerHoldContext {
 public:
  void GetHold(int32_t type, int32_t reason, std::string description, UnboundReceiver receiver) override {
    got = {type, reason};
    text = description;
    hold = std::move(receiver);
  }
  std::pair<int32_t, int32_t> got{-1, -1};
  std::string text = "none";
  UnboundReceiver hold;
};

class Hold : public PowerHold {
 public:
  void RequestHold() override { calls.push_back("request"); }
  void CancelHold() override { calls.push_back("cancel"); }
  void AddHoldReceiver(UnboundReceiver) override { calls.push_back("add"); }
  void ChangeHoldType(int32_t, ChangeHoldTypeCallback callback) override { std::move(callback).Run(true); }
  void GetHoldType(GetHoldTypeCallback callback) override { std::move(callback).Run(0); }
  std::vector<std::string> calls;
};

class UsbAccess : public UsbDeviceAccess {
 public:
  void GetDeviceIds(GetDeviceIdsCallback callback) override { std::move(callback).Run({}); }
  void HasDevice(std::string, HasDeviceCallback callback) override { std::move(callback).Run(false); }
  void OpenDevice(std::string device, std::vector<uint8_t> data, UnboundReceiver receiver,
                  UnboundRemote client) override {
    opened = device;
    bytes = data;
    got_receiver = receiver.is_valid();
    got_client = client.is_valid();
  }
  void OpenDeviceWithoutData(std::string, UnboundReceiver, UnboundRemote) override {}
  void SetClient(UnboundRemote) override {}
  std::string opened;
  std::vector<uint8_t> bytes = {1};
  bool got_receiver = false, got_client = false;
};

class Group : public DeviceGroupHost {
 public:
  void AttachWatcher(UnboundRemote, AttachWatcherCallback callback) override { std::move(callback).Run({}); }
  void QueryAll(QueryAllCallback callback) override { std::move(callback).Run({}); }
  void OpenWithText(std::string device, UnboundRemote first, UnboundRemote second, uint8_t flags,
                    OpenWithTextCallback callback) override {
    opens.push_back({device, flags});
    remotes_valid = remotes_valid && first.is_valid() && second.is_valid();
    std::move(callback).Run(true);
  }
  std::vector<std::pair<std::string, uint8_t>> opens;
  bool remotes_valid = true;
};

class Values : public ThreeValueSource {
 public:
  void GetThreeValues(GetThreeValuesCallback callback) override {
    std::move(callback).Run(std::make_unique<ThreeValueRecord>());
  }
};

class Rects : public RectQueryHost {
 public:
  void WatchWithRemote(UnboundRemote, WatchWithRemoteCallback callback) override { std::move(callback).Run(true); }
  void GetRectsForRemote(UnboundRemote remote, GetRectsForRemoteCallback callback) override {
    got_remote = remote.is_valid();
    std::move(callback).Run({Rect{0x7ffffff0, 0, 0x100, 4}});
  }
  bool got_remote = false;
};

// The next message on `pipe`, validated by `validator`.
Message Next(IpcHandle pipe, bool (*validator)(Message*)) {
  Message m = testing::ReadWhenThere(pipe);
  EXPECT_TRUE(m.has_header());
  EXPECT_TRUE(validator(&m)) << std::hex << m.method_id();
  return m;
}

TEST(SecondBlockDevicesCrossProcessTest, DeviceInterfacesFromAnotherProcess) {
  testing::EnsureTestSetUp();
  base::Process child;
  constexpr uint32_t kSlots = 5;
  IpcHandle pipes[kSlots] = {};
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_DEVICES_TEST_CHILD_PATH, kSlots, pipes, &child));

  // Slot 0: GetHold with an empty description {8, 0} behind a set pointer, then the hold's calls.
  HoldContext context;
  PowerHoldContextStub context_stub(&context);
  Message get_hold = Next(pipes[0], PowerHoldContextMessageValidator);
  EXPECT_EQ(get_hold.method_id(), kPowerHoldContext_GetHoldId);
  const uint64_t s = kMessageHeaderSize;
  ASSERT_NE(testing::WireGet<uint64_t>(get_hold, s + 16), 0u);
  const uint64_t description = s + 16 + testing::WireGet<uint64_t>(get_hold, s + 16);
  EXPECT_EQ(testing::WireGet<uint32_t>(get_hold, description), 8u);
  EXPECT_EQ(testing::WireGet<uint32_t>(get_hold, description + 4), 0u);
  ASSERT_TRUE(context_stub.Accept(&get_hold));
  EXPECT_EQ(context.got, std::make_pair(0, 2));
  EXPECT_EQ(context.text, "");
  ASSERT_TRUE(context.hold.is_valid());
  Hold hold;
  PowerHoldStub hold_stub(&hold);
  for (int i = 0; i < 2; ++i) {
    Message call = Next(context.hold.handle, PowerHoldMessageValidator);
    EXPECT_TRUE(hold_stub.Accept(&call));
  }
  EXPECT_EQ(hold.calls, (std::vector<std::string>{"request", "cancel"}));

  // Slot 1: a null byte array reads as an empty vector.
  UsbAccess usb;
  UsbDeviceAccessStub usb_stub(&usb);
  Message open = Next(pipes[1], UsbDeviceAccessMessageValidator);
  EXPECT_EQ(testing::WireGet<uint64_t>(open, s + 16), 0u);
  ASSERT_TRUE(usb_stub.Accept(&open));
  EXPECT_EQ(usb.opened, "usb-1");
  EXPECT_TRUE(usb.bytes.empty());
  EXPECT_TRUE(usb.got_receiver);
  EXPECT_TRUE(usb.got_client);

  // Slot 2: versions 0 and 1 with both bits set: none, then the first flag only.
  Group group;
  DeviceGroupHostVersionedStub group_stub(&group);
  for (int i = 0; i < 2; ++i) {
    Message m = Next(pipes[2], DeviceGroupHostMessageValidator);
    EXPECT_TRUE(group_stub.AcceptWithResponder(&m, nullptr));
  }
  ASSERT_EQ(group.opens.size(), 2u);
  EXPECT_EQ(group.opens[0], std::make_pair(std::string("group-0"), uint8_t{0}));
  EXPECT_EQ(group.opens[1], std::make_pair(std::string("group-1"), uint8_t{1}));
  EXPECT_TRUE(group.remotes_valid);

  // Slots 3 and 4: requests with replies, answered on the same pipes.
  Values values;
  ThreeValueSourceStub values_stub(&values);
  Message query = Next(pipes[3], ThreeValueSourceMessageValidator);
  EXPECT_TRUE(values_stub.AcceptWithResponder(&query, Endpoint::Create(std::exchange(pipes[3], 0),
                                                                         ThreeValueSourceInfo(), nullptr)));
  Rects rects;
  RectQueryHostStub rects_stub(&rects);
  Message rect_query = Next(pipes[4], RectQueryHostMessageValidator);
  EXPECT_TRUE(rects_stub.AcceptWithResponder(&rect_query, Endpoint::Create(std::exchange(pipes[4], 0),
                                                                             RectQueryHostInfo(), nullptr)));
  EXPECT_TRUE(rects.got_remote);

  Message done(0x7e57, 0);
  ASSERT_TRUE(done.WriteTo(pipes[0]));
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(&code));
  EXPECT_EQ(code, 0);
  context.hold = UnboundReceiver();
  for (IpcHandle pipe : pipes)
    if (pipe) core::Close(pipe);
}

}  // namespace
}  // namespace ipc::bindings
