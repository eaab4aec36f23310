// A session's chooser context over the scripted device manager behind a real pipe: where grants
// go by kind of device, what unplugging and a lost connection take, the blocklist and its
// override, and the table's order of answers.
#include "runtime/api/device/device_chooser_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/api/device/tests/device_test_support.h"
#include "runtime/browser/permission_manager.h"

namespace runtime {
namespace {

using engine::DeviceRecord;

struct Observer : DeviceObserver {
  void OnDeviceAdded(const DeviceRecord& record) override { log.push_back("added " + record.id); }
  void OnDeviceRemoved(const DeviceRecord& record) override { log.push_back("removed " + record.id); }
  void OnDeviceChanged(const DeviceRecord& record) override { log.push_back("changed " + record.id); }
  void OnDeviceManagerConnectionError() override { log.push_back("connection error"); }
  void OnChooserContextShutdown() override { log.push_back("shutdown"); }
  std::vector<std::string> log;
};

class DeviceChooserContextTest : public testing::DeviceTest {
 protected:
  // The context connected, with its first list in.
  DeviceChooserContext* Connected(SessionContext* session) {
    DeviceChooserContext* context = DeviceChooserContext::Get(session);
    context->EnsureDeviceManagerConnection();
    EXPECT_TRUE(engine::testing::RunUntil([&] { return context->initialised(); }));
    return context;
  }
};

TEST_F(DeviceChooserContextTest, GrantsByKindOfDeviceAndWhatUnpluggingTakes) {
  SessionContext* session = OpenSession("grants");
  const DeviceRecord persistent = testing::MakeDevice("p", "Panel", "SN-1");
  const DeviceRecord no_serial = testing::MakeDevice("e", "Pad", "");
  // A serial number without a product name does not make a device persistent.
  const DeviceRecord no_name = testing::MakeDevice("n", "", "SN-2");
  for (const DeviceRecord* record : {&persistent, &no_serial, &no_name}) fake_.AddDevice(*record);
  DeviceChooserContext* context = Connected(session);
  ASSERT_EQ(DeviceChooserContext::Get(session), context);
  EXPECT_EQ(DeviceChooserContext::Get(nullptr), nullptr);

  for (const char* origin : {"https://a.test", "https://b.test"}) {
    for (const DeviceRecord* record : {&persistent, &no_serial, &no_name}) {
      EXPECT_FALSE(context->HasDeviceAccess(origin, *record));
      context->GrantDeviceAccess(origin, *record);
      EXPECT_TRUE(context->HasDeviceAccess(origin, *record)) << record->id;
    }
  }
  // The persistent device's grants are the session's; the others are kept here.
  EXPECT_TRUE(session->HasDeviceGrant("https://a.test", DevicePermissionDictionary(persistent), kPermissionHidDevice));
  EXPECT_FALSE(session->HasDeviceGrant("https://a.test", DevicePermissionDictionary(no_name), kPermissionHidDevice));
  EXPECT_EQ(context->ephemeral_grant_count(), 4u);

  // Unplugged: the ephemeral devices lose their grants for every origin, the persistent keeps its.
  for (const char* id : {"p", "e", "n"}) fake_.RemoveDevice(id);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return context->GetDeviceRecord("n") == nullptr; }));
  EXPECT_EQ(context->ephemeral_grant_count(), 0u);
  for (const char* origin : {"https://a.test", "https://b.test"}) {
    EXPECT_TRUE(context->HasDeviceAccess(origin, persistent));
    EXPECT_FALSE(context->HasDeviceAccess(origin, no_serial));
    EXPECT_FALSE(context->HasDeviceAccess(origin, no_name));
  }

  // With the application's device handler the handler alone decides; it sees the dictionary.
  session->GetOrCreatePermissionManager()->InstallDeviceHandler(base::BindRepeating([](const base::VariantValue& d) {
    const base::VariantValue::Dict& device = d.GetDict().find(kDeviceKey)->second.GetDict();
    return device.find("serialNumber") != device.end() && device.find("serialNumber")->second.GetString() == "SN-1";
  }));
  EXPECT_TRUE(context->HasDeviceAccess("https://c.test", persistent));
  EXPECT_FALSE(context->HasDeviceAccess("https://c.test", testing::MakeDevice("q", "Other", "SN-9")));
}

TEST_F(DeviceChooserContextTest, ABlockedDeviceHasNoAccessWithoutTheOverrideSwitch) {
  SessionContext* session = OpenSession("blocked");
  DeviceRecord blocked = testing::MakeDevice("b", "", "");
  blocked.blocked = true;
  DeviceRecord blocked_persistent = testing::MakeDevice("bp", "Panel", "SN-3");
  blocked_persistent.blocked = true;
  DeviceChooserContext* context = Connected(session);
  for (const DeviceRecord* record : {&blocked, &blocked_persistent}) {
    context->GrantDeviceAccess("https://a.test", *record);
    EXPECT_FALSE(context->HasDeviceAccess("https://a.test", *record)) << "even with a recorded grant";
  }
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kDisableHidBlocklistSwitch);
  for (const DeviceRecord* record : {&blocked, &blocked_persistent})
    EXPECT_TRUE(context->HasDeviceAccess("https://a.test", *record));
  // The override also lets every origin use security keys; without it only the listed add-on may.
  EXPECT_TRUE(context->AllowsFidoDevicesForOrigin("https://a.test"));
  base::CommandLine::ForCurrentProcess()->RemoveSwitch(kDisableHidBlocklistSwitch);
  EXPECT_FALSE(context->AllowsFidoDevicesForOrigin("https://a.test"));
  EXPECT_FALSE(context->AllowsFidoDevicesForOrigin("brontile-add-ons://other"));
  EXPECT_TRUE(context->AllowsFidoDevicesForOrigin("brontile-add-ons://security-key-bridge"));
}

