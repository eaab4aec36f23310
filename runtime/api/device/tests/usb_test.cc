// USB devices of a session over the sysfs back end on a fixture tree: what is listed, where
// grants go, what unplugging (removing a device's directory) takes; and the chooser for real
// frames with the application's answers.
#include "runtime/api/device/usb_chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/browser/device/tests/usb_test_descriptors.h"
#include "runtime/api/device/tests/device_test_support.h"
#include "runtime/browser/permission_manager.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using engine::testing::TestAlternate;

// Runs sessions against a device manager that reads a fixture tree. A test changes the tree on
// disk and then waits for the context or the script to notice.
class UsbTest : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(sysfs_.CreateUniqueTempDir());
    fs::create_directories(devices());
    // A mass-storage stick (left out), a device with no interfaces and a keyboard with a serial.
    AddDevice("1-1", engine::testing::UsbDeviceBytes(0x0781, 0x5567, 1) +
                         engine::testing::UsbConfigurationBytes(1, {{0, 0, 8, 2}}),
              2, "Stick", nullptr);
    AddDevice("1-2", engine::testing::UsbDeviceBytes(0x1209, 0x0001, 1) + engine::testing::UsbConfigurationBytes(1, {}),
              3, "Blank", nullptr);
    AddDevice("1-3", engine::testing::UsbDeviceBytes(0x046d, 0xc31c, 1) +
                         engine::testing::UsbConfigurationBytes(1, {{0, 0, 3, 1}}),
              4, "Keyboard", "KB-1");
    // Made after the three devices are on disk and installed before a test opens its session, so
    // that the session's context finds this manager.
    manager_ = std::make_unique<engine::SysfsUsbDeviceManager>(sysfs_.GetPath());
    engine::SetUsbDeviceManagerForTesting(manager_.get());
  }
  // Destroying the delegate also destroys its choosers, and each of them still answers its pending
  // callback and leaves its page and context.
  void ReleaseObjects() override { delegate_.reset(); }
  // The override is cleared while manager_ still exists, since the member is destroyed only after
  // TearDown. Otherwise a pointer to a dead manager would stay behind for the next test.
  void TearDown() override {
    DeviceTest::TearDown();
    engine::SetUsbDeviceManagerForTesting(nullptr);
  }
  fs::path devices() const { return sysfs_.GetPath().ToStd() / "bus" / "usb" / "devices"; }
  // The directory name and devnum together form the device's id: "1-2" with devnum 3 is listed as
  // "1-2/3". A null product or serial means that the file is not written.
  void AddDevice(const std::string& name, const std::string& descriptors, int devnum, const char* product,
                 const char* serial) {
    const fs::path dir = devices() / name;
    fs::create_directories(dir);
    std::ofstream(dir / "descriptors", std::ios::binary) << descriptors;
    std::ofstream(dir / "devnum") << devnum;
    if (product) std::ofstream(dir / "product") << product;
    if (serial) std::ofstream(dir / "serial") << serial;
  }
  // Turns the asynchronous list into a plain return value by running the loop until the callback
  // has come.
  std::vector<std::string> Listed(UsbPermissionContext* context) {
    std::vector<std::string> ids;
    bool done = false;
    // The callback writes through pointers to this function's locals, so the function must not
    // return before done is set.
    context->GetUsbDevices(base::BindOnce(
        [](std::vector<std::string>* ids, bool* done, engine::UsbDeviceRecordList devices) {
          for (const auto& device : devices) ids->push_back(device->id);
          *done = true;
        },
        &ids, &done));
    // Callers may rely on the answer never arriving inside the call, even when the list is already
    // cached, so this is checked before the loop runs.
    EXPECT_FALSE(done) << "answered later, never at once";
    EXPECT_TRUE(engine::testing::RunUntil([&] { return done; }));
    return ids;
  }

  base::ScopedTempDir sysfs_;
  std::unique_ptr<engine::SysfsUsbDeviceManager> manager_;
  std::unique_ptr<UsbAccessDelegate> delegate_ = std::make_unique<UsbAccessDelegate>();
};

