// Serial ports of fixture trees laid out as /sys/class/tty with their devices, the filters of
// a page's request, and arrivals and removals from the directory's changes.
#include "engine/browser/device/serial_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files/scoped_temp_dir.h"
#include "base/strings/utf.h"
#include "base/task/message_loop.h"
#include "engine/common/testing/test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Builds a class/tty tree with links into a devices tree and checks the ports read from it, the
// matching of request filters, and the notices sent as ttys come and go. AddUsbDevice writes the
// attributes of a USB device, and AddTty links a tty to a directory at or below such a device,
// from which the reader has to find its way up to the ids. The arrival test watches the same kind
// of tree and runs the message loop until each change is reported, so the USB attributes are
// written before the tty that leads to them appears.
class SerialPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    fs::create_directories(tty());
  }
  fs::path root() const { return dir_.GetPath().ToStd(); }
  fs::path tty() const { return root() / "class" / "tty"; }
  // A tty whose device is `device` (under devices/); none for an empty one.
  // Made aside and moved in whole, as the directory appears at once in sysfs.
  void AddTty(const std::string& name, const std::string& device) {
    const fs::path staged = root() / "staging" / name;
    fs::create_directories(staged);
    if (!device.empty()) {
      fs::create_directories(root() / "devices" / device);
      // The target is spelled from the root, not relative to the link, so it still holds after the
      // rename moves the link.
      fs::create_directory_symlink(root() / "devices" / device, staged / "device");
    }
    fs::rename(staged, tty() / name);
  }
  void AddUsbDevice(const std::string& path, const char* vendor, const char* product, const char* name,
                    const char* serial) {
    const fs::path dir = root() / "devices" / path;
    fs::create_directories(dir);
    std::ofstream(dir / "idVendor") << vendor << "\n";
    std::ofstream(dir / "idProduct") << product << "\n";
    // A null name or serial leaves the file out altogether, which the reader must report as no
    // value.
    if (name) std::ofstream(dir / "product") << name << "\n";
    if (serial) std::ofstream(dir / "serial") << serial << "\n";
  }
  base::ScopedTempDir dir_;
};

TEST_F(SerialPortsTest, PortsOfTheFixtureTree) {
  // An Arduino on an ACM interface, a converter whose port sits below its interface, a
  // motherboard port and a virtual terminal (no device: left out).
  AddUsbDevice("pci0/usb1/1-1", "2341", "0043", "Uno", "A1B2");
  AddTty("ttyACM0", "pci0/usb1/1-1/1-1:1.0");
  AddUsbDevice("pci0/usb1/1-2", "0403", "6001", nullptr, nullptr);
  AddTty("ttyUSB0", "pci0/usb1/1-2/1-2:1.0/ttyUSB0");
  AddTty("ttyS0", "platform/serial8250");
  AddTty("tty0", "");
  SerialPortRecordList ports = ReadSerialPorts(dir_.GetPath());
  // The ports are expected in name order, ttyACM0, ttyS0, ttyUSB0, not in the order they were
  // added.
  ASSERT_EQ(ports.size(), 3u);
  const SerialPortRecord& acm = *ports[0];
  EXPECT_EQ(acm.path, u"/dev/ttyACM0");
  EXPECT_EQ(acm.PortName(), "ttyACM0");
  // The path of the tty's device directory relative to the root. The ids come from 1-1, one level
  // above it; for ttyUSB0 they lie two levels up.
  EXPECT_EQ(acm.device_instance_id, "devices/pci0/usb1/1-1/1-1:1.0");
  EXPECT_TRUE(acm.has_vendor_id && acm.has_product_id);
  // The attribute text is hexadecimal without a prefix: "2341" is 0x2341.
  EXPECT_EQ(acm.vendor_id, 0x2341);
  EXPECT_EQ(acm.product_id, 0x0043);
  EXPECT_EQ(acm.display_name, "Uno");
  EXPECT_EQ(acm.serial_number, "A1B2");
  EXPECT_EQ(acm.TokenText().size(), 32u);
  EXPECT_EQ(ports[1]->path, u"/dev/ttyS0");
  EXPECT_FALSE(ports[1]->has_vendor_id);
  EXPECT_FALSE(ports[1]->display_name);
  EXPECT_EQ(ports[2]->vendor_id, 0x0403);
  EXPECT_FALSE(ports[2]->display_name);
  EXPECT_NE(ports[0]->TokenText(), ports[2]->TokenText());
}

// A flag beside each id tells whether it is given, so 0 is not taken for a missing id. A port
// passes if the list is empty or at least one filter matches, and a filter matches only if every
// id it gives is present and equal.
TEST(SerialPortFilterTest, VendorAndProductIds) {
  SerialPortRecord uno;
  uno.vendor_id = 0x2341;
  uno.has_vendor_id = true;
  uno.product_id = 0x0043;
  uno.has_product_id = true;
  // A port without ids, like one on the motherboard: only the empty filter list accepts it.
  SerialPortRecord bare;
  const PortFilterRecord any_arduino{0x2341, true, 0, false};
  const PortFilterRecord mega{0x2341, true, 0x0042, true};
  const PortFilterRecord product_only{0, false, 0x0043, true};
  struct Case {
    std::vector<PortFilterRecord> filters;
    bool uno, bare;
  } cases[] = {
      {{}, true, true},
      {{any_arduino}, true, false},
      {{mega}, false, false},
      {{product_only}, true, false},
      {{mega, any_arduino}, true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(PortIsAcceptable(cases[i].filters, uno), cases[i].uno) << i;
    EXPECT_EQ(PortIsAcceptable(cases[i].filters, bare), cases[i].bare) << i;
  }
}

struct Recorder : SerialPortManager::Observer {
  void OnSerialPortAdded(const SerialPortRecord& port) override { log.push_back("added " + port.PortName()); }
  void OnSerialPortRemoved(const SerialPortRecord& port) override { log.push_back("removed " + port.PortName()); }
  std::vector<std::string> log;
};

TEST_F(SerialPortsTest, ArrivalsAndRemovalsKeepTokens) {
  base::MessageLoop loop;
  // Present before the manager exists, so it belongs to the first list and must not be announced
  // as added.
  AddTty("ttyS0", "platform/serial8250");
  SysfsSerialPortManager manager(dir_.GetPath());
  SerialPortRecordList first = manager.GetPorts();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(manager.GetPorts()[0]->TokenText(), first[0]->TokenText()) << "the same port keeps its token";
  Recorder recorder;
  manager.AddObserver(&recorder);
  AddUsbDevice("pci0/usb1/1-1", "2341", "0043", "Uno", nullptr);
  AddTty("ttyACM0", "pci0/usb1/1-1/1-1:1.0");
  // Waiting for the arrival before the next change fixes the order of the log; made together, the
  // two could be reported either way round.
  ASSERT_TRUE(testing::RunUntil([&] { return recorder.log.size() == 1; }));
  // Deletes the tty directory and its link, not the device directory that the link leads to.
  fs::remove_all(tty() / "ttyS0");
  ASSERT_TRUE(testing::RunUntil([&] { return recorder.log.size() == 2; }));
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"added ttyACM0", "removed ttyS0"}));
  // recorder goes out of scope before manager, so the manager must let go of it here.
  manager.RemoveObserver(&recorder);
}

}  // namespace
}  // namespace engine
