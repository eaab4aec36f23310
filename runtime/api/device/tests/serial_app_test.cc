// A real application run by the executable, its page asking for a serial port with
// navigator.serial.requestPort(): the main script's listener of the session's "select-serial-port"
// picks one of the offered ports and the page gets it; a cross-origin iframe's request gets none
// without the application being asked. The ports are ttys of a fixture sysfs tree
// (BRONTILE_SYSFS_ROOT).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;

// Runs one scripted session of the application and compares all it prints. SetUp writes a small
// page and a fake device tree into a temporary directory; the test puts this script beside them
// and starts the application on it. The script awaits each of its three requests before making the
// next, which fixes the order of the output. The listener prints a line whenever it is asked, so
// the output also tells which requests reached it.
constexpr char kMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  sessionForPartition('').on('select-serial-port', (event, ports, page, pick) => {
    event.preventDefault();
    console.log('offered ' + ports.map((p) => p.portName + ' ' + p.vendorId + ':' + p.productId + ' ' +
                                       p.displayName).join(', '));
    pick(ports.find((p) => p.portName === 'ttyACM0').portId);
  });
  const page = new PageWindow({ show: false }).page;
  page.once('load-finished', async () => {
    console.log('page got ' + await page.executeJavaScript(
        "navigator.serial.requestPort({ filters: [{ usbVendorId: 0x2341 }] })" +
        ".then((port) => port.portName + ' ' + JSON.stringify(port.getInfo()), (e) => e.name)"));
    console.log('bad filter: ' + await page.executeJavaScript(
        "navigator.serial.requestPort({ filters: [{ usbProductId: 1 }] }).then(() => 'no error', (e) => e.name)"));
    const child = page.mainFrame.frames[0];
    console.log('iframe ' + child.origin + ' got ' + await child.executeJavaScript(
        "navigator.serial.requestPort().then((port) => port.portName, (e) => e.name + ': ' + e.message)"));
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

class SerialAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("index.html"),
                                "<title>ports</title><iframe src=\"data:text/html,other\"></iframe>"));
    // Two boards of one vendor (one a converter behind its interface) and a cable of another.
    AddUsb("usb1/1-1", "2341", "0043", "Uno");
    // The id files sit one level above the interface directory that the tty links to, so the
    // vendor and product are found only by going up from the link.
    AddTty("ttyACM0", "usb1/1-1/1-1:1.0");
    AddUsb("usb1/1-2", "2341", "0042", "Mega");
    AddTty("ttyACM1", "usb1/1-2/1-2:1.0");
    AddUsb("usb1/1-3", "0403", "6001", "Cable");
    // This tty has a directory of its own below the interface, which puts the id files two levels
    // up.
    AddTty("ttyUSB0", "usb1/1-3/1-3:1.0/ttyUSB0");
  }
  fs::path sysfs() const { return temp_.GetPath().Append("sys").ToStd(); }
  void AddUsb(const std::string& path, const char* vendor, const char* product, const char* name) {
    const fs::path dir = sysfs() / "devices" / path;
    fs::create_directories(dir);
    // Ids are bare hexadecimal text with a newline, as sysfs gives them.
    std::ofstream(dir / "idVendor") << vendor << "\n";
    std::ofstream(dir / "idProduct") << product << "\n";
    std::ofstream(dir / "product") << name << "\n";
  }
  void AddTty(const std::string& name, const std::string& device) {
    fs::create_directories(sysfs() / "devices" / device);
    fs::create_directories(sysfs() / "class" / "tty" / name);
    // Creating a link that already exists throws, so a test can add a tty name only once.
    fs::create_directory_symlink(sysfs() / "devices" / device, sysfs() / "class" / "tty" / name / "device");
  }

  base::ScopedTempDir temp_;
};

TEST_F(SerialAppTest, TheMainScriptPicksThePortThePageGets) {
  const base::FilePath main = temp_.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kMain));
  const testing::AppOutcome outcome =
      testing::RunApplication(main.value(), temp_.GetPath(),
                              {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                               {"BRONTILE_SYSFS_ROOT", sysfs().string()}});
  // Checked before the output, so that a run that failed stops here and shows its error text.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The listener gets ids as hexadecimal text, the page as numbers: 0x2341 is 9025 and 0x0043 is
  // 67. The vendor filter keeps the 0403 cable out of the offer. Three requests give one "offered"
  // line, because the filter with a product but no vendor and the iframe, whose opaque origin
  // prints as null, fail without the listener.
  EXPECT_EQ(outcome.out,
            "offered ttyACM0 2341:0043 Uno, ttyACM1 2341:0042 Mega\n"
            "page got ttyACM0 {\"usbVendorId\":9025,\"usbProductId\":67}\n"
            "bad filter: TypeError\n"
            "iframe null got NotFoundError: No port selected by the user.\n");
}

}  // namespace
}  // namespace runtime
