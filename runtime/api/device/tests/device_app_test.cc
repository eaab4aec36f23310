// Real applications run by the executable, their page asking for a device with
// navigator.hid.requestDevice(): the main script's listener of the session's "choose-hid-device"
// picks one of the offered devices and the page gets it; without a listener the page gets none. The
// devices are hidraw nodes of a fixture sysfs tree (BRONTILE_SYSFS_ROOT).
#include <gmock/gmock.h>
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

constexpr char kMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  if (LISTEN) {
    sessionForPartition('').on('choose-hid-device', (event, details, select) => {
      event.preventDefault();
      console.log('offered ' + details.deviceList.map((d) => d.name + ' ' + d.vendorId + ':' + d.productId).join(', ') +
                  ' to a main frame: ' + details.frame.isMainFrame);
      select(details.deviceList.find((d) => d.name === 'Panel').deviceId);
    });
  }
  const page = new PageWindow({ show: false }).page;
  page.once('load-finished', async () => {
    const asked = "navigator.hid.requestDevice({ filters: [{ vendorId: 0x1209 }] })" +
        ".then((list) => JSON.stringify(list.map((d) => [d.productName, d.vendorId, d.productId, d.collections])))";
    console.log('page got ' + await page.executeJavaScript(asked));
    console.log('bad filter: ' + await page.executeJavaScript(
        "navigator.hid.requestDevice({ filters: [{ productId: 1 }] }).then(() => 'no error', (e) => e.name)"));
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

class DeviceAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("index.html"), "<title>devices</title>"));
    // Two interfaces of one panel (one entry offered, both granted), a pad of the same vendor and
    // a mouse the filter leaves out.
    AddNode("hidraw0", "0003:1209:0001.0001", "0003:00001209:00000001", "Panel", "usb-1/input0",
            std::string("\x06\x00\xff\x09\x01\xa1\x01\xc0", 8));
    AddNode("hidraw1", "0003:1209:0001.0002", "0003:00001209:00000001", "Panel", "usb-1/input1",
            std::string("\x06\x00\xff\x09\x02\xa1\x01\xc0", 8));
    AddNode("hidraw2", "0003:1209:0002.0003", "0003:00001209:00000002", "Pad", "usb-2/input0",
            std::string("\x05\x01\x09\x05\xa1\x01\xc0", 7));
    AddNode("hidraw3", "0003:046D:C077.0004", "0003:0000046D:0000C077", "Mouse", "usb-3/input0",
            std::string("\x05\x01\x09\x02\xa1\x01\xc0", 7));
  }
  void AddNode(const std::string& node, const std::string& hid, const std::string& hid_id, const std::string& name,
               const std::string& phys, const std::string& descriptor) {
    const fs::path sysfs = temp_.GetPath().Append("sys").ToStd();
    const fs::path dir = sysfs / "devices" / hid;
    fs::create_directories(dir);
    std::ofstream(dir / "uevent") << "HID_ID=" << hid_id << "\nHID_NAME=" << name << "\nHID_PHYS=" << phys << "\n";
    std::ofstream(dir / "report_descriptor", std::ios::binary) << descriptor;
    fs::create_directories(sysfs / "class" / "hidraw" / node);
    fs::create_directory_symlink(dir, sysfs / "class" / "hidraw" / node / "device");
  }
  testing::AppOutcome Run(bool listen) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    EXPECT_TRUE(base::WriteFile(main, std::string("const LISTEN = ") + (listen ? "true" : "false") + ";\n" + kMain));
    return testing::RunApplication(main.value(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                                    {"BRONTILE_SYSFS_ROOT", temp_.GetPath().Append("sys").value()}});
  }

  base::ScopedTempDir temp_;
};

TEST_F(DeviceAppTest, TheMainScriptPicksTheDeviceThePageGets) {
  const testing::AppOutcome outcome = Run(true);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "offered Panel 4617:1, Pad 4617:2 to a main frame: true\n"
            "page got [[\"Panel\",4617,1,[{\"usagePage\":65280,\"usage\":1}]],"
            "[\"Panel\",4617,1,[{\"usagePage\":65280,\"usage\":2}]]]\n"
            "bad filter: TypeError\n");
}

TEST_F(DeviceAppTest, WithoutAListenerThePageGetsNone) {
  const testing::AppOutcome outcome = Run(false);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "page got []\nbad filter: TypeError\n");
}

}  // namespace
}  // namespace runtime
