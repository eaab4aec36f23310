// The discovery scan against the mocked wireless device service on a private system bus.
#include "engine/browser/device/bluez_discovery.h"

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "base/task/message_loop.h"
#include "engine/browser/device/tests/private_system_bus.h"
#include "engine/common/testing/test_support.h"

namespace engine {
namespace {

// Turns each call into a line of text, so a test can compare the calls and their order at once.
// The update_name flag is not recorded.
struct RecordingChooser : ScanChooser {
  void SetAdapterPresence(int32_t presence) override { log.push_back("presence " + std::to_string(presence)); }
  void ShowDiscoveryState(int32_t state) override { log.push_back("state " + std::to_string(state)); }
  void AddOrUpdateDevice(const std::string& id, bool update_name, const std::u16string& name) override {
    log.push_back("device " + id + " " + base::Utf16ToUtf8(name));
  }
  std::vector<std::string> log;
};

class BluezDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is missing";
  }
  bool StartService() { return bus_.StartMockService(BRONTILE_DEBIAN_PYTHON); }
  // Returns the log once it has at least `events` entries. The optional step runs after four
  // entries, which in the test that uses it are the presence, two states and the first known
  // device.
  std::vector<std::string> Scan(int64_t scan_ms, size_t events, const std::function<void()>& while_scanning = {}) {
    RecordingChooser chooser;
    // Declared after the chooser, so it is destroyed first and the pointer it was given stays
    // valid to the end.
    BluezDiscovery discovery(&chooser, {scan_ms, bus_.address()});
    if (while_scanning) {
      EXPECT_TRUE(testing::RunUntil([&] { return chooser.log.size() >= 4; }));
      while_scanning();
    }
    EXPECT_TRUE(testing::RunUntil([&] { return chooser.log.size() >= events; }));
    return chooser.log;
  }

  base::MessageLoop loop_;
  testing::PrivateSystemBus bus_;
};

TEST_F(BluezDiscoveryTest, TheAdaptersPresence) {
  // No service on the bus, then a service without adapter, then an adapter that is off.
  EXPECT_EQ(Scan(100, 1), std::vector<std::string>{"presence 0"});
  ASSERT_TRUE(StartService()) << "python3-dbusmock is missing";
  EXPECT_EQ(Scan(100, 1), std::vector<std::string>{"presence 1"});
  bus_.AddAdapter("hci0");
  bus_.SetPowered("hci0", false);
  // Value 3 is the adapter switched off; the next test, with its adapter left as added, expects 2.
  EXPECT_EQ(Scan(100, 1), std::vector<std::string>{"presence 3"});
  // Nothing at all to talk to: no bus.
  RecordingChooser chooser;
  {
    BluezDiscovery discovery(&chooser, {100, "unix:path=/nonexistent/bus"});
    ASSERT_TRUE(testing::RunUntil([&] { return !chooser.log.empty(); }));
  }
  // A bus that cannot be reached gives the same 0 as a bus without the service.
  EXPECT_EQ(chooser.log, std::vector<std::string>{"presence 0"});
}

TEST_F(BluezDiscoveryTest, KnownDevicesAfterTheRefreshThenFoundOnesThenTheEnd) {
  ASSERT_TRUE(StartService()) << "python3-dbusmock is missing";
  bus_.AddAdapter("hci0");
  // Added in the reverse of the expected order, so reporting devices in the order they were added
  // would fail the test.
  bus_.AddDevice("hci0", "22:22:22:22:22:22", "Known B");
  bus_.AddDevice("hci0", "11:11:11:11:11:11", "Known A");
  std::vector<std::string> log =
      Scan(1500, 7, [&] { bus_.AddDevice("hci0", "00:00:00:00:00:01", "Found"); });
  EXPECT_EQ(log, (std::vector<std::string>{"presence 2", "state 1", "state 1", "device 11:11:11:11:11:11 Known A",
                                           "device 22:22:22:22:22:22 Known B", "device 00:00:00:00:00:01 Found",
                                           "state 2"}));
  // Ended early by its owner (long before its scan time): no finished state.
  RecordingChooser chooser;
  {
    BluezDiscovery discovery(&chooser, {60000, bus_.address()});
    // The six entries are the presence, two states and three devices, as the one found in the
    // first scan is still on the bus.
    ASSERT_TRUE(testing::RunUntil([&] { return chooser.log.size() >= 6; }));
  }
  EXPECT_EQ(chooser.log.back(), "device 22:22:22:22:22:22 Known B");
}

}  // namespace
}  // namespace engine
