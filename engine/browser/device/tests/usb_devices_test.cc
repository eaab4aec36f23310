// USB descriptors of real device kinds and malformed ones, and the sysfs back end over fixture
// trees laid out as /sys/bus/usb/devices.
#include "engine/browser/device/usb_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/files/scoped_temp_dir.h"
#include "base/strings/utf.h"
#include "base/task/message_loop.h"
#include "engine/browser/device/tests/usb_test_descriptors.h"
#include "engine/common/testing/test_support.h"
#include "fuzz/corpus_files.h"
#include "fuzz/device/usb_descriptor_input.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::TestAlternate;

// Checks the USB descriptor reader and writer on bytes put together by the helpers in
// usb_test_descriptors.h, then the sysfs back end on a fixture tree holding such bytes. Read
// adapts a std::string to the pointer and length that ReadUsbDescriptors takes. The descriptor
// tests cover a round trip, refusals and an optional corpus. The fixture tests write one directory
// per device, read it through ReadUsbDevices, and let SysfsUsbDeviceManager report changes to a
// Recorder while the message loop runs.
bool Read(const std::string& bytes, UsbDescriptors* out, std::string* error = nullptr) {
  return ReadUsbDescriptors(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}

TEST(UsbDescriptorsTest, ConfigurationsInterfacesAndAlternatesRoundTrip) {
  // An interface association and a class-specific descriptor stay in their places.
  const std::string association("\x08\x0b\x00\x02\x02\x02\x01\x00", 8);
  // Each entry is interface number, alternate setting, class code, endpoint count. The two entries
  // for interface 1 must be grouped, so three interface descriptors give two interfaces. With the
  // 8 association bytes the first configuration is 9 + 8 + 16 + 9 + 23 = 65 bytes long.
  const std::string bytes =
      testing::UsbDeviceBytes(0x2341, 0x0043, 2) +
      testing::UsbConfigurationBytes(1, {{0, 0, 2, 1}, {1, 0, 10, 0}, {1, 1, 10, 2}}, association) +
      testing::UsbConfigurationBytes(2, {});
  UsbDescriptors descriptors;
  std::string error;
  ASSERT_TRUE(Read(bytes, &descriptors, &error)) << error;
  EXPECT_EQ(descriptors.device.vendor_id, 0x2341);
  EXPECT_EQ(descriptors.device.product_id, 0x0043);
  EXPECT_EQ(descriptors.device.usb_version, 0x0210);
  ASSERT_EQ(descriptors.configurations.size(), 2u);
  const UsbConfigurationInfo& first = descriptors.configurations[0];
  EXPECT_EQ(first.value, 1);
  ASSERT_EQ(first.interfaces.size(), 2u);
  EXPECT_EQ(first.interfaces[0].alternates.size(), 1u);
  EXPECT_EQ(first.interfaces[0].alternates[0].class_code, 2);
  EXPECT_EQ(first.interfaces[0].alternates[0].endpoints.size(), 1u);
  ASSERT_EQ(first.interfaces[1].alternates.size(), 2u);
  EXPECT_EQ(first.interfaces[1].alternates[1].alternate_setting, 1);
  EXPECT_EQ(first.interfaces[1].alternates[1].endpoints.size(), 2u);
  // Endpoint addresses count up from 0x81, so the second one is 0x82.
  EXPECT_EQ(first.interfaces[1].alternates[1].endpoints[1].address, 0x82);
  EXPECT_TRUE(descriptors.configurations[1].interfaces.empty());
  const std::vector<uint8_t> written = WriteUsbDescriptors(descriptors);
  // Comparing whole strings shows that nothing was dropped or moved, including the association
  // that the checks above do not look at.
  EXPECT_EQ(std::string(written.begin(), written.end()), bytes);
}

TEST(UsbDescriptorsTest, MalformedDescriptorsAreRefused) {
  const std::string device = testing::UsbDeviceBytes(1, 2, 1);
  std::string wrong_total = testing::UsbConfigurationBytes(1, {{0, 0, 3, 0}});
  // Byte 2 is the low byte of the total length. It goes from 18 to 19, one more than the bytes
  // that follow the device descriptor.
  wrong_total[2] = static_cast<char>(wrong_total[2] + 1);
  std::string short_interface = testing::UsbConfigurationBytes(1, {{0, 0, 3, 0}});
  // Byte 9 is the length of the interface descriptor, right after the 9-byte configuration header.
  // The string is cut to 9 + 5 = 14 bytes and the total set to match, so that the short interface
  // is the only thing wrong.
  short_interface[9] = 5;
  short_interface.resize(14);
  short_interface[2] = 14;
  std::string zero_length = testing::UsbConfigurationBytes(1, {{0, 0, 3, 0}});
  // A reader that steps forward by each descriptor's length would never get past this one.
  zero_length[9] = 0;
  std::string many = device;
  // The <= adds one configuration more than the limit.
  for (size_t i = 0; i <= kMaxUsbConfigurations; ++i) many += testing::UsbConfigurationBytes(1, {});
  // Apart from the first three and the last, the cases start with a valid device descriptor, so
  // the refusal must come from what follows it. The last one exceeds the size limit by the 18
  // bytes of that descriptor.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"device descriptor cut short", device.substr(0, 17)},
      {"not a device descriptor", std::string("\x12\x02", 2) + device.substr(2)},
      {"configuration cut short", device + testing::UsbConfigurationBytes(1, {{0, 0, 3, 1}}).substr(0, 12)},
      {"total length past its descriptors", device + wrong_total},
      {"interface descriptor too short", device + short_interface},
      {"descriptor of length 0", device + zero_length},
      {"something else where a configuration starts", device + std::string("\x09\x04\x00\x00\x00\x03\x00\x00\x00", 9)},
      {"too many configurations", many},
      {"too long", device + std::string(kMaxUsbDescriptorBytes, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsbDescriptors descriptors;
    std::string error;
    EXPECT_FALSE(Read(c.bytes, &descriptors, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(UsbDescriptorsTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_USB_DESCRIPTOR_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_USB_DESCRIPTOR_CORPUS is not set";
  // Finding no files counts as a failure, so a wrong path does not go unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedUsbDescriptors), 0u);
}

// The leading :: is needed: inside engine, plain testing means engine::testing, where the helpers
// live.
class UsbDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    fs::create_directories(devices());
  }
  fs::path devices() const { return dir_.GetPath().ToStd() / "bus" / "usb" / "devices"; }
  // Writes the attribute files of one device on bus 1 with configuration 1 active. A null product
  // or serial leaves its file out.
  void AddDevice(const std::string& name, const std::string& descriptors, int devnum, const char* product,
                 const char* serial) {
    const fs::path dir = devices() / name;
    fs::create_directories(dir);
    std::ofstream(dir / "descriptors", std::ios::binary) << descriptors;
    std::ofstream(dir / "busnum") << "1\n";
    std::ofstream(dir / "devnum") << devnum << "\n";
    std::ofstream(dir / "bConfigurationValue") << "1\n";
    if (product) std::ofstream(dir / "product") << product << "\n";
    if (serial) std::ofstream(dir / "serial") << serial << "\n";
  }
  base::ScopedTempDir dir_;
};

TEST_F(UsbDevicesTest, RecordsFromTheFixtureTree) {
  // The versions are binary-coded decimal: 0x0210 reads as 2.1 and 0x0123 as 1.2.3.
  AddDevice("1-2", testing::UsbDeviceBytes(0x1209, 0x0001, 1, 0x0210, 0x0123) +
                       testing::UsbConfigurationBytes(1, {{0, 0, 3, 1}}),
            7, "Panel", "SN-1");
  AddDevice("1-3.4", testing::UsbDeviceBytes(0x0781, 0x5567, 1) + testing::UsbConfigurationBytes(1, {{0, 0, 8, 2}}),
            9, nullptr, nullptr);
  // Left out: an interface entry and a device whose descriptors are malformed.
  AddDevice("1-2:1.0", testing::UsbDeviceBytes(1, 1, 0), 7, nullptr, nullptr);
  AddDevice("1-5", "broken", 11, nullptr, nullptr);
  UsbDeviceRecordList records = ReadUsbDevices(dir_.GetPath());
  ASSERT_EQ(records.size(), 2u);
  const UsbDeviceRecord& panel = *records[0];
  // The directory name and devnum together, so a different device later plugged into the same port
  // gets another id.
  EXPECT_EQ(panel.id, "1-2/7");
  EXPECT_EQ(panel.vendor_id, 0x1209);
  EXPECT_EQ(panel.usb_version_major, 2);
  EXPECT_EQ(panel.usb_version_minor, 1);
  EXPECT_EQ(panel.device_version_major, 1);
  EXPECT_EQ(panel.device_version_minor, 2);
  EXPECT_EQ(panel.device_version_subminor, 3);
  EXPECT_EQ(panel.product_name, u"Panel");
  EXPECT_EQ(panel.serial_number, u"SN-1");
  // AddDevice never writes a manufacturer file, so the value must be absent, not empty.
  EXPECT_FALSE(panel.manufacturer_name);
  EXPECT_EQ(panel.bus_number, 1u);
  EXPECT_EQ(panel.port_number, 2u);
  EXPECT_EQ(panel.active_configuration, 1);
  ASSERT_EQ(panel.configurations.size(), 1u);
  EXPECT_EQ(panel.configurations[0].interfaces[0].alternates[0].class_code, 3);
  EXPECT_EQ(records[1]->id, "1-3.4/9");
  // The port is the last number of the name: 4 in 1-3.4, where 3 is the port of the hub in
  // between, and 2 in 1-2.
  EXPECT_EQ(records[1]->port_number, 4u);
  EXPECT_FALSE(records[1]->serial_number);
}

// One log for both kinds of call, so that their order can be checked too.
struct Recorder : UsbDeviceManager::Observer {
  void OnUsbDeviceAdded(const UsbDeviceRecord& record) override { log.push_back("added " + record.id); }
  void OnUsbDeviceRemoved(const UsbDeviceRecord& record) override { log.push_back("removed " + record.id); }
  std::vector<std::string> log;
};

TEST_F(UsbDevicesTest, ArrivalsAndRemovalsComeFromTheDirectorysChanges) {
  base::MessageLoop loop;
  const std::string keyboard = testing::UsbDeviceBytes(0x046d, 0xc31c, 1) + testing::UsbConfigurationBytes(1, {{0, 0, 3, 1}});
  AddDevice("1-1", keyboard, 2, "Keyboard", nullptr);
  SysfsUsbDeviceManager manager(dir_.GetPath());
  // The keyboard was there before the manager, so it is listed here and never logged as added.
  EXPECT_EQ(manager.GetDevices().size(), 1u);
  Recorder recorder;
  manager.AddObserver(&recorder);
  // All files of the device are written before RunUntil first runs the loop.
  AddDevice("1-4", keyboard, 5, "Other", nullptr);
  ASSERT_TRUE(testing::RunUntil([&] { return recorder.log.size() == 1; }));
  fs::remove_all(devices() / "1-1");
  ASSERT_TRUE(testing::RunUntil([&] { return recorder.log.size() == 2; }));
  // The removal still names devnum 2 although its file is gone, so the id has to come from the
  // record kept earlier.
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"added 1-4/5", "removed 1-1/2"}));
  // The recorder is destroyed before the manager and must not stay registered.
  manager.RemoveObserver(&recorder);
}

}  // namespace
}  // namespace engine