TEST_F(DeviceChooserContextTest, TheTableAnswersInIdOrderOnceTheFirstListIsIn) {
  SessionContext* session = OpenSession("table");
  fake_.AddDevice(testing::MakeDevice("c", "C", ""));
  fake_.AddDevice(testing::MakeDevice("a", "A", ""));
  DeviceChooserContext* context = DeviceChooserContext::Get(session);
  Observer observer;
  std::vector<std::string> answered;
  // Asked before the first list: answered only when it arrives.
  context->GetDevices(base::BindOnce(
      [](std::vector<std::string>* out, engine::DeviceRecordList devices) {
        for (const auto& device : devices) out->push_back(device->id);
      },
      &answered));
  EXPECT_TRUE(answered.empty());
  context->AddDeviceObserver(&observer);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return !answered.empty(); }));
  EXPECT_THAT(answered, ::testing::ElementsAre("a", "c"));

  // A second notice of a known id keeps the first record; a change takes the latest.
  fake_.AnnounceAddedAgain(testing::MakeDevice("a", "Second", ""));
  fake_.ChangeDevice(testing::MakeDevice("c", "Changed", ""));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return observer.log.size() == 2; }));
  EXPECT_EQ(context->GetDeviceRecord("a")->product_name, "A");
  EXPECT_EQ(context->GetDeviceRecord("c")->product_name, "Changed");

  // A lost connection empties the table and the ephemeral grants; the next request connects again.
  context->GrantDeviceAccess("https://a.test", *context->GetDeviceRecord("a"));
  engine::CloseDeviceManagerPipesForTesting();
  ASSERT_TRUE(engine::testing::RunUntil([&] { return observer.log.size() == 3; }));
  EXPECT_THAT(observer.log, ::testing::ElementsAre("added a", "changed c", "connection error"));
  EXPECT_EQ(context->GetDeviceRecord("a"), nullptr);
  EXPECT_EQ(context->ephemeral_grant_count(), 0u);
  answered.clear();
  context->GetDevices(base::BindOnce(
      [](std::vector<std::string>* out, engine::DeviceRecordList devices) {
        for (const auto& device : devices) out->push_back(device->id);
      },
      &answered));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return !answered.empty(); }));
  EXPECT_THAT(answered, ::testing::ElementsAre("a", "c"));
  context->RemoveDeviceObserver(&observer);
}

TEST_F(DeviceChooserContextTest, RevokingTakesTheGrantAndTellsTheSession) {
  SessionContext* session = OpenSession("revoke");
  DeviceChooserContext* context = Connected(session);
  const DeviceRecord persistent = testing::MakeDevice("p", "Panel", "SN-1", 0x1209, 0x0002, "usb-1");
  const DeviceRecord ephemeral = testing::MakeDevice("e", "", "", 0x00ab, 0x00cd);
  context->GrantDeviceAccess("https://a.test", persistent);
  context->GrantDeviceAccess("https://a.test", ephemeral);
  context->RevokeDeviceAccess("https://a.test", persistent);
  context->RevokeDeviceAccess("https://a.test", ephemeral);
  // Without a grant the event still comes.
  context->RevokeDeviceAccess("https://b.test", ephemeral);
  EXPECT_FALSE(context->HasDeviceAccess("https://a.test", persistent));
  EXPECT_FALSE(context->HasDeviceAccess("https://a.test", ephemeral));
  EXPECT_EQ(RunAs<std::string>("heard.map(([name, { device, origin }]) => [name, device.deviceId, device.name,"
                               " device.vendorId, device.productId, device.serialNumber, device.guid, origin].join())"
                               ".join(' | ')"),
            "hid-device-revoked,usb-1,Panel,4617,2,SN-1,,https://a.test | "
            "hid-device-revoked,e,Unknown Device (00ab:00cd),171,205,,e,https://a.test | "
            "hid-device-revoked,e,Unknown Device (00ab:00cd),171,205,,e,https://b.test");
}

TEST_F(DeviceChooserContextTest, ObserversHearTheShutdown) {
  Observer observer;
  {
    SessionContext* session = OpenSession("shutdown");
    DeviceChooserContext::Get(session)->AddDeviceObserver(&observer);
  }
  GetSessionContextRegistry().clear();
  EXPECT_THAT(observer.log, ::testing::ElementsAre("shutdown"));
}

}  // namespace
}  // namespace runtime
