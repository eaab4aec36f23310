// The hidraw back end over fixture sysfs trees laid out as the kernel does: class/hidraw/<node>
// with its "device" link to the HID device's directory (uevent, report_descriptor).
#include "engine/browser/device/hidraw_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Lays out small sysfs-like trees in a temporary directory and checks what the hidraw reader and
// its manager make of them. AddNode writes a HID directory and links a node to it; then
// ReadHidrawDevices reads the tree directly, or HidrawDeviceManager::Rescan compares it with what
// it last knew and reports to a Recorder. The last test parses blocklist text alone. The
// descriptors are built with explicit lengths because they hold zero bytes, at which a plain C
// string would end.
const std::string kMouseDescriptor("\x05\x01\x09\x02\xa1\x01\x09\x01\xa1\x00\x05\x09\x19\x01\x29\x03\x15\x00\x25\x01"
                                   "\x95\x03\x75\x01\x81\x02\x95\x01\x75\x05\x81\x03\xc0\xc0",
                                   34);
// The zero at index 1 would otherwise cut this to one byte. It declares report id 3 with 16 fields
// of 8 bits on usage page 0xff00, stored low byte first as 00 ff.
const std::string kVendorDescriptor("\x06\x00\xff\x09\x01\xa1\x01\x85\x03\x75\x08\x95\x10\x81\x02\xc0", 16);

class HidrawDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  fs::path root() const { return dir_.GetPath().ToStd(); }

  // A HID device directory and its hidraw node linked to it, as sysfs has them.
  void AddNode(const std::string& node, const std::string& hid_dir, const std::string& uevent,
               const std::string& descriptor) {
    const fs::path hid = root() / "devices" / hid_dir;
    fs::create_directories(hid);
    std::ofstream(hid / "uevent") << uevent;
    std::ofstream(hid / "report_descriptor", std::ios::binary) << descriptor;
    fs::create_directories(root() / "class" / "hidraw" / node);
    // Throws if the node already has its link, so a node name can be reused only after RemoveNode.
    fs::create_directory_symlink(hid, root() / "class" / "hidraw" / node / "device");
  }
  // remove_all deletes the device link itself without following it, so the HID directory under
  // devices stays.
  void RemoveNode(const std::string& node) { fs::remove_all(root() / "class" / "hidraw" / node); }

  base::ScopedTempDir dir_;
};

TEST_F(HidrawDevicesTest, RecordsComeFromTheUeventAndTheDescriptor) {
  AddNode("hidraw0", "0003:046D:C077.0001",
          "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C077\nHID_NAME=Optical Mouse\n"
          "HID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=\n",
          kMouseDescriptor);
  // Two interfaces of one physical device: they share its path less the interface part.
  AddNode("hidraw1", "0003:1209:0001.0002",
          "HID_ID=0003:00001209:00000001\nHID_NAME=Panel\nHID_PHYS=usb-0000:00:14.0-3/input1\nHID_UNIQ=SN-7\n",
          kVendorDescriptor);
  // The last byte of this descriptor ends a collection that was never opened.
  AddNode("hidraw2", "0003:1209:0001.0003",
          "HID_ID=0003:00001209:00000001\nHID_NAME=Panel\nHID_PHYS=usb-0000:00:14.0-3/input2\nHID_UNIQ=SN-7\n",
          std::string("\x05\x01\xc0", 3));
  // Left out: a node whose HID id cannot be read, and an entry that is no hidraw node.
  AddNode("hidraw3", "broken", "HID_NAME=No id\n", kMouseDescriptor);
  fs::create_directories(root() / "class" / "hidraw" / "power");

  DeviceRecordList records = ReadHidrawDevices(dir_.GetPath());
  ASSERT_EQ(records.size(), 3u);
  const DeviceRecord& mouse = *records[0];
  EXPECT_EQ(mouse.id, "0003:046D:C077.0001/hidraw0");
  EXPECT_EQ(mouse.vendor_id, 0x046d);
  EXPECT_EQ(mouse.product_id, 0xc077);
  EXPECT_EQ(mouse.product_name, "Optical Mouse");
  EXPECT_EQ(mouse.serial_number, "");
  EXPECT_FALSE(IsPersistentDevice(mouse));
  EXPECT_EQ(mouse.physical_device_id, "usb-0000:00:14.0-2");
  EXPECT_EQ(mouse.device_node, "/dev/hidraw0");
  ASSERT_EQ(mouse.collections.size(), 1u);
  EXPECT_EQ(mouse.collections[0].usage, (DeviceUsage{0x02, 0x01}));
  // 3 button bits and 5 padding bits make one byte.
  EXPECT_EQ(mouse.max_input_report_size, 1u);
  EXPECT_EQ(std::string(mouse.report_descriptor.begin(), mouse.report_descriptor.end()), kMouseDescriptor);

  const DeviceRecord& panel = *records[1];
  EXPECT_TRUE(IsPersistentDevice(panel));
  EXPECT_EQ(panel.serial_number, "SN-7");
  EXPECT_EQ(panel.physical_device_id, records[2]->physical_device_id);
  ASSERT_EQ(panel.collections.size(), 1u);
  EXPECT_EQ(panel.collections[0].usage, (DeviceUsage{0x01, 0xff00}));
  EXPECT_EQ(panel.collections[0].input_report_ids, std::vector<uint8_t>{3});
  EXPECT_TRUE(panel.has_report_id);
  // A malformed descriptor leaves the record without collections, its bytes kept.
  EXPECT_TRUE(records[2]->collections.empty());
  EXPECT_EQ(records[2]->report_descriptor.size(), 3u);

  // No tree at all: no devices.
  EXPECT_TRUE(ReadHidrawDevices(dir_.GetPath().Append("missing")).empty());
}

