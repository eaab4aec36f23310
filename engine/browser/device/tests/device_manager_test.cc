// The device manager over a real message pipe: the list, the notices in order once a client is
// set, and the near end hearing of the far end going.
#include "engine/browser/device/device_manager.h"

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "engine/browser/device/device_service.h"
#include "engine/common/testing/test_support.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

// All but the id and name is fixed, so two calls with the same arguments give equal records, which
// the check of the piped copy relies on.
DeviceRecord Device(const std::string& id, const std::string& name) {
  DeviceRecord record;
  record.id = id;
  record.product_name = name;
  record.vendor_id = 0x1209;
  record.collections.push_back({{0x01, 0xff00}, {1, 2}, {}, {3}});
  record.report_descriptor = {0x06, 0x00, 0xff};
  return record;
}

// Only a change logs the product name, since that is how the test tells the new record from the
// old.
struct Client : DeviceManagerClient {
  void OnDeviceAdded(DeviceRecordPtr record) override { log.push_back("added " + record->id); }
  void OnDeviceRemoved(DeviceRecordPtr record) override { log.push_back("removed " + record->id); }
  void OnDeviceChanged(DeviceRecordPtr record) override {
    log.push_back("changed " + record->id + " " + record->product_name);
  }
  std::vector<std::string> log;
};

class DeviceManagerPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both steps come before any Connect, so the pipes find the IPC core ready and the service
    // finds the fake.
    testing::EnsureIpcCoreForTests();
    SetDeviceManagerForTesting(&fake_);
  }
  void TearDown() override {
    // The pipes go while the fake still exists; the global pointer is then cleared because the
    // fake dies with the fixture.
    CloseDeviceManagerPipesForTesting();
    SetDeviceManagerForTesting(nullptr);
  }
  // A remote whose far end the service serves.
  void Connect(DeviceManagerRemote* remote) {
    ipc::core::IpcHandle near = 0, far = 0;
    ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &near, &far), ipc::core::kOk);
    remote->Bind(near);
    BindDeviceManager(far);
  }

  base::MessageLoop loop_;
  FakeDeviceManager fake_;
};

TEST_F(DeviceManagerPipeTest, TheListThenTheNoticesInOrder) {
  // Added before the client is set, so it arrives in the list and not as a notice.
  fake_.AddDevice(Device("a", "First"));
  DeviceManagerRemote remote;
  Connect(&remote);
  Client client;
  DeviceRecordList listed;
  bool answered = false;
  remote.GetDevicesAndSetClient(&client, base::BindOnce(
                                             [](DeviceRecordList* out, bool* answered, DeviceRecordList devices) {
                                               *out = std::move(devices);
                                               *answered = true;
                                             },
                                             &listed, &answered));
  // The reply comes through the message loop and writes to the locals above, so they are read only
  // after this wait.
  ASSERT_TRUE(testing::RunUntil([&] { return answered; }));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(*listed[0], Device("a", "First")) << "every field crosses the pipe";

  fake_.AddDevice(Device("b", "Second"));
  fake_.ChangeDevice(Device("a", "Renamed"));
  fake_.RemoveDevice("b");
  // An unknown id must send nothing: four calls, three log entries.
  fake_.RemoveDevice("unknown");
  ASSERT_TRUE(testing::RunUntil([&] { return client.log.size() == 3; }));
  EXPECT_EQ(client.log, (std::vector<std::string>{"added b", "changed a Renamed", "removed b"}));

  // A plain list request of a second remote sets no client.
  DeviceManagerRemote other;
  Connect(&other);
  size_t count = 0;
  answered = false;
  other.GetDevices(base::BindOnce(
      [](size_t* count, bool* answered, DeviceRecordList devices) {
        *count = devices.size();
        *answered = true;
      },
      &count, &answered));
  ASSERT_TRUE(testing::RunUntil([&] { return answered; }));
  // Of a and b only a is left after the removal, while both remotes are still connected.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(GetDeviceManagerPipeCountForTesting(), 2u);
}

TEST_F(DeviceManagerPipeTest, TheNearEndHearsTheFarEndGo) {
  DeviceManagerRemote remote;
  Connect(&remote);
  bool disconnected = false;
  remote.set_disconnect_handler(base::BindOnce([](bool* out) { *out = true; }, &disconnected));
  // The far ends are closed here; the handler, set beforehand, shows that the near end is told.
  CloseDeviceManagerPipesForTesting();
  ASSERT_TRUE(testing::RunUntil([&] { return disconnected; }));
  // Calls after that answer an empty list; a never-bound remote answers one at once.
  bool answered = false;
  // The flag takes devices.empty(), so a reply with records would leave it false and fail the
  // wait.
  remote.GetDevices(base::BindOnce([](bool* answered, DeviceRecordList devices) { *answered = devices.empty(); },
                                   &answered));
  ASSERT_TRUE(testing::RunUntil([&] { return answered; }));
  DeviceManagerRemote unbound;
  answered = false;
  unbound.GetDevices(base::BindOnce([](bool* answered, DeviceRecordList devices) { *answered = devices.empty(); },
                                    &answered));
  // No loop runs between the call and this check, so the callback must have run inside GetDevices.
  EXPECT_TRUE(answered);

  // The near end going takes the served host with it.
  DeviceManagerRemote short_lived;
  Connect(&short_lived);
  // The first pipe was closed above and the unbound remote never had one, which leaves this one.
  EXPECT_EQ(GetDeviceManagerPipeCountForTesting(), 1u);
  short_lived.Reset();
  // The service learns of the reset through the loop, so the count is waited for.
  ASSERT_TRUE(testing::RunUntil([&] { return GetDeviceManagerPipeCountForTesting() == 0; }));
}

}  // namespace
}  // namespace engine