TEST_F(UsbTest, ListedDevicesGrantsAndUnplugging) {
  SessionContext* session = OpenSession("usb");
  UsbPermissionContext* context = UsbPermissionContext::Get(session);
  // The stick 1-1 is missing because its one interface has class 8, mass storage.
  EXPECT_THAT(Listed(context), ::testing::ElementsAre("1-2/3", "1-3/4"));
  EXPECT_THAT(Listed(context), ::testing::ElementsAre("1-2/3", "1-3/4")) << "from the cache";
  // Keeps only ids, in the order told, which is enough to see both a missing removal and one too
  // many.
  struct Observer : UsbObserver {
    void OnDeviceRemoved(const engine::UsbDeviceRecord& record) override { removed.push_back(record.id); }
    std::vector<std::string> removed;
  } observer;
  context->AddUsbObserver(&observer);

  // Copied, not pointed to: the checks below still need both records after the devices are
  // unplugged and the cache is emptied.
  const engine::UsbDeviceRecord blank = *context->GetUsbDeviceRecord("1-2/3");
  const engine::UsbDeviceRecord keyboard = *context->GetUsbDeviceRecord("1-3/4");
  context->GrantUsbPermission("https://a.test", blank);
  context->GrantUsbPermission("https://a.test", keyboard);
  // Two grants were made but one is counted. The keyboard has the serial KB-1, so its grant is
  // kept in the session, as the next check shows.
  EXPECT_EQ(context->ephemeral_grant_count(), 1u) << "the device without a serial number";
  EXPECT_TRUE(session->HasDeviceGrant("https://a.test", UsbDeviceToObject(keyboard), kPermissionUsbDevice));
  EXPECT_TRUE(context->HasUsbPermission("https://a.test", blank));
  EXPECT_TRUE(context->HasUsbPermission("https://a.test", keyboard));
  EXPECT_FALSE(context->HasUsbPermission("https://b.test", blank));

  // Unplugged: the ephemeral grant ends, the persistent one stays; the stick's removal is not told.
  fs::remove_all(devices() / "1-2");
  // Removed between the other two, so a notification for the stick would show up in the ordered
  // list expected below.
  fs::remove_all(devices() / "1-1");
  fs::remove_all(devices() / "1-3");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return observer.removed.size() == 2; }));
  EXPECT_THAT(observer.removed, ::testing::ElementsAre("1-2/3", "1-3/4"));
  EXPECT_FALSE(context->HasUsbPermission("https://a.test", blank));
  // Still true with the keyboard gone from the tree, because its stored grant does not depend on
  // the device being attached.
  EXPECT_TRUE(context->HasUsbPermission("https://a.test", keyboard));

  // Revoking: the persistent grant goes; the event comes also for a device never granted.
  context->RevokeUsbPermission("https://a.test", keyboard);
  context->RevokeUsbPermission("https://c.test", blank);
  EXPECT_FALSE(context->HasUsbPermission("https://a.test", keyboard));
  // An undefined value joins as an empty string in script, so the blank device, which has no
  // serial, leaves two commas in a row before its origin.
  EXPECT_EQ(RunAs<std::string>("heard.map(([name, d]) => [name, d.device.deviceId, d.device.productName,"
                               " d.device.serialNumber, d.origin].join()).join(' | ')"),
            "usb-permission-revoked,1-3/4,Keyboard,KB-1,https://a.test | "
            "usb-permission-revoked,1-2/3,Blank,,https://c.test");

  // A lost manager empties the cache and the grants; the next request waits for a new list.
  context->GrantUsbPermission("https://a.test", blank);
  // The blank device was granted again just before, so there is one ephemeral grant to lose here.
  context->OnConnectionLost();
  EXPECT_EQ(context->ephemeral_grant_count(), 0u);
  EXPECT_EQ(context->GetUsbDeviceRecord("1-2/3"), nullptr);
  // The directories of all three devices were removed above, so the list that is read anew has
  // nothing in it.
  EXPECT_TRUE(Listed(context).empty());
  // The observer is a local of this test and must be taken off the context before it goes out of
  // scope.
  context->RemoveUsbObserver(&observer);
}

