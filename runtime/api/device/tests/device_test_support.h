// The fixture of device tests: real session contexts with their script sessions on a plain
// isolate (whose emitted events land in the global `heard`), the device service's scripted back
// end behind a real manager pipe, and real pages (the program started again is their renderer).
#ifndef BRONTILE_RUNTIME_API_DEVICE_TESTS_DEVICE_TEST_SUPPORT_H_
#define BRONTILE_RUNTIME_API_DEVICE_TESTS_DEVICE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "engine/browser/device/device_manager.h"
#include "engine/browser/device/device_service.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/tests/session_test_support.h"
#include "runtime/browser/isolate_environment.h"

namespace runtime::testing {

inline engine::DeviceRecord MakeDevice(const std::string& id, const std::string& name, const std::string& serial,
                                       uint16_t vendor = 0x1209, uint16_t product = 0x0001,
                                       const std::string& physical = std::string()) {
  engine::DeviceRecord record;
  record.id = id;
  record.product_name = name;
  record.serial_number = serial;
  record.vendor_id = vendor;
  record.product_id = product;
  record.physical_device_id = physical;
  record.collections.push_back({{0x01, 0xff00}, {}, {}, {}});
  return record;
}

class DeviceTest : public SessionContextTest {
 protected:
  void SetUp() override {
    SessionContextTest::SetUp();
    engine::testing::EnsureIpcCoreForTests();
    engine::RegisterChildProcessPathProvider();
    engine::SetDeviceManagerForTesting(&fake_);
    SetScriptIsolateForTesting(isolate());
  }
  void TearDown() override {
    ReleaseObjects();
    pages_.clear();
    engine::CloseDeviceManagerPipesForTesting();
    engine::SetDeviceManagerForTesting(nullptr);
    SetScriptIsolateForTesting(nullptr);
    base::CommandLine::ForCurrentProcess()->RemoveSwitch("disable-hid-blocklist");
    SessionContextTest::TearDown();
  }
  // What the test made above the session contexts, released before them.
  virtual void ReleaseObjects() {}

  // The partition's session as the global `session`; its events are pushed to `heard` as
  // [name, ...values], and `prevent` makes listeners prevent the default.
  SessionContext* OpenSession(const std::string& partition) {
    SessionContext* context = GetOrCreateSessionContext(partition, true, base::VariantValue());
    SessionHandle handle = SessionFromPartition(isolate(), partition);
    EXPECT_TRUE(handle.session);
    SetGlobal("session", handle.wrapper);
    EXPECT_FALSE(Run("globalThis.heard = []; globalThis.prevent = false; globalThis.onEvent = null;"
                     "session.emit = (name, event, ...values) => { heard.push([name, ...values]);"
                     " if (prevent) event.preventDefault(); if (onEvent) onEvent(name, ...values); }")
                     .IsEmpty())
        << last_error();
    return context;
  }
  // A page of the context with its main frame on about:blank.
  engine::FrameHost* OpenPage(engine::BrowserContext* context) {
    pages_.push_back(engine::PageContents::Create({context}));
    engine::PageContents* page = pages_.back().get();
    if (!page) return nullptr;
    page->LoadUrl("about:blank");
    if (!engine::testing::RunUntil([&] { return page->main_frame() != nullptr; })) return nullptr;
    return page->main_frame();
  }
  std::string Heard() { return RunAs<std::string>("JSON.stringify(heard)"); }

  engine::FakeDeviceManager fake_;
  std::vector<std::unique_ptr<engine::PageContents>> pages_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_DEVICE_TESTS_DEVICE_TEST_SUPPORT_H_