// Puts the three kinds of call into one log, so a test can check their order across kinds as well
// as their content.
struct Recorder : DeviceManager::Observer {
  void OnDeviceAdded(const DeviceRecord& record) override { log.push_back("added " + record.id); }
  void OnDeviceRemoved(const DeviceRecord& record) override { log.push_back("removed " + record.id); }
  void OnDeviceChanged(const DeviceRecord& record) override { log.push_back("changed " + record.id); }
  std::vector<std::string> log;
};

TEST_F(HidrawDevicesTest, RescansAnnounceWhatChangedAndTheBlocklistMarksDevices) {
  base::MessageLoop loop;
  ::setenv(kDeviceBlocklistVariable, "1209:*,zz:01,046d:c077", 1);
  // The variable is set only while the constructor runs, so the blocked flags below hold only if
  // the list is read there. The entry zz:01 is not hexadecimal and must not spoil its neighbours.
  HidrawDeviceManager manager(dir_.GetPath());
  ::unsetenv(kDeviceBlocklistVariable);
  AddNode("hidraw0", "0003:046D:C077.0001", "HID_ID=0003:0000046D:0000C077\nHID_NAME=Mouse\n", kMouseDescriptor);
  AddNode("hidraw1", "0003:046D:C078.0002", "HID_ID=0003:0000046D:0000C078\nHID_NAME=Other\n", kMouseDescriptor);
  Recorder recorder;
  manager.AddObserver(&recorder);
  manager.Rescan();
  // Compared without running the loop, so Rescan has to notify before it returns.
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"added 0003:046D:C077.0001/hidraw0",
                                                    "added 0003:046D:C078.0002/hidraw1"}));
  DeviceRecordList devices = manager.GetDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(devices[0]->blocked);
  EXPECT_FALSE(devices[1]->blocked);

  recorder.log.clear();
  // The id joins the HID directory and the node name, so another device on hidraw0 counts as a
  // removal and an addition, not a change.
  RemoveNode("hidraw0");
  AddNode("hidraw0", "0003:1209:0001.0003", "HID_ID=0003:00001209:00000001\nHID_NAME=Panel\n", kVendorDescriptor);
  // Rewrites the uevent that hidraw1 links to; the id stays the same and only the name differs,
  // hence a change.
  std::ofstream(root() / "devices" / "0003:046D:C078.0002" / "uevent")
      << "HID_ID=0003:0000046D:0000C078\nHID_NAME=Renamed\n";
  manager.Rescan();
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"removed 0003:046D:C077.0001/hidraw0",
                                                    "added 0003:1209:0001.0003/hidraw0",
                                                    "changed 0003:046D:C078.0002/hidraw1"}));
  devices = manager.GetDevices();
  ASSERT_EQ(devices.size(), 2u);
  // The panel is at index 1 although it took hidraw0: the list is not in node order.
  EXPECT_TRUE(devices[1]->blocked) << "every product of a vendor listed with *";
  // recorder is declared after manager and so destroyed before it; it must be unregistered first.
  manager.RemoveObserver(&recorder);
  // A device the list does not hold is never opened.
  EXPECT_EQ(manager.OpenDevice("nothing"), -1);
}

TEST(DeviceBlocklistTest, Entries) {
  // -1 stands for any product; the 32-bit type keeps it apart from every 16-bit product id.
  EXPECT_EQ(ParseDeviceBlocklist("046d:c077,1209:*"),
            (std::vector<std::pair<uint16_t, int32_t>>{{0x046d, 0xc077}, {0x1209, -1}}));
  EXPECT_TRUE(ParseDeviceBlocklist("").empty());
  // In turn: a vendor past 16 bits, no colon, no product, no vendor, and a third field.
  EXPECT_TRUE(ParseDeviceBlocklist("10000:1,abc,1:,:2,1:2:3").empty());
}

}  // namespace
}  // namespace engine
