// A real application run by the executable, its page using navigator.usb over USB devices of a
// fixture sysfs tree (BRONTILE_SYSFS_ROOT): the main script's listener of the session's
// "choose-usb-device" picks what the page gets; exclusion filters matching every device offer
// none; the page hears its devices unplugged and plugged in again (only those its origin still
// may use), gives one up, and a cross-origin iframe gets nothing without the application being
// asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/browser/device/tests/usb_test_descriptors.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;

// The whole run is one script whose console lines are the test's result, so adding, dropping or
// reordering a console.log changes the expected text below. The listener prevents the default and
// answers with the first device offered, or with an empty id when none is. Unplugging is a rename
// of a device's directory into spare, and plugging in is the rename back, so the descriptors and
// devnum stay the same. The until helper polls the page up to 400 times, 25 ms apart, so it waits
// at least ten seconds before throwing, which ends the run with exit code 1.
constexpr char kMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const devices = path.join(process.env.BRONTILE_SYSFS_ROOT, 'bus', 'usb', 'devices');
const spare = path.join(process.env.BRONTILE_SYSFS_ROOT, 'spare');
app.whenReady().then(() => {
  const session = sessionForPartition('');
  session.on('choose-usb-device', (event, details, callback) => {
    event.preventDefault();
    console.log('offered [' + details.devices.map((d) => d.productName).join(', ') + '] to a main frame: ' +
                details.frame.isMainFrame);
    callback(details.devices.length ? details.devices[0].deviceId : '');
  });
  session.on('usb-permission-revoked', (event, details) => {
    console.log('revoked ' + details.device.productName + ' ' + details.device.serialNumber + ' of ' + details.origin);
  });
  const page = new PageWindow({ show: false }).page;
  const run = (code) => page.executeJavaScript(code);
  const until = async (code) => {
    for (let i = 0; i < 400; ++i) {
      if (await run(code)) return;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    throw new Error('never: ' + code);
  };
  const move = (name, from, to) => fs.renameSync(path.join(from, name), path.join(to, name));
  page.once('load-finished', async () => {
    try {
      console.log('page got ' + await run(
          "navigator.usb.requestDevice({ filters: [{ vendorId: 0x046d }] }).then((d) => { globalThis.keyboard = d;" +
          " const alt = d.configuration.interfaces[0].alternate; return JSON.stringify([d.productName, d.vendorId," +
          " d.productId, d.serialNumber, d.usbVersionMajor, alt.interfaceClass, alt.endpoints.map((e) =>" +
          " e.endpointNumber + e.direction + ' ' + e.type)]); })"));
      console.log('page got ' + await run(
          "navigator.usb.requestDevice({ filters: [{ vendorId: 0x1209 }] })" +
          ".then((d) => (globalThis.blank = d).productName)"));
      console.log('devices ' + await run(
          "navigator.usb.getDevices().then((list) => list.map((d) => d.productName + ' ' + (d === keyboard)).join())"));
      await run("globalThis.heard = []; navigator.usb.addEventListener('disconnect', (e) => heard.push(" +
                "'disconnect ' + e.device.productName + ' ' + [blank, keyboard].includes(e.device)));" +
                "navigator.usb.onconnect = (e) => {" +
                " heard.push('connect ' + e.device.productName); globalThis.keyboard = e.device; };" +
                "navigator.usb.getDevices().then(() => true)");
      move('1-2', devices, spare);
      move('1-3', devices, spare);
      await until('heard.length >= 2');
      move('1-2', spare, devices);
      move('1-3', spare, devices);
      await until("heard.includes('connect Keyboard')");
      console.log('heard ' + await run('heard.join(", ")'));
      const names = "navigator.usb.getDevices().then((list) => list.map((d) => d.productName).join())";
      console.log('devices ' + await run(names));
      await run('keyboard.forget().then(() => true)');
      console.log('devices after forget [' + await run(names) + ']');
      console.log('all excluded: ' + await run(
          "navigator.usb.requestDevice({ filters: []," +
          " exclusionFilters: [{ vendorId: 0x1209 }, { vendorId: 0x046d }] })" +
          ".then(() => 'a device', (e) => e.name + ': ' + e.message)"));
      console.log('bad filters: ' + await run(
          "Promise.all([{ filters: [{ productId: 1 }] }, { filters: [{ subclassCode: 1 }] }, {}," +
          " { filters: [], exclusionFilters: [] }, { filters: [{ vendorId: 0x10000 }] }].map((o) =>" +
          " navigator.usb.requestDevice(o).then(() => 'no error', (e) => e.name))).then((n) => n.join())"));
      const child = page.mainFrame.frames[0];
      console.log('iframe ' + child.origin + ' got ' + await child.executeJavaScript(
          "navigator.usb.requestDevice({ filters: [] }).then((d) => d.productName, (e) => e.name + ': ' + e.message)") +
          ' and ' + await child.executeJavaScript("navigator.usb.getDevices().then((list) => list.length)") +
          ' devices');
      app.exit(0);
    } catch (error) {
      console.log('failed: ' + error.message);
      app.exit(1);
    }
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// Builds in one temporary directory what the application needs: the page, a sysfs tree with three
// devices and the spare directory where unplugged devices wait. The test adds the main script
// beside them.
class UsbAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    // The iframe's data: URL has an opaque origin, which serialises as "null". That makes it
    // cross-origin to the file page and is why the last expected line says "iframe null".
    ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("index.html"),
                                "<title>usb</title><iframe src=\"data:text/html,other\"></iframe>"));
    // The script's renames need this directory to exist. It lies beside bus, not under the devices
    // directory, so a device moved here has left the listed tree.
    fs::create_directories(sysfs() / "spare");
    // A mass-storage stick (never listed), a device with no interfaces and no serial, and a
    // keyboard with a serial and a bulk endpoint.
    AddDevice("1-1", engine::testing::UsbDeviceBytes(0x0781, 0x5567, 1) +
                         engine::testing::UsbConfigurationBytes(1, {{0, 0, 8, 2}}),
              2, "Stick", nullptr);
    // Without a serial file its grant cannot outlive the unplugging. The page therefore hears
    // Blank disconnect but no connect for it, although its directory is moved back before the
    // keyboard's.
    AddDevice("1-2", engine::testing::UsbDeviceBytes(0x1209, 0x0001, 1) + engine::testing::UsbConfigurationBytes(1, {}),
              3, "Blank", nullptr);
    // The page prints these ids in decimal: 0x046d is 1133 and 0xc31c is 49948. The interface
    // class 3 is the 3 after the USB major version 2 in the same expected line.
    AddDevice("1-3", engine::testing::UsbDeviceBytes(0x046d, 0xc31c, 1) +
                         engine::testing::UsbConfigurationBytes(1, {{0, 0, 3, 1}}),
              4, "Keyboard", "KB-1");
  }
  fs::path sysfs() const { return temp_.GetPath().Append("sys").ToStd(); }
  // Writes one device the way sysfs shows it, a directory named by port with one file per
  // attribute. A null serial leaves that file out altogether, which is different from an empty
  // one.
  void AddDevice(const std::string& name, const std::string& descriptors, int devnum, const char* product,
                 const char* serial) {
    const fs::path dir = sysfs() / "bus" / "usb" / "devices" / name;
    fs::create_directories(dir);
    // Descriptors are raw bytes, hence the binary mode. Each stream here is a temporary that
    // closes at the end of its statement, so the file is complete before the next one is begun.
    std::ofstream(dir / "descriptors", std::ios::binary) << descriptors;
    std::ofstream(dir / "devnum") << devnum;
    // In sysfs this attribute names the active configuration, and the page's script reads the
    // device's interfaces through d.configuration.
    std::ofstream(dir / "bConfigurationValue") << 1;
    std::ofstream(dir / "product") << product;
    if (serial) std::ofstream(dir / "serial") << serial;
  }

  base::ScopedTempDir temp_;
};

TEST_F(UsbAppTest, ThePageGetsWhatTheMainScriptPicks) {
  // The script must lie in the same directory as index.html, because it loads the page relative to
  // its own __dirname.
  const base::FilePath main = temp_.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kMain));
  // BRONTILE_SYSFS_ROOT has to be the directory the fixture filled, as the script itself moves
  // devices about under it.
  const testing::AppOutcome outcome =
      testing::RunApplication(main.value(), temp_.GetPath(),
                              {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                               {"BRONTILE_SYSFS_ROOT", sysfs().string()}});
  // Checked before the text, and fatal, so that a script that threw shows its "failed:" line and
  // the error output instead of a long comparison.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  // Compared as a whole, so missing lines count too: no "offered" line stands before the bad
  // filters or the iframe, which means that the listener was not called for them. The five
  // TypeErrors answer, in order, a product without a vendor, a subclass without a class, no
  // filters at all, an empty exclusion list and vendor 0x10000, one more than 16 bits hold.
  EXPECT_EQ(outcome.out,
            "offered [Keyboard] to a main frame: true\n"
            "page got [\"Keyboard\",1133,49948,\"KB-1\",2,3,[\"1in bulk\"]]\n"
            "offered [Blank] to a main frame: true\n"
            "page got Blank\n"
            "devices Blank false,Keyboard true\n"
            "heard disconnect Blank true, disconnect Keyboard true, connect Keyboard\n"
            "devices Keyboard\n"
            "revoked Keyboard KB-1 of file://\n"
            "devices after forget []\n"
            "offered [] to a main frame: true\n"
            "all excluded: NotFoundError: No device selected.\n"
            "bad filters: TypeError,TypeError,TypeError,TypeError,TypeError\n"
            "iframe null got NotFoundError: No device selected. and 0 devices\n");
}

}  // namespace
}  // namespace runtime