// Follows several requests from one frame, each replacing the chooser of the one before. The
// script keeps the event's callback in a global, so the test decides when the application answers.
TEST_F(UsbTest, TheChooserAndTheApplicationsAnswers) {
  SessionContext* session = OpenSession("chooser");
  engine::FrameHost* frame = OpenPage(session);
  ASSERT_TRUE(frame);
  Run("prevent = true; onEvent = (name, details, callback) => {"
      " if (name === 'choose-usb-device') globalThis.callback = callback; };");
  // Starts a request and returns once its event has reached the script. The answer lands in out
  // later, as a device id or "none".
  auto run = [&](engine::UsbRequestOptions options, std::vector<std::string>* out) {
    // Cleared first, or the wait below would be satisfied by the callback of the previous request.
    Run("callback = null;");
    delegate_->RunChooser(frame, std::move(options), base::BindOnce([](std::vector<std::string>* out,
                                                                        std::unique_ptr<engine::UsbDeviceRecord> d) {
      out->push_back(d ? d->id : "none");
    }, out));
    EXPECT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("callback !== null"); }));
  };
  // Exclusion filters that match every device: the event carries no devices.
  std::vector<std::string> excluded;
  engine::UsbRequestOptions all_out;
  // Between them the two vendors cover both listed devices, and the filters are left empty, so
  // only the exclusions narrow the choice.
  all_out.exclusion_filters = {engine::UsbDeviceFilter{0x1209}, engine::UsbDeviceFilter{0x046d}};
  run(std::move(all_out), &excluded);
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(heard[heard.length - 1][1].devices)"), "[]");
  // A second request from the frame answers the first with none.
  std::vector<std::string> second;
  engine::UsbRequestOptions keyboards;
  // Only the third field, the class, is set. Class 3 matches the keyboard's interface, while the
  // blank device has no interface to match.
  keyboards.filters = {engine::UsbDeviceFilter{std::nullopt, std::nullopt, 3}};
  run(std::move(keyboards), &second);
  // The application never answered this request. Starting the second one destroyed the first
  // chooser, whose destructor gave "none".
  EXPECT_THAT(excluded, ::testing::ElementsAre("none"));
  EXPECT_EQ(RunAs<std::string>("heard[heard.length - 1][1].devices.map((d) => d.deviceId).join()"), "1-3/4");
  // The callback answers once.
  Run("callback('1-3/4'); callback('1-2/3');");
  // Two calls were made and one id arrived: the first call spends the callback, and the second,
  // for 1-2/3, changes nothing.
  EXPECT_THAT(second, ::testing::ElementsAre("1-3/4"));
  // The choice also left a grant, made for the origin of the page's URL, which is opaque here and
  // so written "null".
  EXPECT_TRUE(delegate_->HasDevicePermission(session, frame, "null",
                                             *UsbPermissionContext::Get(session)->GetUsbDeviceRecord("1-3/4")));

  // A device unplugged meanwhile: the warning, then none; devices attached and detached are told.
  std::vector<std::string> unplugged;
  // Empty options filter nothing, so both the blank device and the keyboard are candidates.
  run({}, &unplugged);
  fs::remove_all(devices() / "1-2");
  // Waiting for the event makes sure that the removal was processed before the script answers with
  // the id of the removed device.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("heard.some((h) => h[0] === 'usb-device-detached')"); }));
  Run("callback('1-2/3')");
  EXPECT_THAT(unplugged, ::testing::ElementsAre("none"));

  // Nobody prevents the default: none at once.
  std::vector<std::string> unanswered;
  Run("prevent = false;");
  delegate_->RunChooser(frame, {}, base::BindOnce([](std::vector<std::string>* out,
                                                     std::unique_ptr<engine::UsbDeviceRecord> d) {
    out->push_back(d ? d->id : "none");
  }, &unanswered));
  // No script call is needed for this answer. The chooser gives it itself after the list has
  // arrived and the event has come back unprevented.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return !unanswered.empty(); }));
  EXPECT_THAT(unanswered, ::testing::ElementsAre("none"));
}

// Needs no page: these questions are settled from the context, the origin and the device record,
// so the frame can be null.
TEST_F(UsbTest, PolicyQuestions) {
  SessionContext* session = OpenSession("policy");
  EXPECT_TRUE(delegate_->CanRequestDevicePermission(session, "https://a.test")) << "no check handler: allowed";
  // A null context cannot be cast to a session, and without a session the answer is no.
  EXPECT_FALSE(delegate_->CanRequestDevicePermission(nullptr, "https://a.test"));
  // A privileged add-on uses a smart-card reader without a grant; nothing else does.
  engine::UsbDeviceRecord reader;
  reader.id = "reader";
  reader.configurations.resize(1);
  reader.configurations[0].interfaces.push_back({0, {{0, 0, engine::kUsbSmartCardClass}}});
  // Differs from the reader in the interface class alone, so the two results below can only come
  // from the class.
  engine::UsbDeviceRecord other = reader;
  other.configurations[0].interfaces[0].alternates[0].class_code = 3;
  EXPECT_TRUE(delegate_->HasDevicePermission(session, nullptr, "brontile-add-ons://smart-card-bridge", reader));
  EXPECT_FALSE(delegate_->HasDevicePermission(session, nullptr, "brontile-add-ons://smart-card-bridge", other));
  // The host is compared as well as the scheme: the same reader is refused to an add-on that is
  // not on the list.
  EXPECT_FALSE(delegate_->HasDevicePermission(session, nullptr, "brontile-add-ons://other", reader));
  EXPECT_FALSE(delegate_->HasDevicePermission(session, nullptr, "null", reader)) << "an opaque origin";
  std::vector<uint8_t> classes = {3, 8};
  delegate_->AdjustProtectedInterfaceClasses(session, "https://a.test", nullptr, &classes);
  EXPECT_EQ(classes, (std::vector<uint8_t>{3, 8})) << "no handler: the same classes";
}

}  // namespace
}  // namespace runtime
